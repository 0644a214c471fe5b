#!/usr/bin/env bash
# The self-update on a slow line: a real installer of this tree (empacotamento/publicar-versao.sh at version
# 9.9.9.9), signed with a throwaway publisher, is served by a throwaway central service and fetched by
# tessera-atualizar through the delay proxy at 8 Mbit/s and at 2 Mbit/s each way with a 100 ms round trip. For
# each line it prints the time against the line's limit (the answer's size over the rate; goal: within 1.1
# times) and the peak memory of tessera-atualizar against the installer's size (goal: near two times).
#
#   bench/bench_atualizacao.sh BUILD [INSTALADOR]
#
# BUILD holds tessera-atualizar, tessera-central and tessera-proxy-atraso (build in Release to measure).
# INSTALADOR: an unsigned installer of version 9.9.9.9 made before (publicar-versao.sh 9.9.9.9 PASTA writes
# PASTA/Tessera_9999_Install.exe); without it the script makes one, which the first time builds the release in
# build-publicacao/ (some minutes). The installer that tessera-atualizar starts at the end installs into a
# throwaway home folder, removed afterwards.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?uso: bench_atualizacao.sh BUILD [INSTALADOR]}" && pwd)"
instalador="${2:-}"
scripts="$raiz/homologacao/central"
d="$(mktemp -d)"
pids=()
limpar() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    # The installers started by the runs work in the throwaway folder: wait for them before removing it.
    for _ in $(seq 1 240); do pgrep -f "$d/" >/dev/null || break; sleep 0.5; done
    rm -rf "$d"
}
trap limpar EXIT

if [ -z "$instalador" ]; then
    echo "Gerando o instalador da versão 9.9.9.9 deste código-fonte..."
    "$raiz/empacotamento/publicar-versao.sh" 9.9.9.9 "$d/publicacao" >"$d/publicacao.saida" 2>&1 ||
        { tail -n 30 "$d/publicacao.saida" >&2; exit 1; }
    instalador="$d/publicacao/Tessera_9999_Install.exe"
fi

"$scripts/criar-ac.sh" "$d/ac" >/dev/null
"$scripts/criar-certificado-servidor.sh" "$d/ac" "$d/servidor" >/dev/null
"$scripts/criar-certificado-editor.sh" "$d/ac" "$d/editor" "Editora Medida" >/dev/null
mkdir -p "$d/dados/versoes" "$d/dados/instaladores" "$d/config/tessera"
"$scripts/assinar-instalador.sh" "$instalador" "$d/editor/editor.pem" "$d/editor/editor.key" \
    "$d/dados/instaladores/1" >/dev/null
echo '{"VersaoNfse": "9999", "ID": 1}' >"$d/dados/versoes/padrao.json"
head -c 32 /dev/urandom | sha256sum | cut -c1-64 >"$d/token"
# The port a server of ours wrote in its output (a sed expression that prints it), once it is there.
esperar_porta() {
    local porta=""
    for _ in $(seq 1 100); do
        porta="$(sed -n "$2" "$1")"
        [ -n "$porta" ] && break
        sleep 0.1
    done
    [ -n "$porta" ] || { echo "$1: nenhuma porta" >&2; return 1; }
    echo "$porta"
}

"$build/homologacao/central/tessera-central" --certificado "$d/servidor/servidor.pem" \
    --chave "$d/servidor/servidor.key" --dados "$d/dados" --token-arquivo "$d/token" --porta 0 \
    >"$d/central.saida" 2>/dev/null &
pids+=($!)
porta="$(esperar_porta "$d/central.saida" 's/^porta=\([0-9]*\).*/\1/p')"

assinado=$(stat -c %s "$d/dados/instaladores/1")
# The answer: {"InstaladorNfse":"<Base64>"}.
resposta=$((4 * ((assinado + 2) / 3) + 21))
printf 'instalador assinado: %.1f MB; resposta (Base64): %.1f MB\n' "$(echo "$assinado / 1000000" | bc -l)" \
    "$(echo "$resposta / 1000000" | bc -l)"

for taxa in 8 2; do
    "$build/bench/tessera-proxy-atraso" 0 127.0.0.1 "$porta" 100 --subida "${taxa}M" --descida "${taxa}M" \
        >"$d/proxy.saida" &
    proxy=$!
    pids+=("$proxy")
    porta_proxy="$(esperar_porta "$d/proxy.saida" 's/^proxy [0-9.]*:\([0-9]*\) .*/\1/p')"
    cat >"$d/config/tessera/tessera.ini" <<FIM
[General]
ApiHost=homologacao.localhost:$porta_proxy
ApiToken=$(cat "$d/token")
ApiCaFile=$d/ac/ac.pem
InstallerPublisher=Editora Medida
InstallerCaFile=$d/ac/ac.pem
FIM
    chmod 600 "$d/config/tessera/tessera.ini"
    programa="$d/programa-$taxa"
    mkdir -p "$programa" "$d/home-$taxa" "$d/tmp-$taxa"
    cp "$build/programas/tessera-atualizar" "$programa/" 2>/dev/null || cp "$build/tools/tessera-atualizar" "$programa/"
    inicio=$(date +%s.%N)
    HOME="$d/home-$taxa" TMPDIR="$d/tmp-$taxa" XDG_CONFIG_HOME="$d/config" \
        /usr/bin/time -f '%M' -o "$d/pico" "$programa/tessera-atualizar" --municipio 1 >"$d/saida" 2>&1 ||
        { cat "$d/saida" >&2; exit 1; }
    fim=$(date +%s.%N)
    kill "$proxy" 2>/dev/null || true
    wait "$proxy" 2>/dev/null || true
    gravado=$(stat -c %s "$programa/Tessera_9999_Install.exe")
    pico_kb=$(cat "$d/pico")
    tempo=$(echo "$fim - $inicio" | bc -l)
    limite=$(echo "$resposta * 8 / ($taxa * 1000000)" | bc -l)
    printf '%d Mbit/s, ida e volta 100 ms: %6.1f s; limite da linha %6.1f s; %.2f vezes o limite (meta: até 1,1)\n' \
        "$taxa" "$tempo" "$limite" "$(echo "$tempo / $limite" | bc -l)"
    printf '    pico de memória do tessera-atualizar: %d MiB (%.2f vezes o instalador)\n' "$((pico_kb / 1024))" \
        "$(echo "$pico_kb * 1024 / $gravado" | bc -l)"
done
