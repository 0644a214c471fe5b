#!/usr/bin/env bash
# Stops the local homologation environment started by iniciar.sh (its data, certificates and settings are kept).
#
#   parar.sh [--apagar]     --apagar also removes the environment: servers' data, settings, program, returns
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
    "") exec "$raiz/tools/ambiente-homologacao.sh" parar ;;
    --apagar)
        "$raiz/tools/ambiente-homologacao.sh" apagar
        rm -f "${XDG_DATA_HOME:-$HOME/.local/share}/applications/tessera-homologacao.desktop"
        ;;
    *)
        echo "uso: parar.sh [--apagar]" >&2
        exit 2
        ;;
esac
