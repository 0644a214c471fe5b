#!/bin/sh
# Goes back to the version that was in use before the last update (the link anterior), and keeps the newer one
# as the previous: running it again goes forward again. One rename switches the programs; the folder's lock
# keeps its programs and any installer out meanwhile.
set -eu
. "$(dirname "$(readlink -f "$0")")/instalacao/comum.sh"
pasta="$(pasta_do_programa "$0")"
ocupada() { echo "Feche o Tessera antes de voltar à versão anterior (em uso: $1). A versão não foi trocada." >&2; }
travar_ou_sair "$pasta" "${TESSERA_ESPERA_MAXIMA:-10}"
cd "$pasta"
anterior="$(readlink anterior 2>/dev/null || true)"
atual="$(readlink atual 2>/dev/null || true)"
if [ -z "$anterior" ] || [ ! -x "$anterior/tessera" ]; then
    echo "Não há versão anterior guardada em $pasta." >&2
    exit 1
fi
trocar_ligacao "$anterior" atual
trocar_ligacao "$atual" anterior
versao="$(versao_de "$pasta")"
versao="${versao:-${anterior#versoes/}}"
registrar "$pasta" "Versão anterior restaurada: $versao."
echo "Versão anterior restaurada: $versao. Para voltar: $pasta/restaurar-versao-anterior.sh"
