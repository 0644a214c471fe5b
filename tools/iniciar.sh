#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
"$raiz/tools/instalar-dependencias.sh"
build="${TESSERA_BUILD_DIR:-$raiz/build}"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Não há tela gráfica nesta sessão. Para abrir a janela sem tela, use:"
    echo "    xvfb-run -a $build/app/tessera"
    exit 0
fi
exec "$build/app/tessera"
