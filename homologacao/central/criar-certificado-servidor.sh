#!/usr/bin/env bash
# Issues a TLS server certificate from a throwaway authority made by criar-ac.sh.
#
#   criar-certificado-servidor.sh PASTA_AC PASTA_SAIDA [NOME...]
#
# Writes PASTA_SAIDA/servidor.pem (certificate followed by the authority's) and PASTA_SAIDA/servidor.key
# (owner-only). The certificate names every NOME given (host names or IP addresses); without any, it names
# api-homologacao.localhost, localhost, 127.0.0.1 and ::1.
set -euo pipefail
umask 077

ac="${1:?uso: criar-certificado-servidor.sh PASTA_AC PASTA_SAIDA [NOME...]}"
saida="${2:?uso: criar-certificado-servidor.sh PASTA_AC PASTA_SAIDA [NOME...]}"
shift 2
nomes=("$@")
if [ ${#nomes[@]} -eq 0 ]; then
    nomes=(api-homologacao.localhost localhost 127.0.0.1 ::1)
fi
[ -s "$ac/ac.pem" ] && [ -s "$ac/ac.key" ] || { echo "autoridade não encontrada em $ac (use criar-ac.sh)" >&2; exit 1; }
mkdir -p "$saida"

san=""
for n in "${nomes[@]}"; do
    if [[ "$n" =~ ^[0-9.]+$ || "$n" == *:* ]]; then
        san+="${san:+,}IP:$n"
    else
        san+="${san:+,}DNS:$n"
    fi
done

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
cat >"$trabalho/ext.cnf" <<CNF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF

openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$saida/servidor.key" -out "$trabalho/servidor.csr" -subj "/O=Tessera Homologacao/CN=${nomes[0]}" 2>/dev/null
openssl x509 -req -sha256 -days 825 -in "$trabalho/servidor.csr" \
    -CA "$ac/ac.pem" -CAkey "$ac/ac.key" -set_serial "0x$(openssl rand -hex 16)" \
    -extfile "$trabalho/ext.cnf" -out "$trabalho/servidor.crt" 2>/dev/null
cat "$trabalho/servidor.crt" "$ac/ac.pem" >"$saida/servidor.pem"
chmod 644 "$saida/servidor.pem"
echo "Certificado do servidor criado: $saida/servidor.pem ($san)"
