#!/bin/sh
# Removes Tessera from its program folder and its menu entry. The folder Retornos (the return files of every
# send) stays, unless --tudo is given.
#
#   remover.sh [--tudo]
set -eu
pasta="$(cd "$(dirname "$0")" && pwd -P)"
# Run from inside a version's folder (versoes/<versão>/remover.sh): the program folder is two levels up.
if [ "$(basename "$(dirname "$pasta")")" = versoes ]; then pasta="$(dirname "$(dirname "$pasta")")"; fi
tudo=0
case "${1:-}" in
    --tudo) tudo=1 ;;
    "") ;;
    *) echo "Uso: remover.sh [--tudo]   (--tudo apaga também a pasta Retornos)" >&2; exit 2 ;;
esac
[ -L "$pasta/atual" ] || { echo "Não há Tessera instalado em $pasta." >&2; exit 1; }

for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$exe" in
        "$pasta"/versoes/*/tessera | "$pasta"/versoes/*/tessera-*)
            echo "Feche o Tessera antes de removê-lo (${exe##*/} está aberto, processo ${p#/proc/})." >&2
            exit 1 ;;
    esac
done

destino="${XDG_DATA_HOME:-$HOME/.local/share}/applications/tessera.desktop"
if [ -f "$destino" ] && grep -qF "Exec=\"$pasta/tessera\"" "$destino"; then rm -f "$destino"; fi
cd "$pasta"
rm -f tessera tessera-validar tessera-enviar tessera-atualizar tessera.svg tessera.desktop LEIA-ME.txt \
    instalar-atalho.sh restaurar-versao-anterior.sh atualizacao.log Tessera_*_Install.exe anterior
rm -rf versoes
rm -f atual remover.sh
cd /
if [ "$tudo" = 1 ]; then
    rm -rf "$pasta/Retornos"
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
