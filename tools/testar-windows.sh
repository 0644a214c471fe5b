#!/usr/bin/env bash
# The Windows edition: installs what is missing (MinGW-w64, Wine, NSIS, osslsigncode and the cross prefix of
# OpenSSL, libpq and Qt: empacotamento/windows/cadeia.sh), cross-builds it in build-windows/ and runs its tests
# as Windows programs under Wine. Extra arguments go to ctest.
#
#   ./tools/testar-windows.sh [argumentos do ctest...]
#
# TESSERA_WINDOWS_SEM_CADEIA=pular: when no cross prefix is made and no prebuilt copy of it is at hand, say so
# and end with success instead of building it from the sources (about an hour).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
"$raiz/tools/instalar-dependencias.sh"

prefixo="${TESSERA_CADEIA_WINDOWS:-/opt/mingw64-tessera}"
if [ "${TESSERA_WINDOWS_SEM_CADEIA:-}" = pular ] && [ ! -f "$prefixo/lib/cmake/Qt6/qt.toolchain.cmake" ] &&
    [ ! -f "${TESSERA_CADEIA_PRONTA:-$raiz/../shared/windows/mingw64-tessera.tar.xz}" ]; then
    echo "Sem a cadeia do Windows (nem $prefixo nem uma cópia pronta): testes do Windows pulados."
    exit 0
fi
prefixo="$("$raiz/empacotamento/windows/cadeia.sh" | tail -n 1)"

build="${TESSERA_BUILD_DIR:-$raiz/build-windows}"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$prefixo/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_PREFIX_PATH="$prefixo"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure "$@"
