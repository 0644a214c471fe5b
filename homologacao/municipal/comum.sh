# Shared by criar.sh, iniciar.sh and parar.sh, and by tools/ambiente-homologacao.sh for PG_BIN and como_dono
# (sourced, not run; sourcing checks nothing).
#
# PostgreSQL refuses to run as root: when these scripts run as root, the cluster belongs to the system user
# "postgres" and every server program runs as that user; otherwise they run as the calling user.

PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"

falhar() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

if [ "$(id -u)" -eq 0 ]; then
    DONO_CLUSTER=postgres
    como_dono() { runuser -u "$DONO_CLUSTER" -- "$@"; }
else
    DONO_CLUSTER="$(id -un)"
    como_dono() { "$@"; }
fi

# The cluster's folders inside DIR: data and the unix socket (DIR itself). First checks that the server's
# programs and their user are there.
definir_pastas() {
    [ -x "$PG_BIN/pg_ctl" ] || falhar "PostgreSQL 15 não encontrado em $PG_BIN (pacote postgresql-15)."
    [ "$DONO_CLUSTER" != postgres ] || getent passwd "$DONO_CLUSTER" >/dev/null ||
        falhar "o usuário de sistema \"postgres\" não existe."
    [ -n "${1:-}" ] || falhar "informe a pasta do servidor."
    DIR="$(cd "$1" 2>/dev/null && pwd)" || falhar "pasta não encontrada: $1"
    DADOS="$DIR/dados"
    LOG="$DIR/servidor.log"
}

servidor_ativo() {
    [ -f "$DADOS/postmaster.pid" ] && como_dono "$PG_BIN/pg_ctl" -D "$DADOS" status >/dev/null 2>&1
}

parar_vigia() {
    if [ -f "$DIR/vigia.pid" ]; then
        kill "$(cat "$DIR/vigia.pid")" 2>/dev/null || true
        rm -f "$DIR/vigia.pid"
    fi
}
