#!/bin/sh
# Removes Tessera from its program folder and its menu entry: only what the installer wrote there (the list in
# its mark, comum.sh) and the installers the program downloaded. The folder Retornos (the return files of every
# send) stays, unless --tudo is given and the installer made it.
#
#   remover.sh [--tudo]
set -eu
. "$(dirname "$(readlink -f "$0")")/instalacao/comum.sh"
pasta="$(pasta_do_programa "$0")"
tudo=0
case "${1:-}" in
    --tudo) tudo=1 ;;
    "") ;;
    *) echo "Uso: remover.sh [--tudo]   (--tudo apaga também a pasta Retornos)" >&2; exit 2 ;;
esac
if [ ! -L "$pasta/atual" ] || ! pasta_nossa "$pasta"; then
    echo "Não há Tessera instalado em $pasta." >&2
    exit 1
fi

# The folder's lock: no program of the folder runs while it goes, and no installer works here meanwhile.
ocupada() { echo "Feche o Tessera antes de removê-lo (em uso: $1). Nada foi removido." >&2; }
travar_ou_sair "$pasta" "${TESSERA_ESPERA_MAXIMA:-10}"

cd "$pasta"
if [ -f "$MARCA" ]; then
    lista="$(cat "$MARCA")"
else
    # An installation from before the mark: the links into atual/ at the top and the installer's own names.
    lista="versoes atual anterior atualizacao.log"
    for f in * .[!.]*; do
        case "$(readlink "$f" 2>/dev/null)" in atual/*) lista="$lista $f" ;; esac
    done
    [ "$tudo" = 0 ] || lista="$lista Retornos"
fi

destino="${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}/applications/tessera.desktop"
if [ -f "$destino" ] && grep -qF "Exec=\"$pasta/tessera\"" "$destino"; then rm -f "$destino"; fi
retornos=0
for nome in $lista; do
    case "$nome" in
        */* | . | .. | "$MARCA" | "$TRAVA") ;;
        Retornos) retornos=1 ;;
        versoes) rm -rf versoes ;;
        *) if [ -L "$nome" ] || [ -f "$nome" ]; then rm -f "$nome"; fi ;;
    esac
done
rm -f ./Tessera_*_Install.exe
if [ "$tudo" = 1 ] && [ "$retornos" = 1 ]; then rm -rf Retornos; fi
rm -f "$MARCA" "$TRAVA"
cd /
if [ "$tudo" = 1 ] && [ ! -d "$pasta/Retornos" ]; then
    rmdir "$pasta" 2>/dev/null || true
    echo "Tessera removido, com os arquivos de retorno."
else
    rmdir "$pasta/Retornos" "$pasta" 2>/dev/null || true
    if [ -d "$pasta/Retornos" ]; then
        echo "Tessera removido. Os arquivos de retorno continuam em $pasta/Retornos."
    else
        echo "Tessera removido."
    fi
fi
