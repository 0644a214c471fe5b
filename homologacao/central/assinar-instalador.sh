#!/usr/bin/env bash
# Signs an installer for the client's self-update.
#
#   assinar-instalador.sh INSTALADOR CERTIFICADO CHAVE SAIDA [CADEIA]
#
# Format of the signed file, in this order:
#   1. the installer itself (the payload), unchanged;
#   2. a detached CMS (PKCS#7) SignedData over exactly the payload bytes, in DER, carrying the signer's
#      certificate (and CADEIA's certificates, when given: intermediate authorities);
#   3. a 24-byte trailer: the length of part 2 as an 8-byte little-endian unsigned number, then the 16 ASCII
#      bytes "TESSERA-ASSINADO".
# The client accepts the file when the signature verifies over the payload, the signer's certificate chains to a
# trusted root, allows code signing and names the expected publisher; it then writes and starts the payload.
set -euo pipefail
umask 077

uso="uso: assinar-instalador.sh INSTALADOR CERTIFICADO CHAVE SAIDA [CADEIA]"
entrada="${1:?$uso}"
certificado="${2:?$uso}"
chave="${3:?$uso}"
saida="${4:?$uso}"
cadeia="${5:-}"

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT

extra=()
if [ -n "$cadeia" ]; then extra=(-certfile "$cadeia"); fi
openssl cms -sign -binary -md sha256 -in "$entrada" -signer "$certificado" -inkey "$chave" \
    "${extra[@]}" -outform DER -out "$trabalho/assinatura.der"

tamanho=$(stat -c %s "$trabalho/assinatura.der")
{
    cat "$entrada" "$trabalho/assinatura.der"
    for i in 0 1 2 3 4 5 6 7; do
        printf "\\$(printf '%03o' $(((tamanho >> (8 * i)) & 255)))"
    done
    printf 'TESSERA-ASSINADO'
} >"$saida.tmp"
mv "$saida.tmp" "$saida"
chmod 644 "$saida"
echo "Instalador assinado: $saida"
