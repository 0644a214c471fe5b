#!/usr/bin/env bash
# Creates a throwaway reference municipal server in DIR: a PostgreSQL 15 cluster with the login role of the
# client, the homologation database "lume_homologacao" and any further databases named, each with the schema
# "web" and the demonstration data. The cluster is left stopped; iniciar.sh starts it.
#
#   criar.sh DIR [DATABASE...]
#
# Environment (every one optional):
#   DbUserName             login role of the client (default nfse)
#   DbPassword             its password
#   NoteSignatureConstant  the three-character constant of the note signature
#   DemoUserPassword       password of the demonstration users (codes 1, 2 and 3)
#   TESSERA_SEM_DURABILIDADE=1  a commit does not wait for its disk flush (synchronous_commit = off): only for
#                          a throwaway server of tests or benchmarks, whose notes may be lost in a crash
# A value not given is generated. All four are written to DIR/credenciais (readable by its owner only), from
# where the client's settings can be filled; nothing secret is printed.
set -euo pipefail
source "$(dirname "$0")/comum.sh"
AQUI="$(cd "$(dirname "$0")" && pwd)"

[ $# -ge 1 ] || falhar "uso: criar.sh DIR [BANCO...]"
mkdir -p "$1"
definir_pastas "$1"
shift
[ ! -e "$DADOS" ] || falhar "já existe um servidor em $DIR."

aleatorio() { head -c 96 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | cut -c1-"$1"; }

export DbUserName="${DbUserName:-nfse}"
export DbPassword="${DbPassword:-$(aleatorio 20)}"
export NoteSignatureConstant="${NoteSignatureConstant:-$(aleatorio 3)}"
export DemoUserPassword="${DemoUserPassword:-$(aleatorio 10)}"

nome_valido='^[a-z_][a-z0-9_]{0,62}$'
[[ "$DbUserName" =~ $nome_valido ]] || falhar "nome de usuário do banco inválido: $DbUserName"
[ "$DbUserName" != postgres ] || falhar "o usuário do banco não pode ser o administrador \"postgres\"."
BANCOS=(lume_homologacao)
for b in "$@"; do
    [[ "$b" =~ $nome_valido ]] || falhar "nome de banco inválido: $b"
    [[ " ${BANCOS[*]} " == *" $b "* ]] || BANCOS+=("$b")
done

chmod 700 "$DIR"
if [ "$(id -u)" -eq 0 ]; then
    chown "$DONO_CLUSTER" "$DIR"
    como_dono test -w "$DIR" ||
        falhar "o usuário \"$DONO_CLUSTER\" não alcança $DIR; escolha uma pasta que ele possa acessar (por exemplo sob /tmp)."
fi

(
    umask 077
    cat >"$DIR/credenciais" <<FIM
DbUserName=$DbUserName
DbPassword=$DbPassword
NoteSignatureConstant=$NoteSignatureConstant
DemoUserPassword=$DemoUserPassword
FIM
)

como_dono "$PG_BIN/initdb" -D "$DADOS" -U postgres -E UTF8 --locale=C.UTF-8 --no-sync \
    --auth-local=trust --auth-host=scram-sha-256 >"$DIR/initdb.log" 2>&1 ||
    { cat "$DIR/initdb.log" >&2; falhar "initdb falhou."; }

# Local connections only through the socket in DIR, which only the cluster's owner can reach; TCP only from
# loopback and only with a password.
como_dono tee "$DADOS/pg_hba.conf" >/dev/null <<FIM
local all all trust
host all all 127.0.0.0/8 scram-sha-256
host all all ::1/128 scram-sha-256
FIM
como_dono tee -a "$DADOS/postgresql.conf" >/dev/null <<FIM

# reference municipal server
listen_addresses = ''
unix_socket_directories = '$DIR'
unix_socket_permissions = 0700
password_encryption = scram-sha-256
datestyle = 'iso, dmy'
max_connections = 50
shared_buffers = 32MB
FIM
if [ "${TESSERA_SEM_DURABILIDADE:-0}" = 1 ]; then
    como_dono tee -a "$DADOS/postgresql.conf" >/dev/null <<FIM
# A throwaway server of tests or benchmarks: a commit does not wait for its disk flush, so that each note's
# call costs what the function does, not a disk round trip. A crash may lose notes reported accepted.
synchronous_commit = off
FIM
fi

como_dono "$PG_BIN/pg_ctl" -D "$DADOS" -l "$LOG" -w -t 60 start >/dev/null ||
    { cat "$LOG" >&2; falhar "o servidor não iniciou."; }
trap 'como_dono "$PG_BIN/pg_ctl" -D "$DADOS" -m fast -w stop >/dev/null 2>&1 || true' EXIT

psql_admin() { como_dono "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$DIR" -U postgres "$@"; }

# The password goes through the environment, never on a command line.
psql_admin -d postgres -v usuario="$DbUserName" <<'FIM'
\getenv senha DbPassword
CREATE ROLE :"usuario" LOGIN PASSWORD :'senha';
FIM
for b in "${BANCOS[@]}"; do
    psql_admin -d postgres -c "CREATE DATABASE $b"
    psql_admin -d "$b" -v usuario="$DbUserName" -f "$AQUI/esquema.sql"
    psql_admin -d "$b" <<FIM
\getenv constante NoteSignatureConstant
\getenv senha_demo DemoUserPassword
\i $AQUI/dados_demo.sql
FIM
done

echo "Servidor municipal criado em $DIR (bancos: ${BANCOS[*]}); credenciais em $DIR/credenciais."
