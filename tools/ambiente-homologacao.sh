#!/usr/bin/env bash
# The local homologation environment: the reference municipal server (code 9999, database lume_homologacao)
# and the reference central service, a settings file for the program that points at them, and a sample batch.
#
#   ambiente-homologacao.sh iniciar BUILD   starts what is not running (BUILD: a build folder with
#                                           tessera-central and tessera-gerar-exemplos), reusing the data,
#                                           certificates and credentials already there
#   ambiente-homologacao.sh parar           stops both servers (data kept)
#   ambiente-homologacao.sh apagar          stops both servers and removes the whole environment
#   ambiente-homologacao.sh caminhos        prints the folders and files of the environment (shell variables)
#   ambiente-homologacao.sh anunciar-versao VERSAO [--demonstracao | INSTALADOR]
#                                           makes the central service announce another version (1.0.0.2, or its
#                                           digits 1002 with one digit per number), with the real installer of
#                                           this tree built at that version by empacotamento/publicar-versao.sh (the
#                                           first time a release build of some minutes), or the demonstration
#                                           installer (it installs nothing: it writes a line to
#                                           atualizacao-demonstracao.log beside the program), or INSTALADOR (a
#                                           file that carries the line TESSERA-VERSAO=<versão>), signed by the
#                                           environment's publisher; the next start announces the build's own
#                                           version again
#
# Environment (optional):
#   TESSERA_HOMOLOGACAO_DIR       folder of the environment (default ~/tessera-homologacao)
#   TESSERA_HOMOLOGACAO_ENDERECO  loopback address of the municipal server (default 127.0.0.2, where no
#                                 distribution PostgreSQL listens; the program tries ports 5432 and 5433
#                                 there first and finds it on 5544)
#
# Layout of the folder:
#   programa/                 the installed program (with Retornos/ beside it)
#   configuracao/             configuration folder of the program (XDG_CONFIG_HOME): tessera/tessera.ini
#   lote-demonstracao.txt     the sample batch, rewritten on every start with RPS numbers not used yet
#   abrir-tessera.sh          opens the program with this configuration
#   servidores/central/       certificates (ac/ is the authority of both servers), token, data, log and
#                             process id of the central service
#   servidores/municipal-tls/ the municipal server's TLS certificate, for the address it listens on
#   servidores/municipal/     the PostgreSQL cluster (as root: a link to a folder that the postgres user
#                             can reach, under /var/lib/tessera-homologacao)
set -euo pipefail

RAIZ="$(cd "$(dirname "$0")/.." && pwd)"
MUNICIPAL_SCRIPTS="$RAIZ/homologacao/municipal"
CENTRAL_SCRIPTS="$RAIZ/homologacao/central"
# Where the PostgreSQL programs are (PG_BIN) and how they run as the cluster's owner (como_dono): as the
# municipal server's own scripts do.
# shellcheck source=homologacao/municipal/comum.sh
source "$MUNICIPAL_SCRIPTS/comum.sh"

falhar() {
    echo "ambiente-homologacao: $*" >&2
    exit 1
}

BASE="${TESSERA_HOMOLOGACAO_DIR:-$HOME/tessera-homologacao}"
ENDERECO="${TESSERA_HOMOLOGACAO_ENDERECO:-127.0.0.2}"
PORTA_MUNICIPAL=5544
PROGRAMA="$BASE/programa"
CONFIG="$BASE/configuracao"
INI="$CONFIG/tessera/tessera.ini"
LOTE="$BASE/lote-demonstracao.txt"
ABRIR="$BASE/abrir-tessera.sh"
SERVIDORES="$BASE/servidores"
CENTRAL="$SERVIDORES/central"
EDITOR="Tessera Homologacao"
# The municipal cluster. As root its programs run as the postgres user, who cannot enter /root: the cluster
# then lives under /var/lib, in a folder of its own for each environment folder.
if [ "$(id -u)" -eq 0 ]; then
    MUNICIPAL="/var/lib/tessera-homologacao/$(printf '%s' "$BASE" | md5sum | cut -c1-12)/municipal"
else
    MUNICIPAL="$SERVIDORES/municipal"
fi

municipal_ativo() {
    [ -f "$MUNICIPAL/dados/postmaster.pid" ] &&
        como_dono "$PG_BIN/pg_ctl" -D "$MUNICIPAL/dados" status >/dev/null 2>&1
}

# Runs SQL as the cluster's administrator through its unix socket (the server must be running).
sql_admin() {
    como_dono "$PG_BIN/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$MUNICIPAL" \
        -p "$PORTA_MUNICIPAL" -U postgres -d lume_homologacao "$@"
}

# The process id of the running central service of this environment, or nothing.
central_pid() {
    [ -f "$CENTRAL/central.pid" ] || return 0
    local pid
    pid="$(cat "$CENTRAL/central.pid")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 0
    # Only a process that runs this environment's own copy of the service counts (a reused id does not).
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$CENTRAL/tessera-central" ]; then echo "$pid"; fi
}

# Sets a key of the [General] section of the settings file, keeping every other line.
definir() {
    local chave="$1" valor="$2" tmp
    # QSettings reads a value with a comma as a list: such values go between quotes.
    if [[ ! "$valor" =~ ^[A-Za-z0-9._:/@+-]*$ ]]; then
        local esc="${valor//\\/\\\\}"
        esc="${esc//\"/\\\"}"
        valor="\"$esc\""
    fi
    tmp="$(mktemp "$INI.XXXXXX")"
    # Through the environment: awk -v would read backslashes as escapes, and a command line is visible to all.
    CHAVE="$chave" VALOR="$valor" awk '
        BEGIN { chave = ENVIRON["CHAVE"]; valor = ENVIRON["VALOR"]; feito = 0; secao = "" }
        /^\[/ {
            if (secao == "[General]" && !feito) { print chave "=" valor; feito = 1 }
            secao = $0
        }
        secao == "[General]" && index($0, chave "=") == 1 { if (!feito) print chave "=" valor; feito = 1; next }
        { print }
        END {
            if (!feito) {
                if (secao != "[General]") print "[General]"
                print chave "=" valor
            }
        }' "$INI" >"$tmp"
    chmod 600 "$tmp"
    mv "$tmp" "$INI"
}

# The text as one word of a sh script: between single quotes, each of its own quotes written '\''.
citar() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

aleatorio_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

iniciar() {
    local build="${1:?uso: ambiente-homologacao.sh iniciar BUILD}"
    build="$(cd "$build" && pwd)"
    local bin_central="$build/homologacao/central/tessera-central"
    local gerador="$build/tools/tessera-gerar-exemplos"
    [ -x "$bin_central" ] || falhar "não encontrei $bin_central (compile o projeto antes)."
    [ -x "$gerador" ] || falhar "não encontrei $gerador (compile o projeto antes)."
    [[ "$ENDERECO" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
        falhar "o endereço do servidor municipal deve ser de loopback (127.x.x.x): $ENDERECO"

    mkdir -p "$BASE" "$SERVIDORES" "$CENTRAL" "$CONFIG/tessera" "$PROGRAMA"
    chmod 700 "$CONFIG" "$CENTRAL"

    # --- Municipal server -------------------------------------------------------------------------------
    if [ "$(id -u)" -eq 0 ]; then
        mkdir -p "$(dirname "$MUNICIPAL")"
        chmod 755 "$(dirname "$(dirname "$MUNICIPAL")")" "$(dirname "$MUNICIPAL")"
        ln -sfn "$MUNICIPAL" "$SERVIDORES/municipal"
    fi
    # One throwaway authority issues the certificates of both servers; the program trusts it through
    # DbSslRootCert and ApiCaFile.
    "$CENTRAL_SCRIPTS/criar-ac.sh" "$CENTRAL/ac" >/dev/null
    # The municipal server's certificate names the address the program connects to (HomologationHost).
    local tls_municipal="$SERVIDORES/municipal-tls" reiniciar=0
    if [ ! -s "$tls_municipal/servidor.pem" ] ||
        ! openssl x509 -in "$tls_municipal/servidor.pem" -noout -checkip "$ENDERECO" 2>/dev/null |
        grep -q ' does match'; then
        "$CENTRAL_SCRIPTS/criar-certificado-servidor.sh" "$CENTRAL/ac" "$tls_municipal" "$ENDERECO" localhost \
            >/dev/null
        reiniciar=1
    fi
    if [ ! -d "$MUNICIPAL/dados" ]; then
        echo "Criando o servidor municipal de homologação (PostgreSQL)..."
        rm -rf "$MUNICIPAL"
        mkdir -p "$MUNICIPAL"
        DbUserName=nfse "$MUNICIPAL_SCRIPTS/criar.sh" "$MUNICIPAL" >/dev/null ||
            falhar "não foi possível criar o servidor municipal em $MUNICIPAL."
    fi
    [ -f "$MUNICIPAL/credenciais" ] ||
        falhar "o servidor municipal em $MUNICIPAL está incompleto; apague o ambiente (./tools/parar.sh --apagar)."
    # Notes reported accepted must survive a crash of the server: an environment made when commits did not
    # wait for the disk gets its durability back.
    if como_dono grep -q '^synchronous_commit = off' "$MUNICIPAL/dados/postgresql.conf"; then
        como_dono sed -i 's/^synchronous_commit = off/synchronous_commit = on/' \
            "$MUNICIPAL/dados/postgresql.conf"
        reiniciar=1
    fi
    if municipal_ativo && [ "$reiniciar" = 0 ] && [ "$(sql_admin -c 'SHOW ssl')" = on ]; then
        echo "Servidor municipal já em execução em $ENDERECO:$PORTA_MUNICIPAL."
    else
        TESSERA_TLS_CERTIFICADO="$tls_municipal/servidor.pem" TESSERA_TLS_CHAVE="$tls_municipal/servidor.key" \
            "$MUNICIPAL_SCRIPTS/iniciar.sh" "$MUNICIPAL" "$ENDERECO" "$PORTA_MUNICIPAL" ||
            falhar "o servidor municipal não iniciou em $ENDERECO:$PORTA_MUNICIPAL (a porta está livre?)."
        echo "Servidor municipal iniciado em $ENDERECO:$PORTA_MUNICIPAL."
    fi

    # --- Central service -------------------------------------------------------------------------------
    [ -s "$CENTRAL/servidor/servidor.pem" ] ||
        "$CENTRAL_SCRIPTS/criar-certificado-servidor.sh" "$CENTRAL/ac" "$CENTRAL/servidor" >/dev/null
    [ -s "$CENTRAL/editor/editor.pem" ] ||
        "$CENTRAL_SCRIPTS/criar-certificado-editor.sh" "$CENTRAL/ac" "$CENTRAL/editor" "$EDITOR" >/dev/null
    if [ ! -s "$CENTRAL/token" ]; then
        (umask 077 && aleatorio_hex 32 >"$CENTRAL/token")
    fi
    # The central service announces the version of this build: its four numbers as digits (1.0.0.1 -> 1001).
    local versao
    versao="$(sed -n 's/^project(tessera VERSION \([0-9.]*\).*/\1/p' "$RAIZ/CMakeLists.txt")"
    [ -n "$versao" ] || falhar "não encontrei a versão do projeto em CMakeLists.txt."
    mkdir -p "$CENTRAL/dados/versoes" "$CENTRAL/dados/instaladores"
    printf '{"VersaoNfse": "%s", "ID": 1}\n' "${versao//./}" >"$CENTRAL/dados/versoes/padrao.json"

    local pid porta
    pid="$(central_pid)"
    if [ -n "$pid" ] && [ -s "$CENTRAL/porta" ]; then
        porta="$(cat "$CENTRAL/porta")"
        echo "Serviço central já em execução em 127.0.0.1:$porta."
    else
        install -m 755 "$bin_central" "$CENTRAL/tessera-central"
        rm -f "$CENTRAL/porta" "$CENTRAL/central.saida"
        setsid "$CENTRAL/tessera-central" --certificado "$CENTRAL/servidor/servidor.pem" \
            --chave "$CENTRAL/servidor/servidor.key" --dados "$CENTRAL/dados" --token-arquivo "$CENTRAL/token" \
            --endereco 127.0.0.1 --porta 0 --registro "$CENTRAL/requisicoes.log" \
            </dev/null >"$CENTRAL/central.saida" 2>>"$CENTRAL/central.log" &
        pid=$!
        echo "$pid" >"$CENTRAL/central.pid"
        for _ in $(seq 1 100); do
            porta="$(sed -n 's/^porta=\([0-9]*\).*/\1/p' "$CENTRAL/central.saida" 2>/dev/null)"
            [ -n "$porta" ] && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$porta" ] || { tail -n 5 "$CENTRAL/central.log" >&2; falhar "o serviço central não iniciou."; }
        echo "$porta" >"$CENTRAL/porta"
        echo "Serviço central iniciado em 127.0.0.1:$porta (versão atual anunciada: ${versao//./})."
    fi

    # --- Settings of the program -----------------------------------------------------------------------
    (umask 077 && touch "$INI")
    chmod 600 "$INI"
    local DbUserName DbPassword NoteSignatureConstant DemoUserPassword
    # shellcheck disable=SC1091
    source <(grep -E '^(DbUserName|DbPassword|NoteSignatureConstant|DemoUserPassword)=[A-Za-z0-9_]*$' \
        "$MUNICIPAL/credenciais")
    definir DbUserName "$DbUserName"
    definir DbPassword "$DbPassword"
    definir NoteSignatureConstant "$NoteSignatureConstant"
    definir HomologationHost "$ENDERECO"
    definir DbSslMode verify-full
    definir DbSslRootCert "$CENTRAL/ac/ac.pem"
    definir ApiHost "homologacao.localhost:$porta"
    definir ApiToken "$(cat "$CENTRAL/token")"
    definir ApiCaFile "$CENTRAL/ac/ac.pem"
    definir InstallerPublisher "$EDITOR"
    definir InstallerCaFile "$CENTRAL/ac/ac.pem"

    # --- Sample batch with RPS numbers the demonstration company has not used --------------------------
    local ultimo
    ultimo="$(sql_admin -c 'SELECT coalesce(max(nr_rps), 0) FROM web.nfse WHERE id_cadastrosmobiliarios = 501')"
    "$gerador" demonstracao "$LOTE" --rps "$ultimo" --data "$(date +%d/%m/%Y)"

    {
        echo '#!/bin/sh'
        echo '# Opens the program with the settings of the local homologation environment.'
        echo "XDG_CONFIG_HOME=$(citar "$CONFIG") exec $(citar "$PROGRAMA/tessera")" '"$@"'
    } >"$ABRIR"
    chmod 755 "$ABRIR"
}

parar() {
    local pid
    pid="$(central_pid)"
    if [ -n "$pid" ]; then
        kill "$pid"
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        echo "Serviço central parado."
    fi
    rm -f "$CENTRAL/central.pid"
    if [ -d "$MUNICIPAL/dados" ]; then
        if municipal_ativo; then
            "$MUNICIPAL_SCRIPTS/parar.sh" "$MUNICIPAL"
            echo "Servidor municipal parado."
        fi
    fi
}

anunciar_versao() {
    local versao="${1:-}" opcao="${2:-}" digitos
    local uso="uso: ambiente-homologacao.sh anunciar-versao VERSAO [--demonstracao | INSTALADOR]"
    if [[ "$versao" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        digitos="${versao//./}"
    elif [[ "$versao" =~ ^[0-9]{4}$ ]]; then
        digitos="$versao"
        versao="${versao:0:1}.${versao:1:1}.${versao:2:1}.${versao:3:1}"
    else
        falhar "$uso (VERSAO: 1.0.0.2, ou 1002)"
    fi
    [ -s "$CENTRAL/editor/editor.pem" ] || falhar "o ambiente não foi iniciado (./tools/iniciar.sh)."
    local trabalho instalador descricao
    trabalho="$(mktemp -d)"
    case "$opcao" in
        --demonstracao)
            instalador="$trabalho/instalador.sh"
            cat >"$instalador" <<FIM
#!/bin/sh
# Demonstration installer of the local homologation environment: it installs nothing.
: <<'VERSAO'
TESSERA-VERSAO=$versao
VERSAO
echo "\$(date '+%d/%m/%Y %H:%M:%S') instalador de demonstração da versão $digitos executado" \\
    >>"\$(dirname "\$0")/atualizacao-demonstracao.log"
FIM
            descricao="um instalador de demonstração"
            ;;
        "")
            echo "Gerando o instalador do Tessera $versao (empacotamento/publicar-versao.sh)..."
            # The environment's settings travel in the version as the publisher's.
            "$RAIZ/empacotamento/publicar-versao.sh" "$versao" "$trabalho/publicacao" --configuracao "$INI" \
                >"$trabalho/publicar.log" 2>&1 ||
                { tail -n 20 "$trabalho/publicar.log" >&2; falhar "não foi possível gerar o instalador da versão $versao."; }
            instalador="$trabalho/publicacao/Tessera_${digitos}_Install.exe"
            descricao="o instalador do Tessera $versao"
            ;;
        *)
            instalador="$opcao"
            [ -f "$instalador" ] || falhar "instalador não encontrado: $instalador"
            descricao="o instalador $instalador"
            ;;
    esac
    "$CENTRAL_SCRIPTS/assinar-instalador.sh" "$instalador" "$CENTRAL/editor/editor.pem" "$CENTRAL/editor/editor.key" \
        "$CENTRAL/dados/instaladores/2" >/dev/null
    rm -rf "$trabalho"
    printf '{"VersaoNfse": "%s", "ID": 2}\n' "$digitos" >"$CENTRAL/dados/versoes/padrao.json"
    echo "O serviço central anuncia agora a versão $digitos, com $descricao, assinado por \"$EDITOR\"."
    echo "O próximo envio oferece a atualização; ./tools/iniciar.sh volta a anunciar a versão compilada."
}

apagar() {
    parar
    if [ "$(id -u)" -eq 0 ]; then
        rm -rf "$(dirname "$MUNICIPAL")"
        rmdir /var/lib/tessera-homologacao 2>/dev/null || true
    fi
    rm -rf "$BASE"
    echo "Ambiente de homologação apagado: $BASE"
}

case "${1:-}" in
    iniciar) iniciar "${2:-}" ;;
    parar) parar ;;
    apagar) apagar ;;
    anunciar-versao) anunciar_versao "${2:-}" "${3:-}" ;;
    caminhos)
        printf 'BASE=%q\nPROGRAMA=%q\nCONFIG=%q\nINI=%q\nLOTE=%q\nABRIR=%q\nMUNICIPAL=%q\nCENTRAL=%q\nENDERECO=%q\nPORTA_MUNICIPAL=%q\n' \
            "$BASE" "$PROGRAMA" "$CONFIG" "$INI" "$LOTE" "$ABRIR" "$MUNICIPAL" "$CENTRAL" "$ENDERECO" \
            "$PORTA_MUNICIPAL"
        ;;
    *)
        sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
