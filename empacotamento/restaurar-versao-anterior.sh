#!/bin/sh
# Goes back to the version that was in use before the last update (the link anterior), and keeps the newer one
# as the previous: running it again goes forward again. One rename switches the programs.
set -eu
pasta="$(cd "$(dirname "$0")" && pwd -P)"
if [ "$(basename "$(dirname "$pasta")")" = versoes ]; then pasta="$(dirname "$(dirname "$pasta")")"; fi
cd "$pasta"
anterior="$(readlink anterior 2>/dev/null || true)"
atual="$(readlink atual 2>/dev/null || true)"
if [ -z "$anterior" ] || [ ! -x "$anterior/tessera" ]; then
    echo "Não há versão anterior guardada em $pasta." >&2
    exit 1
fi
trocar() { rm -f "$2.novo"; ln -s "$1" "$2.novo"; mv -f -T "$2.novo" "$2"; }
trocar "$anterior" atual
trocar "$atual" anterior
versao="$("$pasta/tessera-validar" --versao 2>/dev/null | sed "s/^Tessera //")"
versao="${versao:-${anterior#versoes/}}"
printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "Versão anterior restaurada: $versao." >>atualizacao.log || true
echo "Versão anterior restaurada: $versao. Para voltar: $pasta/restaurar-versao-anterior.sh"
