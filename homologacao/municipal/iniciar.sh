#!/usr/bin/env bash
# Starts the reference municipal server of DIR listening on one loopback address and port (and on its unix
# socket in DIR). A server already running there is restarted on the new address and port.
#
#   iniciar.sh DIR ADDRESS PORT
#
# TLS: with TESSERA_TLS_CERTIFICADO and TESSERA_TLS_CHAVE set (PEM files: the server's certificate, followed by
# its authority's, and its private key), they are copied into the cluster, replacing any copied before; the
# server speaks TLS whenever the cluster holds a certificate.
#
# With TESSERA_VIGIAR_PID set to a process id, the server is stopped as soon as that process ends, so that
# a test that dies leaves no server behind; with TESSERA_VIGIAR_REMOVER=1 as well, DIR is then removed too.
set -euo pipefail
source "$(dirname "$0")/comum.sh"

[ $# -eq 3 ] || falhar "uso: iniciar.sh DIR ENDERECO PORTA"
definir_pastas "$1"
ENDERECO="$2"
PORTA="$3"
[ -d "$DADOS" ] || falhar "não há servidor em $DIR (use criar.sh)."
[[ "$ENDERECO" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ || "$ENDERECO" == "::1" ]] ||
    falhar "o servidor só escuta em endereços de loopback (127.x.x.x ou ::1): $ENDERECO"
[[ "$PORTA" =~ ^[0-9]+$ ]] && [ "$PORTA" -ge 1 ] && [ "$PORTA" -le 65535 ] || falhar "porta inválida: $PORTA"

if [ -n "${TESSERA_TLS_CERTIFICADO:-}${TESSERA_TLS_CHAVE:-}" ]; then
    [ -r "${TESSERA_TLS_CERTIFICADO:-}" ] && [ -r "${TESSERA_TLS_CHAVE:-}" ] ||
        falhar "certificado ou chave TLS ilegível: ${TESSERA_TLS_CERTIFICADO:-} ${TESSERA_TLS_CHAVE:-}"
    # Read by the calling user, written by the cluster's owner (the server wants its key owner-only).
    como_dono sh -c 'umask 077 && cat >"$1"' copiar "$DADOS/server.crt" <"$TESSERA_TLS_CERTIFICADO"
    como_dono sh -c 'umask 077 && cat >"$1"' copiar "$DADOS/server.key" <"$TESSERA_TLS_CHAVE"
fi
tls=""
if [ -s "$DADOS/server.crt" ] && [ -s "$DADOS/server.key" ]; then
    tls=" -c ssl=on"
fi

parar_vigia
if servidor_ativo; then
    como_dono "$PG_BIN/pg_ctl" -D "$DADOS" -m fast -w stop >/dev/null
fi
como_dono "$PG_BIN/pg_ctl" -D "$DADOS" -l "$LOG" -w -t 60 \
    -o "-c listen_addresses=$ENDERECO -p $PORTA$tls" start >/dev/null ||
    { tail -n 20 "$LOG" >&2; falhar "o servidor não iniciou em $ENDERECO:$PORTA."; }

if [ -n "${TESSERA_VIGIAR_PID:-}" ]; then
    alvo="$TESSERA_VIGIAR_PID"
    setsid bash -c '
        source "$1/comum.sh"
        while kill -0 "$2" 2>/dev/null && [ -f "$3/postmaster.pid" ]; do sleep 1; done
        kill -0 "$2" 2>/dev/null && exit 0
        [ -f "$3/postmaster.pid" ] && como_dono "$PG_BIN/pg_ctl" -D "$3" -m immediate -w stop
        [ "$4" = 1 ] && rm -rf "$(dirname "$3")"
    ' vigia "$(cd "$(dirname "$0")" && pwd)" "$alvo" "$DADOS" "${TESSERA_VIGIAR_REMOVER:-0}" \
        </dev/null >/dev/null 2>&1 &
    echo $! >"$DIR/vigia.pid"
fi
