#!/usr/bin/env bash
# Issues a code-signing certificate for an installer publisher from a throwaway authority made by criar-ac.sh.
#
#   criar-certificado-editor.sh PASTA_AC PASTA_SAIDA EDITOR [USO]
#
# Writes PASTA_SAIDA/editor.pem and PASTA_SAIDA/editor.key (owner-only). EDITOR becomes both the common name and
# the organisation of the subject: the value of the InstallerPublisher setting that accepts it. USO is the
# extended key usage (default codeSigning; tests pass another one to make a certificate that must be refused).
set -euo pipefail
umask 077

ac="${1:?uso: criar-certificado-editor.sh PASTA_AC PASTA_SAIDA EDITOR [USO]}"
saida="${2:?uso: criar-certificado-editor.sh PASTA_AC PASTA_SAIDA EDITOR [USO]}"
editor="${3:?uso: criar-certificado-editor.sh PASTA_AC PASTA_SAIDA EDITOR [USO]}"
uso="${4:-codeSigning}"
[ -s "$ac/ac.pem" ] && [ -s "$ac/ac.key" ] || { echo "autoridade não encontrada em $ac (use criar-ac.sh)" >&2; exit 1; }
mkdir -p "$saida"

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
cat >"$trabalho/ext.cnf" <<CNF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=$uso
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
# The subject is written through a config file so that any text, slashes included, stays one value.
cat >"$trabalho/req.cnf" <<CNF
[req]
distinguished_name=dn
prompt=no
utf8=yes
string_mask=utf8only
[dn]
O=$editor
CN=$editor
CNF

openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -config "$trabalho/req.cnf" \
    -keyout "$saida/editor.key" -out "$trabalho/editor.csr" 2>/dev/null
openssl x509 -req -sha256 -days 825 -in "$trabalho/editor.csr" \
    -CA "$ac/ac.pem" -CAkey "$ac/ac.key" -set_serial "0x$(openssl rand -hex 16)" \
    -extfile "$trabalho/ext.cnf" -out "$saida/editor.pem" 2>/dev/null
chmod 644 "$saida/editor.pem"
echo "Certificado de editor criado: $saida/editor.pem ($editor, $uso)"
