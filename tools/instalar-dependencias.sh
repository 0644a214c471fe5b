#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demonstration need.
# Non-interactive and idempotent: packages already present are left as they are.
set -euo pipefail

PACOTES=(
    # build
    cmake ninja-build g++ ccache pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev libqt6svg6 qt6-httpserver-dev qt6-websockets-dev
    libpq-dev libssl-dev openssl
    # fonts and the headless display used by the GUI tests and screenshots
    fonts-dejavu-core fonts-liberation2 xvfb xauth
    # Qt's own dialogs (file picker, error box, stock buttons) in Brazilian Portuguese
    qt6-translations-l10n
    # reference municipal server
    postgresql postgresql-contrib
    # host names of the homologation environment
    libnss-wrapper libnss-myhostname
    # scripts
    python3 bc time
    # opening return files with the desktop's default program
    xdg-utils
    # the installer (self-extracting archive and its xz compression, library paths, the symbol versions it
    # needs, the Wayland plugin it carries) and the clean Debian roots that test it
    makeself xz-utils patchelf binutils debootstrap qt6-wayland
    # reading back the PDF reports in the tests, and the guide's picture of one (pdftotext, pdftoppm)
    poppler-utils
    # fuzzing (libFuzzer) and the sanitizers' symbolizer
    clang-14 libclang-rt-14-dev llvm-14
)

faltando=()
for p in "${PACOTES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltando+=("$p")
done

if [ ${#faltando[@]} -eq 0 ]; then
    echo "Dependências já instaladas."
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Instalando: ${faltando[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${faltando[@]}"
