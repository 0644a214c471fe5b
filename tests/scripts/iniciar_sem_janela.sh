#!/usr/bin/env bash
# The README's first command without a display, in a throwaway environment folder: the sample batch is sent by
# the command-line sender and gets nine accepted notes and three refused with the server's own messages; a second
# run reuses the running servers and sends a fresh batch; the stop command stops them.
#
#   iniciar_sem_janela.sh SOURCE_DIR BUILD_DIR ADDRESS
set -euo pipefail
raiz="$1"
export TESSERA_BUILD_DIR="$2"
export TESSERA_HOMOLOGACAO_ENDERECO="$3"
export TESSERA_SEM_ATALHO=1
temporaria="$(mktemp -d)"
chmod 755 "$temporaria"
export TESSERA_HOMOLOGACAO_DIR="$temporaria/ambiente"
# The municipal server stops by itself if this script dies.
export TESSERA_VIGIAR_PID=$$
trap '"$raiz/tools/parar.sh" --apagar >/dev/null 2>&1 || true; rm -rf "$temporaria"' EXIT
unset DISPLAY WAYLAND_DISPLAY

falhar() {
    echo "FALHOU: $*" >&2
    echo "--- saída ---" >&2
    cat "$temporaria/saida" >&2
    exit 1
}
espera() { grep -qF -- "$1" "$temporaria/saida" || falhar "esperava \"$1\""; }

"$raiz/tools/iniciar.sh" --sem-compilar >"$temporaria/saida" 2>&1 || falhar "iniciar.sh terminou com $?"
espera "Servidor municipal iniciado em $TESSERA_HOMOLOGACAO_ENDERECO:5544."
espera "Não há tela gráfica nesta sessão. Para abrir a janela sem tela, use:"
espera "xvfb-run -a $TESSERA_HOMOLOGACAO_DIR/abrir-tessera.sh"
espera "linha 1: aceita nº 1 OK! NFS-e Nº 1 GERADA COM SUCESSO."
espera "linha 8: não aceita ERRO! O RPS Nº 1 SÉRIE 1 JÁ FOI CONVERTIDO NA NFS-e Nº 1, EMITIDA EM"
espera "linha 9: não aceita ERRO! COMPETÊNCIA INVÁLIDA: 189912."
espera "linha 10: não aceita ERRO! NFS-e Nº 900000 NÃO ENCONTRADA PARA A EMPRESA."
espera "linha 12: aceita nº 9 OK! NFS-e Nº 9 GERADA COM SUCESSO."
[ "$(grep -c ': aceita nº' "$temporaria/saida")" = 9 ] || falhar "esperava 9 notas aceitas"
senha="$(sed -n 's/^  Senha: *//p' "$temporaria/saida")"
[[ "$senha" =~ ^[A-Za-z0-9]{10}$ ]] || falhar "a senha do usuário não foi mostrada"
ini="$TESSERA_HOMOLOGACAO_DIR/configuracao/tessera/tessera.ini"
[ "$(stat -c %a "$ini")" = 600 ] || falhar "o arquivo de configurações não é só do dono"
# The notes above went over TLS, verified against the environment's authority; the server keeps durability.
grep -qx 'DbSslMode=verify-full' "$ini" || falhar "as configurações não pedem verify-full"
grep -q '^DbSslRootCert=.*/ac\.pem$' "$ini" || falhar "as configurações não apontam a autoridade do ambiente"
eval "$("$raiz/tools/ambiente-homologacao.sh" caminhos)"
! grep -q '^synchronous_commit = off' "$MUNICIPAL/dados/postgresql.conf" ||
    falhar "o servidor de homologação não grava as notas em disco antes de confirmar"
retornos=("$TESSERA_HOMOLOGACAO_DIR"/programa/Retornos/*.RET)
[ ${#retornos[@]} = 1 ] && [ -f "${retornos[0]}" ] || falhar "esperava um arquivo de retorno"

# Second run: the same servers, passwords and settings; a batch with new RPS numbers.
antes="$(cat "$ini")"
"$raiz/tools/iniciar.sh" --sem-compilar >"$temporaria/saida" 2>&1 || falhar "a segunda execução terminou com $?"
espera "Servidor municipal já em execução em $TESSERA_HOMOLOGACAO_ENDERECO:5544."
espera "Serviço central já em execução"
espera "  Senha:             $senha"
espera "linha 1: aceita nº 10 OK! NFS-e Nº 10 GERADA COM SUCESSO."
[ "$antes" = "$(cat "$ini")" ] || falhar "a segunda execução mudou as configurações"

"$raiz/tools/parar.sh" >"$temporaria/saida" 2>&1 || falhar "parar.sh terminou com $?"
espera "Serviço central parado."
espera "Servidor municipal parado."
echo "ok"
