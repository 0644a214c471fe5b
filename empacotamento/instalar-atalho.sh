#!/bin/sh
# Adds the program of this folder to the user's menu (~/.local/share/applications/tessera.desktop), with the
# icon of this folder. --remover takes the entry away again.
set -eu
pasta="$(cd "$(dirname "$0")" && pwd)"
destino="${XDG_DATA_HOME:-$HOME/.local/share}/applications/tessera.desktop"
if [ "${1:-}" = --remover ]; then
    rm -f "$destino"
    echo "Atalho removido: $destino"
    exit 0
fi
case "$pasta" in
    *[\"\`\$%\\]*)
        echo "A pasta do programa tem caracteres que um atalho não aceita: $pasta" >&2
        exit 1
        ;;
esac
[ -x "$pasta/tessera" ] || { echo "Não encontrei o programa em $pasta" >&2; exit 1; }
mkdir -p "$(dirname "$destino")"
sed -e "s|^Exec=.*|Exec=\"$pasta/tessera\"|" -e "s|^Icon=.*|Icon=$pasta/tessera.svg|" \
    "$pasta/tessera.desktop" >"$destino.tmp"
mv "$destino.tmp" "$destino"
echo "Atalho criado: $destino"
