#!/usr/bin/env bash
# Stops the reference municipal server of DIR (nothing to do when it is not running).
#
#   parar.sh DIR
set -euo pipefail
source "$(dirname "$0")/comum.sh"

[ $# -eq 1 ] || falhar "uso: parar.sh DIR"
definir_pastas "$1"
parar_vigia
if servidor_ativo; then
    como_dono "$PG_BIN/pg_ctl" -D "$DADOS" -m fast -w -t 60 stop >/dev/null
fi
