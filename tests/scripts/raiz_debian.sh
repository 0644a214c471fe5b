#!/usr/bin/env bash
# Makes (once) a minimal Debian root for the installer test: debootstrap's minbase with only what the installer
# assumes present on a desktop (OpenSSL 3, X11/xcb, OpenGL/EGL, fontconfig/freetype) and a user without
# privileges. No Qt, no ICU, no libpq. A root already made is reused.
#
#   raiz_debian.sh RELEASE PASTA      (bookworm or trixie)
#
# Exit status 77 when the root cannot be made (no root rights, no debootstrap, no access to Debian's archive).
set -euo pipefail
release="$1"
pasta="$2"
[ -f "$pasta/.pronta" ] && exit 0
[ "$(id -u)" = 0 ] || { echo "Sem permissão de root para criar a raiz $release." >&2; exit 77; }
command -v debootstrap >/dev/null || { echo "debootstrap não está instalado." >&2; exit 77; }
case "$release" in
    bookworm) ssl=libssl3 ;;
    *) ssl=libssl3t64 ;;
esac
espelho="${TESSERA_ESPELHO_DEBIAN:-http://deb.debian.org/debian}"
rm -rf "$pasta"
mkdir -p "$(dirname "$pasta")"
# In a mount namespace of its own: the /proc and /sys that debootstrap mounts inside the root go away with it,
# also when it fails.
if ! unshare --mount --propagation private debootstrap --variant=minbase \
    --include="$ssl,libx11-6,libx11-xcb1,libxcb1,libgl1,libegl1,libfontconfig1,libfreetype6,fonts-dejavu-core,ca-certificates" \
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
touch "$pasta.tmp/.pronta"
mv "$pasta.tmp" "$pasta"
