#!/usr/bin/env bash
# Refreshes the pictures of the user guide (docs/imagens/) and the sample files (exemplos/) from the real
# program: starts a throwaway homologation environment, writes the sample batches, loads and sends the valid one
# through the window (offscreen, with the login dialog answered by the program's dialog seam), keeps the return
# file of that send, takes a message from loading the batch with mistakes (and the list of all its faults) and
# the update question of a send while a newer version is announced (answered yes: the demonstration installer
# must run), and removes the environment.
#
#   atualizar-telas.sh [--sem-compilar]
#
# Environment: TESSERA_BUILD_DIR (default build/), TESSERA_TELAS_ENDERECO (loopback address of the throwaway
# municipal server, default 127.0.0.3, apart from the one of ./tools/iniciar.sh).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESSERA_BUILD_DIR:-$raiz/build}"
if [ "${1:-}" != --sem-compilar ]; then
    cmake -S "$raiz" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" -j2 --target tessera-capturar-telas tessera-central tessera-gerar-exemplos
fi

# A fixed, plain folder: its paths show in the pictures.
export TESSERA_HOMOLOGACAO_DIR=/tmp/tessera-homologacao-guia
export TESSERA_HOMOLOGACAO_ENDERECO="${TESSERA_TELAS_ENDERECO:-127.0.0.3}"
[ ! -e "$TESSERA_HOMOLOGACAO_DIR" ] ||
    { echo "atualizar-telas: $TESSERA_HOMOLOGACAO_DIR já existe (outra atualização em curso?)." >&2; exit 1; }
trap '"$raiz/tools/ambiente-homologacao.sh" apagar >/dev/null 2>&1 || true' EXIT
"$raiz/tools/ambiente-homologacao.sh" iniciar "$build" >/dev/null
eval "$("$raiz/tools/ambiente-homologacao.sh" caminhos)"

# The sample files: fixed content, so that they change only when their generator does.
mkdir -p "$raiz/exemplos" "$raiz/docs/imagens"
"$build/tools/tessera-gerar-exemplos" demonstracao "$raiz/exemplos/lote-valido.txt" --rps 0 --data 15/03/2024
"$build/tools/tessera-gerar-exemplos" erros "$raiz/exemplos/lote-com-erros.txt"
cp "$raiz/exemplos/lote-valido.txt" "$LOTE"
# The batch with mistakes is loaded from beside the valid one, so that no folder of this checkout shows.
erros="$(dirname "$LOTE")/lote-com-erros.txt"
cp "$raiz/exemplos/lote-com-erros.txt" "$erros"

# The driver runs from the program's folder, so the return file lands in its Retornos folder as the
# program's would.
install -m 755 "$build/tools/tessera-capturar-telas" "$PROGRAMA/"
senha="$(sed -n 's/^DemoUserPassword=\([A-Za-z0-9]*\)$/\1/p' "$MUNICIPAL/credenciais")"
printf '%s\n' "$senha" | XDG_CONFIG_HOME="$CONFIG" QT_QPA_PLATFORM=offscreen \
    "$PROGRAMA/tessera-capturar-telas" --guia "$raiz/docs/imagens" "$LOTE" \
    "$erros" 1
# The first page of the report of that send, as the guide shows it.
pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$raiz/docs/imagens/relatorio.pdf" "$raiz/docs/imagens/relatorio"
rm -f "$raiz/docs/imagens/relatorio.pdf"

# The end of a send that stopped early: the stopping strip and the message after a dropped connection.
XDG_CONFIG_HOME="$CONFIG" QT_QPA_PLATFORM=offscreen \
    "$PROGRAMA/tessera-capturar-telas" --guia-envio-parado "$raiz/docs/imagens" "$LOTE" </dev/null

# The update question, with the central service announcing a newer version and its demonstration installer;
# the answer yes downloads, checks and starts it.
"$raiz/tools/ambiente-homologacao.sh" anunciar-versao 9999 --demonstracao >/dev/null
XDG_CONFIG_HOME="$CONFIG" QT_QPA_PLATFORM=offscreen \
    "$PROGRAMA/tessera-capturar-telas" --guia-atualizacao "$raiz/docs/imagens" "$LOTE" </dev/null
for _ in $(seq 1 50); do
    [ -s "$PROGRAMA/atualizacao-demonstracao.log" ] && break
    sleep 0.1
done
[ -s "$PROGRAMA/atualizacao-demonstracao.log" ] ||
    { echo "atualizar-telas: o instalador de demonstração não foi executado." >&2; exit 1; }

retornos=("$PROGRAMA"/Retornos/*.RET)
[ ${#retornos[@]} -eq 1 ] && [ -f "${retornos[0]}" ] || { echo "atualizar-telas: esperava um arquivo de retorno." >&2; exit 1; }
cp "${retornos[0]}" "$raiz/exemplos/retorno-exemplo.RET"
echo "Telas em docs/imagens/ e exemplos em exemplos/ atualizados."
