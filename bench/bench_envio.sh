#!/usr/bin/env bash
# Send benchmark: the headless sender sends 1,000 generated notes to the reference municipal server through a
# loopback proxy that delays each direction by half the round trip, at 0, 20 and 100 ms, one call at a time
# (SendWindow 1) and with the default window, and prints seconds and ratios.
#
#   bench/bench_envio.sh [PASTA_BUILD] [NOTAS]
#
# Build in Release first: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
notas="${2:-1000}"
janela_padrao=128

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
# The benchmark's own throwaway server measures the client, not the disk: its commits do not wait for the flush.
echo "(servidor municipal descartável sem durabilidade: synchronous_commit = off)"
TESSERA_SEM_DURABILIDADE=1 "$raiz/homologacao/municipal/criar.sh" "$trabalho/municipal" >/dev/null
"$raiz/homologacao/municipal/iniciar.sh" "$trabalho/municipal" "$end_servidor" "$porta_servidor" >/dev/null
# shellcheck disable=SC1091
source <(sed 's/^/export /' "$trabalho/municipal/credenciais")

central="$raiz/homologacao/central"
"$central/criar-ac.sh" "$trabalho/ac" >/dev/null
"$central/criar-certificado-servidor.sh" "$trabalho/ac" "$trabalho/servidor" >/dev/null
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
ApiHost=homologacao.localhost:$porta_central
ApiToken=$token
ApiCaFile=$trabalho/ac/ac.pem
SendWindow=$1
FIM
}

"$build/bench/tessera-gerar-lote" "$notas" "$trabalho/lote.txt" 20240315 9999

admin() { runuser_se_root psql -h "$trabalho/municipal" -p "$porta_servidor" -U postgres -d lume_homologacao -qAt -c "$1"; }
runuser_se_root() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

declare -A tempo
for rtt in 0 20 100; do
    "$build/bench/tessera-proxy-atraso" "$end_proxy:5432" "$end_servidor" "$porta_servidor" "$rtt" >/dev/null &
    proxy=$!
    pids+=($proxy)
    sleep 0.3
    for janela in 1 "$janela_padrao"; do
        escrever_config "$janela"
        admin "TRUNCATE web.nfse, web.nfse_chamadas" >/dev/null
        inicio=$(date +%s.%N)
        set +e
        printf '%s\n' "$DemoUserPassword" | /usr/bin/time -f '%U %S' -o "$trabalho/cpu" \
            "$build/tools/tessera-enviar" --usuario 1 --json "$trabalho/lote.txt" >"$trabalho/saida.json"
        codigo=$?
        set -e
        fim=$(date +%s.%N)
        aceitas="$(grep -o '"aceita":true' "$trabalho/saida.json" | wc -l)"
        if [ "$codigo" -ne 0 ] || [ "$aceitas" -ne "$notas" ]; then
            echo "envio falhou (ida e volta $rtt ms, janela $janela): código $codigo, $aceitas aceitas" >&2
            head -c 600 "$trabalho/saida.json" >&2
            exit 1
        fi
        tempo[$rtt,$janela]="$(echo "$fim - $inicio" | bc -l)"
        cpu="$(awk '{printf "%.2f", $1 + $2}' "$trabalho/cpu")"
        printf 'ida e volta %3d ms  janela %3d  %8.2f s  (CPU do cliente %s s; %d notas aceitas)\n' "$rtt" "$janela" \
            "${tempo[$rtt,$janela]}" "$cpu" "$aceitas"
    done
    kill "$proxy" 2>/dev/null || true
    wait "$proxy" 2>/dev/null || true
done

razao() { echo "scale=2; $1 / $2" | bc -l; }
echo
echo "Razões (janela padrão $janela_padrao):"
echo "  20 ms / 0 ms:                 $(razao "${tempo[20,$janela_padrao]}" "${tempo[0,$janela_padrao]}")  (meta: até 2)"
echo "  100 ms / 0 ms:                $(razao "${tempo[100,$janela_padrao]}" "${tempo[0,$janela_padrao]}")  (meta: até 5)"
echo "  20 ms, uma de cada vez / padrão: $(razao "${tempo[20,1]}" "${tempo[20,$janela_padrao]}")  (meta: ao menos 20)"
