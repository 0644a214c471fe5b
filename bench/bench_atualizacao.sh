#!/usr/bin/env bash
# Peak memory of the self-update for a large installer: the reference central service serves a signed installer
# of the given size, tessera-atualizar downloads it, checks it and writes it; /usr/bin/time gives the peak.
#
#   bench/bench_atualizacao.sh BUILD [MEGABYTES]      (default 200)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?uso: bench_atualizacao.sh BUILD [MEGABYTES]}" && pwd)"
mb="${2:-200}"
scripts="$raiz/homologacao/central"
d="$(mktemp -d)"
central=""
trap '[ -n "$central" ] && kill "$central" 2>/dev/null; rm -rf "$d"' EXIT

"$scripts/criar-ac.sh" "$d/ac" >/dev/null
"$scripts/criar-certificado-servidor.sh" "$d/ac" "$d/servidor" >/dev/null
"$scripts/criar-certificado-editor.sh" "$d/ac" "$d/editor" "Editora Medida" >/dev/null
mkdir -p "$d/dados/versoes" "$d/dados/instaladores" "$d/programa" "$d/config/tessera"
# An installer that does nothing, of the size asked for.
{
    printf '#!/bin/sh\n: <<FIM\nTESSERA-VERSAO=9.9.9.9\nFIM\nexit 0\n'
    head -c "$((mb * 1024 * 1024))" /dev/urandom
} >"$d/instalador"
"$scripts/assinar-instalador.sh" "$d/instalador" "$d/editor/editor.pem" "$d/editor/editor.key" \
    "$d/dados/instaladores/1" >/dev/null
rm "$d/instalador"
echo '{"VersaoNfse": "9999", "ID": 1}' >"$d/dados/versoes/padrao.json"
head -c 32 /dev/urandom | sha256sum | cut -c1-64 >"$d/token"
"$build/homologacao/central/tessera-central" --certificado "$d/servidor/servidor.pem" \
    --chave "$d/servidor/servidor.key" --dados "$d/dados" --token-arquivo "$d/token" --porta 0 \
    >"$d/central.saida" 2>/dev/null &
central=$!
for _ in $(seq 1 100); do
    porta="$(sed -n 's/^porta=\([0-9]*\).*/\1/p' "$d/central.saida")"
    [ -n "$porta" ] && break
    sleep 0.1
done
cat >"$d/config/tessera/tessera.ini" <<FIM
[General]
ApiHost=homologacao.localhost:$porta
ApiToken=$(cat "$d/token")
ApiCaFile=$d/ac/ac.pem
InstallerPublisher=Editora Medida
InstallerCaFile=$d/ac/ac.pem
FIM
chmod 600 "$d/config/tessera/tessera.ini"
cp "$build/tools/tessera-atualizar" "$d/programa/"
inicio=$(date +%s.%N)
XDG_CONFIG_HOME="$d/config" /usr/bin/time -f '%M' -o "$d/pico" "$d/programa/tessera-atualizar" --municipio 1 \
    >"$d/saida" 2>&1 || { cat "$d/saida" >&2; exit 1; }
fim=$(date +%s.%N)
instalador=$(stat -c %s "$d/programa/Tessera_9999_Install.exe")
pico_kb=$(cat "$d/pico")
echo "instalador: $((instalador / 1024 / 1024)) MiB; resposta (Base64): $(((instalador * 4 / 3) / 1024 / 1024)) MiB"
echo "pico de memória do tessera-atualizar: $((pico_kb / 1024)) MiB ($(echo "scale=2; $pico_kb * 1024 / $instalador" | bc) vezes o instalador)"
echo "tempo: $(echo "$fim - $inicio" | bc) s"
