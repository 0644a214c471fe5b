#!/usr/bin/env bash
# Makes (once) a minimal Debian root for the installer test: debootstrap's minbase with only what the installer
# assumes present on a desktop (OpenSSL 3, X11/xcb, OpenGL/EGL, fontconfig/freetype, xz-utils) and a user
# without privileges. No Qt, no ICU, no libpq. A root already made is reused. The Debian archive is the one
# this machine's own package sources name (or TESSERA_ESPELHO_DEBIAN).
#
#   raiz_debian.sh RELEASE PASTA      (bookworm or trixie)
#
# Exit status 77 when the root cannot be made (no root rights, no debootstrap, no access to Debian's archive).
set -euo pipefail
release="$1"
pasta="$2"
[ -f "$pasta/.pronta-2" ] && exit 0
[ "$(id -u)" = 0 ] || { echo "Sem permissão de root para criar a raiz $release." >&2; exit 77; }
command -v debootstrap >/dev/null || { echo "debootstrap não está instalado." >&2; exit 77; }
case "$release" in
    bookworm) ssl=libssl3 ;;
    *) ssl=libssl3t64 ;;
esac
espelho="${TESSERA_ESPELHO_DEBIAN:-}"
if [ -z "$espelho" ]; then
    # The first archive of the machine's sources that is not the security one (deb822 files, then one-line ones).
    espelho="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' |
        grep -v -- '-security' | grep -m1 '^[a-z]*://' || true)"
fi
if [ -z "$espelho" ]; then
    espelho="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' |
        grep -v -- '-security' | head -n 1 || true)"
fi
[ -n "$espelho" ] || { echo "As fontes de pacotes desta máquina não nomeiam um arquivo do Debian." >&2; exit 77; }
rm -rf "$pasta"
mkdir -p "$(dirname "$pasta")"
# In a mount namespace of its own: the /proc and /sys that debootstrap mounts inside the root go away with it,
# also when it fails.
if ! unshare --mount --propagation private debootstrap --variant=minbase \
    --include="$ssl,xz-utils,libx11-6,libx11-xcb1,libxcb1,libgl1,libegl1,libfontconfig1,libfreetype6,fonts-dejavu-core,ca-certificates" \
    "$release" "$pasta.tmp" "$espelho" >"$(dirname "$pasta")/debootstrap-$release.log" 2>&1; then
    tail -n 5 "$(dirname "$pasta")/debootstrap-$release.log" >&2
    rm -rf "$pasta.tmp"
    echo "Não foi possível criar a raiz $release com debootstrap (sem acesso ao arquivo do Debian?)." >&2
    exit 77
fi
chroot "$pasta.tmp" useradd -m -s /bin/sh -u 4242 usuario
# Loopback names of the test's servers, as a desktop's resolver would give them.
echo "127.0.0.1 localhost api-homologacao.localhost" >"$pasta.tmp/etc/hosts"
rm -rf "$pasta.tmp/var/cache/apt/archives/"*.deb
touch "$pasta.tmp/.pronta-2"
mv "$pasta.tmp" "$pasta"
