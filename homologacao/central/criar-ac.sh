#!/usr/bin/env bash
# Creates a throwaway certificate authority for homologation and tests.
#
#   criar-ac.sh PASTA [NOME]
#
# Writes PASTA/ac.pem (the authority's certificate, to be trusted through ApiCaFile or InstallerCaFile) and
# PASTA/ac.key (its private key, owner-only). NOME is the authority's common name
# (default "Tessera AC de Homologacao"). An existing authority in PASTA is kept.
set -euo pipefail
umask 077

pasta="${1:?uso: criar-ac.sh PASTA [NOME]}"
nome="${2:-Tessera AC de Homologacao}"
mkdir -p "$pasta"
if [ -s "$pasta/ac.pem" ] && [ -s "$pasta/ac.key" ]; then
    exit 0
fi

openssl req -x509 -new -nodes -sha256 -days 3650 \
    -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$pasta/ac.key" -out "$pasta/ac.pem" \
    -subj "/O=Tessera Homologacao/CN=$nome" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
chmod 644 "$pasta/ac.pem"
echo "Autoridade criada: $pasta/ac.pem"
