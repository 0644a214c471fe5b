#!/usr/bin/env bash
# Send benchmark: the headless sender sends generated notes to the reference municipal server through a
# loopback proxy that delays each direction by half the round trip. For the first batch size: at 0, 20 and
# 100 ms, with the default window, and one call at a time (SendWindow 1) at 0 and 20 ms; for further sizes: at 0
# and 100 ms with the default window. Prints seconds, the round trips each send cost (counted by the proxy),
# the round trips a 100 ms link added to the local send (from the times) and the ratios.
#
#   bench/bench_envio.sh [PASTA_BUILD] [NOTAS...]      (default: 1000 10000)
#
# JANELA=N in the environment: the runs of the default window use SendWindow=N instead (128 fixes the window
# where it starts, as a send without the growing window).
# Build in Release first: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
shift || true
tamanhos=("$@")
[ ${#tamanhos[@]} -gt 0 ] || tamanhos=(1000 10000)

trabalho="$(mktemp -d /tmp/tessera-bench-envio.XXXXXX)"
chmod 755 "$trabalho"
pids=()
limpar() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$raiz/homologacao/municipal/parar.sh" "$trabalho/municipal" >/dev/null 2>&1 || true
    rm -rf "$trabalho"
}
trap limpar EXIT

# A loopback address of its own, so that nothing else listening on 5432 gets in the way.
end_proxy=127.0.0.77
end_servidor=127.0.0.78
porta_servidor=5433

echo "Preparando o servidor municipal de referência e o serviço central..."
central="$raiz/homologacao/central"
"$central/criar-ac.sh" "$trabalho/ac" >/dev/null
"$central/criar-certificado-servidor.sh" "$trabalho/ac" "$trabalho/servidor" >/dev/null
# The municipal link is verified TLS, as in production: the certificate names the address the sender dials
# (the proxy's), so the handshake's round trips are part of what is measured.
"$central/criar-certificado-servidor.sh" "$trabalho/ac" "$trabalho/municipal-tls" "$end_proxy" >/dev/null
# The benchmark's own throwaway server measures the client, not the disk: its commits do not wait for the flush.
echo "(servidor municipal descartável sem durabilidade: synchronous_commit = off)"
TESSERA_SEM_DURABILIDADE=1 "$raiz/homologacao/municipal/criar.sh" "$trabalho/municipal" >/dev/null
TESSERA_TLS_CERTIFICADO="$trabalho/municipal-tls/servidor.pem" TESSERA_TLS_CHAVE="$trabalho/municipal-tls/servidor.key" \
    "$raiz/homologacao/municipal/iniciar.sh" "$trabalho/municipal" "$end_servidor" "$porta_servidor" >/dev/null
# shellcheck disable=SC1091
source <(sed 's/^/export /' "$trabalho/municipal/credenciais")

mkdir -p "$trabalho/dados/versoes"
versao="$(sed -n 's/^project(tessera VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt" | tr -d .)"
printf '{"VersaoNfse": "%s", "ID": 1}\n' "$versao" >"$trabalho/dados/versoes/padrao.json"
token="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s' "$token" >"$trabalho/token"
chmod 600 "$trabalho/token"
"$build/homologacao/central/tessera-central" --certificado "$trabalho/servidor/servidor.pem" \
    --chave "$trabalho/servidor/servidor.key" --dados "$trabalho/dados" --token-arquivo "$trabalho/token" \
    --porta 0 >"$trabalho/central.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^porta=' "$trabalho/central.log" && break; sleep 0.1; done
porta_central="$(sed -n 's/^porta=//p' "$trabalho/central.log")"

export XDG_CONFIG_HOME="$trabalho/config"
mkdir -p "$XDG_CONFIG_HOME/tessera"
escrever_config() {
    umask 077
    cat >"$XDG_CONFIG_HOME/tessera/tessera.ini" <<FIM
[General]
DbUserName=$DbUserName
DbPassword=$DbPassword
NoteSignatureConstant=$NoteSignatureConstant
HomologationHost=$end_proxy
DbSslMode=verify-full
DbSslRootCert=$trabalho/ac/ac.pem
ApiHost=homologacao.localhost:$porta_central
ApiToken=$token
ApiCaFile=$trabalho/ac/ac.pem
FIM
    # Empty: the program's default window.
    if [ -n "$1" ]; then echo "SendWindow=$1" >>"$XDG_CONFIG_HOME/tessera/tessera.ini"; fi
}

admin() { runuser_se_root psql -h "$trabalho/municipal" -p "$porta_servidor" -U postgres -d lume_homologacao -qAt -c "$1"; }
runuser_se_root() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

declare -A tempo
# Round trips counted by the proxy since the line N of its output.
viagens_desde() { sed -n "$(($1 + 1)),\$p" "$trabalho/proxy.log" | sed -n 's/^viagens de ida e volta: //p' | awk '{s += $1} END {print s + 0}'; }

primeiro=1
for notas in "${tamanhos[@]}"; do
    "$build/bench/tessera-gerar-lote" "$notas" "$trabalho/lote.txt" 20240315 9999
    echo
    echo "$notas notas:"
    if [ "$primeiro" = 1 ]; then atrasos=(0 20 100); else atrasos=(0 100); fi
    for rtt in "${atrasos[@]}"; do
        "$build/bench/tessera-proxy-atraso" "$end_proxy:5432" "$end_servidor" "$porta_servidor" "$rtt" >"$trabalho/proxy.log" &
        proxy=$!
        pids+=($proxy)
        sleep 0.3
        janelas=(padrao)
        if [ "$primeiro" = 1 ] && [ "$rtt" -lt 100 ]; then janelas=(1 padrao); fi
        for janela in "${janelas[@]}"; do
            escrever_config "${janela/padrao/${JANELA:-}}"
            admin "TRUNCATE web.nfse, web.nfse_chamadas" >/dev/null
            antes="$(wc -l <"$trabalho/proxy.log")"
            inicio=$(date +%s.%N)
            set +e
            printf '%s\n' "$DemoUserPassword" | /usr/bin/time -f '%U %S' -o "$trabalho/cpu" \
                "$build/tools/tessera-enviar" --usuario 1 --json "$trabalho/lote.txt" >"$trabalho/saida.json"
            codigo=$?
            set -e
            fim=$(date +%s.%N)
            aceitas="$(grep -o '"aceita":true' "$trabalho/saida.json" | wc -l || true)"
            if [ "$codigo" -ne 0 ] || [ "$aceitas" -ne "$notas" ]; then
                echo "envio falhou (ida e volta $rtt ms, janela $janela): código $codigo, $aceitas aceitas" >&2
                head -c 600 "$trabalho/saida.json" >&2
                exit 1
            fi
            sleep 0.3 # the proxy prints the count when the client has closed
            tempo[$notas,$rtt,$janela]="$(echo "$fim - $inicio" | bc -l)"
            cpu="$(awk '{printf "%.2f", $1 + $2}' "$trabalho/cpu")"
            # Without a delay a silence says nothing of the link: no count.
            viagens="$(viagens_desde "$antes")"
            [ "$rtt" -gt 0 ] || viagens="-"
            printf '  ida e volta %3d ms  janela %-6s %8.2f s  %4s viagens de ida e volta  (CPU do cliente %s s)\n' \
                "$rtt" "$janela" "${tempo[$notas,$rtt,$janela]}" "$viagens" "$cpu"
        done
        kill "$proxy" 2>/dev/null || true
        wait "$proxy" 2>/dev/null || true
    done
    razao() { echo "scale=2; $1 / $2" | bc -l; }
    a_mais="$(echo "scale=1; (${tempo[$notas,100,padrao]} - ${tempo[$notas,0,padrao]}) / 0.1" | bc -l)"
    echo "  a 100 ms, $a_mais viagens de ida e volta a mais que a 0 ms, pelos tempos (meta: até 8)"
    echo "  100 ms / 0 ms: $(razao "${tempo[$notas,100,padrao]}" "${tempo[$notas,0,padrao]}")"
    if [ "$primeiro" = 1 ]; then
        echo "  20 ms / 0 ms: $(razao "${tempo[$notas,20,padrao]}" "${tempo[$notas,0,padrao]}")  (meta: até 2)"
        echo "  20 ms, uma de cada vez / padrão: $(razao "${tempo[$notas,20,1]}" "${tempo[$notas,20,padrao]}")  (meta: ao menos 20)"
    fi
    primeiro=0
done
