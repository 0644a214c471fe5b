#!/usr/bin/env bash
# The Windows cross toolchain of the Windows edition: MinGW-w64 (POSIX threads), Wine, NSIS and osslsigncode
# from Debian's packages, and a prefix with OpenSSL 3, libpq 15 and Qt 6.4.2 (Core, Gui, Widgets, Network, Svg,
# Test, the Windows platform plugin and the OpenSSL TLS backend) built for x86_64-w64-mingw32 from Debian's
# source packages.
#
#   empacotamento/windows/cadeia.sh [--construir]
#
# Idempotent: packages already present and a prefix already made are left as they are. A missing prefix is
# unpacked from a prebuilt copy of the same prefix when one is at hand (TESSERA_CADEIA_PRONTA, else
# ../shared/windows/mingw64-tessera.tar.xz beside the repository), its SHA-256 checked; otherwise, or with
# --construir, it is built from the sources (construir-cadeia.sh: about an hour on two cores; a deb-src entry for
# the machine's own Debian archive is needed). Prints the prefix on its last line.
#
# Environment: TESSERA_CADEIA_WINDOWS, the prefix (default /opt/mingw64-tessera; the prebuilt copy was made for
# that path, so another one means building).
set -euo pipefail
aqui="$(cd "$(dirname "$0")" && pwd)"
raiz="$(cd "$aqui/../.." && pwd)"
prefixo="${TESSERA_CADEIA_WINDOWS:-/opt/mingw64-tessera}"
pronta="${TESSERA_CADEIA_PRONTA:-$raiz/../shared/windows/mingw64-tessera.tar.xz}"
# The SHA-256 of the prebuilt prefix that construir-cadeia.sh made (its pack stage prints it).
sha_pronta=a0bcee955ab39efd1225fd4c45746f219a637621488456ba26865b2c5ec2ad78

construir=0
[ "${1:-}" = "--construir" ] && construir=1

sudo_se_preciso() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

pacotes=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis osslsigncode
         xvfb xauth qt6-base-dev-tools qt6-svg-dev xz-utils)
faltando=()
for p in "${pacotes[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltando+=("$p")
done
if [ ${#faltando[@]} -gt 0 ]; then
    echo "Instalando: ${faltando[*]}" >&2
    sudo_se_preciso env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${faltando[@]}" >&2
fi

pronto() { [ -f "$prefixo/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$prefixo/bin/libpq.dll" ]; }

if ! pronto && [ "$construir" = 0 ] && [ -f "$pronta" ] && [ "$prefixo" = /opt/mingw64-tessera ]; then
    echo "Conferindo a cadeia pronta $pronta" >&2
    echo "$sha_pronta  $pronta" | sha256sum -c --quiet - >&2 ||
        { echo "A cadeia pronta $pronta não confere com o SHA-256 esperado." >&2; exit 1; }
    temp="$(mktemp -d "$(dirname "$prefixo")/.cadeia.XXXXXX" 2>/dev/null)" ||
        temp="$(sudo_se_preciso mktemp -d "$(dirname "$prefixo")/.cadeia.XXXXXX")"
    sudo_se_preciso tar -xJf "$pronta" -C "$temp"
    # One rename puts the whole prefix in place: a prefix half unpacked is never taken for a made one.
    sudo_se_preciso mv "$temp/$(basename "$prefixo")" "$prefixo"
    sudo_se_preciso rmdir "$temp"
fi
# Qt's toolchain file chain-loads the MinGW one by the path it had where the prefix was made: point it at this one.
carregada="$prefixo/share/cmake/mingw64.cmake"
if pronto && ! grep -q "__qt_initially_configured_toolchain_file \"$carregada\"" "$prefixo/lib/cmake/Qt6/qt.toolchain.cmake"; then
    sudo_se_preciso sed -i -E "s#^set\(__qt_initially_configured_toolchain_file \".*\"\)#set(__qt_initially_configured_toolchain_file \"$carregada\")#" \
        "$prefixo/lib/cmake/Qt6/qt.toolchain.cmake"
fi
if ! pronto; then
    echo "Construindo a cadeia do Windows em $prefixo a partir dos pacotes-fonte do Debian (cerca de uma hora)" >&2
    sudo_se_preciso env PREFIX="$prefixo" QTSVG_TARBALL="${QTSVG_TARBALL:-$raiz/../shared/windows/qtsvg-everywhere-src-6.4.2.tar.xz}" \
        "$aqui/construir-cadeia.sh" deps sources openssl libpq qtbase qtsvg >&2
fi
pronto || { echo "A cadeia do Windows não ficou pronta em $prefixo." >&2; exit 1; }
echo "$prefixo"
