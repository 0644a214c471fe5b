#!/bin/sh
# Installs or updates Tessera from the unpacked installer (run by the installer file itself as
# "sh programa/instalacao/instalar.sh", in the folder where it unpacked: VERSAO and programa/ lie there).
#
# The program folder (~/Tessera unless --pasta says otherwise) is described in comum.sh; Retornos/, the
# downloaded installers and atualizacao.log are the user's files, never touched by an update.
#
# It installs only into an empty or new folder, or into a folder of ours (comum.sh: pasta_nossa); anything else
# is refused before a byte is written. An update (the installer lies in a program folder of ours, where the
# self-update writes it, or --pasta names one) takes the folder's lock, waiting for the programs of the folder
# to end, copies the new version beside the old, checks it and only then switches: killed at any moment, with a
# full disk or a failed check, the old version stays whole. It never asks anything: it may run with no terminal
# and no display.
set -eu
umask 022

versao="$(cat VERSAO)"
origem="$(pwd)/programa"
. "$origem/instalacao/comum.sh"
# The version names a folder: four numbers with dots and nothing else.
if ! printf '%s\n' "$versao" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+'; then
    echo "Este instalador está danificado: a versão que ele traz não tem a forma 1.0.0.2. Nada foi alterado." >&2
    exit 1
fi
# Files of the version reached from the top of the program folder through atual/.
ligacoes="$(arquivos_ligados "$origem")"

# The installer file as the user started it (MS_BUNDLE: the path the installer was run by).
case "${MS_BUNDLE:-}" in
    "") instalador="o instalador" ;;
    /*) instalador="$MS_BUNDLE" ;;
    *) instalador="${USER_PWD:-$PWD}/$MS_BUNDLE" ;;
esac

pasta=""
atalho=1
while [ $# -gt 0 ]; do
    case "$1" in
        --pasta)
            [ $# -ge 2 ] || { echo "Informe a pasta depois de --pasta." >&2; exit 2; }
            pasta="$2"
            shift 2
            ;;
        --pasta=*) pasta="${1#--pasta=}"; shift ;;
        --sem-atalho) atalho=0; shift ;;
        -h | --ajuda)
            echo "Uso: sh INSTALADOR [-- [--pasta PASTA] [--sem-atalho]]"
            echo "Instala o Tessera $versao em PASTA (sem --pasta, em ~/Tessera), ou atualiza a instalação"
            echo "que já estiver lá. Para remover: PASTA/remover.sh"
            exit 0
            ;;
        *) echo "Opção desconhecida: $1 (veja --ajuda)" >&2; exit 2 ;;
    esac
done

# Where the installer file lies: a program folder of ours there means an update of that folder.
case "${ARCHIVE_DIR:-.}" in
    /*) pasta_instalador="$ARCHIVE_DIR" ;;
    *) pasta_instalador="${USER_PWD:-$PWD}/${ARCHIVE_DIR:-.}" ;;
esac
if [ -z "$pasta" ]; then
    if pasta_nossa "$pasta_instalador"; then
        pasta="$pasta_instalador"
    elif [ -n "${HOME:-}" ]; then
        pasta="$HOME/Tessera"
    else
        echo "A variável HOME não está definida: diga onde instalar, por exemplo: sh $instalador -- --pasta /caminho/Tessera" >&2
        exit 2
    fi
fi
case "$pasta" in /*) ;; *) pasta="${USER_PWD:-$PWD}/$pasta" ;; esac

# Run by the administrator (sudo) on a folder of another user, it would leave files that user cannot change.
if [ "$(id -u)" = 0 ]; then
    existente="$pasta"
    while [ ! -e "$existente" ]; do existente="$(dirname "$existente")"; done
    if [ "$(stat -c %u "$existente")" != 0 ]; then
        echo "Não rode o instalador como administrador (sudo) para a pasta de outro usuário ($pasta): rode-o como o dono dela, sem sudo. Nada foi alterado." >&2
        exit 1
    fi
fi

# Only an empty or new folder, or one of ours: never a folder with the user's own files.
if [ -e "$pasta" ] || [ -L "$pasta" ]; then
    if [ ! -d "$pasta" ]; then
        echo "$pasta não é uma pasta. Nada foi alterado. Escolha outra pasta: sh $instalador -- --pasta PASTA" >&2
        exit 1
    fi
    if ! pasta_nossa "$pasta" && [ -n "$(ls -A "$pasta")" ]; then
        echo "A pasta $pasta já tem arquivos que não são do Tessera; nada foi alterado. Instale numa pasta vazia ou nova, por exemplo: sh $instalador -- --pasta \"$pasta/Tessera\"" >&2
        exit 1
    fi
fi
if ! mkdir -p "$pasta" 2>/dev/null || [ ! -w "$pasta" ]; then
    echo "Sem permissão para escrever em $pasta. Nada foi alterado. Escolha uma pasta sua: sh $instalador -- --pasta PASTA" >&2
    exit 1
fi
pasta="$(cd "$pasta" && pwd -P)"

anotar() {
    echo "$*"
    registrar "$pasta" "$*"
}
falhar() {
    anotar "FALHA: $* A versão em uso não foi alterada."
    exit 1
}
# Points where the tests stop the installer with SIGKILL, to show that every one leaves a working version.
ponto() {
    if [ "${TESSERA_INSTALADOR_PARAR_EM:-}" = "$1" ]; then kill -KILL $$; fi
}
# What the installer writes at the top of the folder goes into its mark first: removal deletes only that.
escrito=""
escrever_marca() {
    { echo "$MARCA"; echo "$TRAVA"; printf '%s\n' $escrito; } | sort -u >"$MARCA.novo"
    mv -f "$MARCA.novo" "$MARCA"
}
anotar_escrito() {
    escrito="$escrito $*"
    escrever_marca
}

# The folder's lock: the programs of the folder end first (a send in progress finishes), and no other installer,
# removal or restore runs here at the same time.
aguardando() {
    anotar "Aguardando o fim dos programas do Tessera abertos nesta pasta: ${1:-(processos de outro usuário)}"
}
limite="${TESSERA_ESPERA_MAXIMA:-900}"
ocupada() {
    falhar "programas do Tessera continuam abertos nesta pasta depois de $limite s (em uso: $1). Feche-os (um envio em andamento termina sozinho) e rode o instalador de novo: $instalador"
}
travar_ou_sair "$pasta" "$limite"
cd "$pasta"

# Unpacked copies of installers killed before they could clean up: the user's own, two hours old (this one's
# folder stays).
desempacotado="$(cd "$origem/.." && pwd -P)"
for sobra in "$(dirname "$desempacotado")"/tessera-instalador.*; do
    if [ -d "$sobra" ] && [ -O "$sobra" ] && [ "$sobra" != "$desempacotado" ] &&
        [ -n "$(find "$sobra" -maxdepth 0 -mmin +120 2>/dev/null)" ]; then
        rm -rf "$sobra"
    fi
done

# What the mark already lists (an earlier run of the installer; an installation from before the mark, whose
# installer made Retornos/), and what this run will write.
if [ -f "$MARCA" ]; then escrito="$(cat "$MARCA")"; fi
if instalacao_sem_marca "$pasta" && [ -d Retornos ]; then escrito="$escrito Retornos"; fi
nova_instalacao=0
if [ ! -e atual ] && [ ! -L atual ]; then nova_instalacao=1; fi
[ -d Retornos ] || { anotar_escrito Retornos; mkdir Retornos; }
anotar_escrito versoes atual anterior atualizacao.log $ligacoes
mkdir -p versoes

# A folder installed from a build (the programs as plain files at the top): its programs become the previous
# version, kept under versoes/, before the first switch.
if [ ! -L atual ] && [ -f tessera ] && [ ! -L tessera ]; then
    antiga="$(versao_de "$pasta")"
    antiga="${antiga:-anterior}"
    if [ ! -d "versoes/$antiga" ]; then
        copia="$(mktemp -d "versoes/.$antiga.copia.XXXXXX")"
        for f in $ligacoes; do
            if [ -e "$f" ] && [ ! -L "$f" ]; then cp -p "$f" "$copia/"; fi
        done
        mv -T "$copia" "versoes/$antiga"
    fi
    [ -L anterior ] || trocar_ligacao "versoes/$antiga" anterior
fi

# The whole version is checked before the switch: its tessera-validar states this installer's version, and its
# window starts (offscreen) and stays up, which needs Qt's plugins and every library.
conferir_versao() {
    obtida="$(versao_de "$1")"
    [ "$obtida" = "$versao" ]
}
conferir_janela() {
    situacao_janela=0
    # Qt's runtime folder of its own (without one, Qt would leave runtime-USER in TMPDIR), removed afterwards.
    execucao="$(mktemp -d "$pasta/versoes/.conferencia.XXXXXX")"
    env "TESSERA_INSTALADOR_CONFERINDO=1" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$execucao" \
        timeout "${TESSERA_CONFERENCIA_JANELA:-4}" "$1/tessera" </dev/null >/dev/null 2>&1 9>&- || situacao_janela=$?
    rm -rf "$execucao"
    [ "$situacao_janela" = 124 ]
}

em_uso="$(readlink atual 2>/dev/null || true)"
if [ -n "$em_uso" ] && conferir_versao "$em_uso"; then
    anotar "O Tessera $versao já está instalado em $pasta."
else
    if [ -n "$em_uso" ]; then
        anotar "Atualizando o Tessera em $pasta de $(versao_de "$em_uso" || true) para $versao."
    else
        anotar "Instalando o Tessera $versao em $pasta."
    fi
    ponto antes-da-copia
    # The new version is copied beside the old one under a name of its own, checked, and only then named.
    temporaria="$(mktemp -d "versoes/.$versao.novo.XXXXXX")"
    if ! erro="$(LC_ALL=C cp -a "$origem/." "$temporaria/" 2>&1)"; then
        rm -rf "$temporaria"
        case "$erro" in
            *"No space left"* | *"Disk quota"*)
                falhar "não há espaço em disco para a nova versão em $pasta/versoes. Libere espaço em disco e rode o instalador de novo." ;;
            *"Permission denied"* | *"Read-only"* | *"Operation not permitted"*)
                falhar "sem permissão para escrever em $pasta/versoes. Confira o dono e as permissões da pasta e rode o instalador de novo." ;;
            *)
                falhar "não foi possível copiar a nova versão para $pasta/versoes. Libere espaço em disco, confira as permissões da pasta e rode o instalador de novo." ;;
        esac
    fi
    ponto depois-da-copia
    if ! conferir_versao "$temporaria"; then
        rm -rf "$temporaria"
        falhar "a nova versão não se apresentou como $versao (tessera-validar --versao respondeu \"$obtida\")."
    fi
    if ! conferir_janela "$temporaria"; then
        rm -rf "$temporaria"
        falhar "a janela da nova versão $versao não abriu (faltam bibliotecas ou plugins do Qt?)."
    fi
    # The folder of the new version; never the one in use (reinstalling a version whose check failed).
    nova="versoes/$versao"
    if [ "$nova" = "$em_uso" ]; then nova="versoes/$versao-$(date +%s)"; fi
    # A leftover of that name (an older copy, or the previous version being installed again) goes first.
    rm -rf "$nova"
    mv -T "$temporaria" "$nova"
    # The version in use becomes the previous one first: killed between the two renames, both links name a
    # whole version.
    if [ -n "$em_uso" ]; then trocar_ligacao "$em_uso" anterior; fi
    ponto antes-da-troca
    trocar_ligacao "$nova" atual
    ponto depois-da-troca
    anotar "Versão $versao instalada e conferida."
fi

# The programs at the top of the folder: links into atual/, the same for every version.
for f in $ligacoes; do
    if [ ! -L "$f" ] || [ "$(readlink "$f")" != "atual/$f" ]; then
        trocar_ligacao "atual/$f" "$f"
    fi
done
ponto depois-das-ligacoes

# Only the version in use and the previous one stay (no other run works here: this one holds the lock).
manter_atual="$(readlink atual)"
manter_anterior="$(readlink anterior 2>/dev/null || true)"
for v in versoes/* versoes/.[!.]*; do
    [ -e "$v" ] || continue
    [ "$v" = "$manter_atual" ] || [ "$v" = "$manter_anterior" ] || rm -rf "$v"
done
# Of the downloaded installers, the one of this version and one earlier stay.
ls -t Tessera_*_Install.exe 2>/dev/null | grep -vx "Tessera_$(printf '%s' "$versao" | tr -d .)_Install.exe" |
    tail -n +2 | while IFS= read -r antigo; do rm -f "./$antigo"; done

# The menu entry: on a new installation unless --sem-atalho; on an update only when the entry is this folder's
# (an entry of another installation stays that one's).
entrada="${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}/applications/tessera.desktop"
no_menu=0
if [ "$atalho" = 1 ]; then
    if [ "$nova_instalacao" = 1 ] || grep -qF "Exec=\"$pasta/tessera\"" "$entrada" 2>/dev/null; then
        if ./instalar-atalho.sh >/dev/null 2>&1 9>&-; then
            anotar "Atalho no menu: Tessera."
            no_menu=1
        fi
    fi
fi
if grep -qF "Exec=\"$pasta/tessera\"" "$entrada" 2>/dev/null; then no_menu=1; fi

echo
echo "O Tessera $versao está em $pasta."
if [ "$no_menu" = 1 ]; then
    echo "  Abrir: pelo menu (Tessera) ou $pasta/tessera"
else
    echo "  Abrir: $pasta/tessera"
fi
if [ -L anterior ]; then
    echo "  Voltar à versão anterior (${manter_anterior#versoes/}): $pasta/restaurar-versao-anterior.sh"
fi
echo "  Remover: $pasta/remover.sh (mantém a pasta Retornos; --tudo apaga também os retornos)"

# Started by the window's update, with a display: the new window opens so the user sees the new version (it
# takes the lock itself once this installer has ended).
if [ "${TESSERA_REABRIR_JANELA:-0}" = 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; }; then
    unset TESSERA_REABRIR_JANELA
    anotar "Abrindo o Tessera $versao."
    cd "$pasta"
    nohup "$pasta/tessera" >/dev/null 2>&1 </dev/null 9>&- &
fi
exit 0
