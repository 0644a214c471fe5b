#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Extra arguments go to ctest.
#
#   ./tools/testar.sh [--sanitizado] [argumentos do ctest...]
#
# --sanitizado builds a second tree (build-san/, or $TESSERA_BUILD_DIR) with AddressSanitizer and
# UndefinedBehaviorSanitizer at -O1 and runs the same tests there; any report ends the test that made it.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/tools/instalar-dependencias.sh"

# Compilations of the same sources in another folder (a fresh clone, a worktree) hit the same ccache entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

sanitizado=0
if [ "${1:-}" = "--sanitizado" ]; then
    sanitizado=1
    shift
fi

# Warnings are errors here (and so in CI), not in a release someone builds with another compiler.
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSERA_WERROR=ON)
if [ "$sanitizado" = 1 ]; then
    build="${TESSERA_BUILD_DIR:-$raiz/build-san}"
    args+=(-DTESSERA_SANITIZE=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g")
    # The runtimes' options the tests get from CMake, also for anything else run here.
    while IFS= read -r linha; do
        case "$linha" in [A-Z_]*=*) export "${linha//@RAIZ@/$raiz}" ;; esac
    done <"$raiz/tests/sanitizadores.env"
else
    build="${TESSERA_BUILD_DIR:-$raiz/build}"
fi
# shellcheck disable=SC2086
cmake -S "$raiz" -B "$build" "${args[@]}" ${TESSERA_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
