#!/bin/sh
# Installs or updates Tessera from the unpacked installer (run by the installer file itself, in the folder where
# it unpacked: VERSAO and programa/ lie here).
#
# The program folder (~/Tessera unless --pasta says otherwise):
#   tessera, tessera-validar, tessera-enviar, tessera-atualizar   links to atual/<program>
#   atual -> versoes/<versão>        the version in use; an update switches it with one rename
#   anterior -> versoes/<versão>     the previous version, kept once (restaurar-versao-anterior.sh)
#   versoes/<versão>/                each version whole: programs, lib/, plugins/, translations/
#   Retornos/, Tessera_*_Install.exe, atualizacao.log   the user's files, never touched by an update
#
# An update (the installer lies in an installed program folder, where the self-update writes it, or --pasta
# names one) waits for the programs of the folder to end, copies the new version beside the old, checks it and
# only then switches: killed at any moment, with a full disk or a failed check, the old version stays whole.
# It never asks anything: it may run with no terminal and no display.
set -eu
umask 022

versao="$(cat VERSAO)"
origem="$(pwd)/programa"
programas="tessera tessera-validar tessera-enviar tessera-atualizar"
# Files of the version reached from the top of the program folder through atual/.
ligacoes="$programas tessera.svg tessera.desktop LEIA-ME.txt instalar-atalho.sh remover.sh restaurar-versao-anterior.sh"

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

# Where the installer file lies: an installed program folder means an update of that folder.
case "${ARCHIVE_DIR:-.}" in
    /*) pasta_instalador="$ARCHIVE_DIR" ;;
    *) pasta_instalador="${USER_PWD:-$PWD}/${ARCHIVE_DIR:-.}" ;;
esac
instalada() { [ -L "$1/atual" ] || [ -f "$1/tessera" ]; }
if [ -z "$pasta" ]; then
    if instalada "$pasta_instalador"; then pasta="$pasta_instalador"; else pasta="$HOME/Tessera"; fi
fi
case "$pasta" in /*) ;; *) pasta="${USER_PWD:-$PWD}/$pasta" ;; esac
mkdir -p "$pasta"
pasta="$(cd "$pasta" && pwd -P)"
registro="$pasta/atualizacao.log"

anotar() {
    echo "$*"
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$registro" 2>/dev/null || true
}
falhar() {
    anotar "FALHA: $* A versão em uso não foi alterada."
    exit 1
}
# Points where the tests stop the installer with SIGKILL, to show that every one leaves a working version.
ponto() {
    if [ "${TESSERA_INSTALADOR_PARAR_EM:-}" = "$1" ]; then kill -KILL $$; fi
}

# The version a program folder holds: the one atual points to, or the flat install of a build from source.
versao_de() {
    "$1/tessera-validar" --versao 2>/dev/null | sed -n 's/^Tessera \([0-9.]*\)$/\1/p'
}

# Programs running from this folder: their executable lies in it (any version).
rodando() {
    for p in /proc/[0-9]*; do
        exe="$(readlink "$p/exe" 2>/dev/null)" || continue
        case "$exe" in
            "$pasta"/tessera | "$pasta"/tessera-* | "$pasta"/versoes/*/tessera | "$pasta"/versoes/*/tessera-*)
                echo "${p#/proc/} ${exe##*/}" ;;
        esac
    done
}
esperar_programas() {
    limite="${TESSERA_ESPERA_MAXIMA:-900}"
    inicio=$(date +%s)
    avisado=0
    while :; do
        lista="$(rodando)"
        [ -n "$lista" ] || return 0
        agora=$(date +%s)
        if [ $((agora - inicio)) -ge "$limite" ]; then
            falhar "programas do Tessera continuam abertos nesta pasta depois de $limite s ($(echo "$lista" | tr '\n' ' ')). Feche-os (um envio em andamento termina sozinho) e rode o instalador de novo: $pasta_instalador"
        fi
        if [ $avisado = 0 ] || [ $(((agora - inicio) % 30)) -eq 0 ]; then
            anotar "Aguardando o fim dos programas do Tessera abertos nesta pasta: $(echo "$lista" | awk '{print $2 " (" $1 ")"}' | tr '\n' ' ')"
            avisado=1
        fi
        sleep 1
    done
}

# Checks the version of a folder: its tessera-validar must state exactly this installer's version.
conferir() {
    obtida="$(versao_de "$1")"
    [ "$obtida" = "$versao" ]
}

# Replaces a link (or creates it) with one rename: whoever looks sees the old or the new one, never none.
trocar_ligacao() { # destino caminho
    rm -f "$2.novo"
    ln -s "$1" "$2.novo"
    mv -f -T "$2.novo" "$2"
}

cd "$pasta"
mkdir -p versoes Retornos

# A folder installed from a build (the programs as plain files at the top): its programs become the previous
# version, kept under versoes/, before the first switch.
if [ ! -L atual ] && [ -f tessera ] && [ ! -L tessera ]; then
    antiga="$(versao_de "$pasta")"
    antiga="${antiga:-anterior}"
    if [ ! -d "versoes/$antiga" ]; then
        rm -rf "versoes/.$antiga.copia"
        mkdir -p "versoes/.$antiga.copia"
        for f in $ligacoes; do
            if [ -e "$f" ] && [ ! -L "$f" ]; then cp -p "$f" "versoes/.$antiga.copia/"; fi
        done
        mv -T "versoes/.$antiga.copia" "versoes/$antiga"
    fi
    [ -L anterior ] || trocar_ligacao "versoes/$antiga" anterior
fi

em_uso="$(readlink atual 2>/dev/null || true)"
if [ -n "$em_uso" ] && conferir "$em_uso"; then
    anotar "O Tessera $versao já está instalado em $pasta."
else
    if [ -n "$em_uso" ]; then
        anotar "Atualizando o Tessera em $pasta de $(versao_de "$em_uso" || true) para $versao."
        esperar_programas
    else
        anotar "Instalando o Tessera $versao em $pasta."
    fi
    # The folder of the new version; never the one in use (reinstalling a version whose check fails).
    nova="versoes/$versao"
    if [ "$nova" = "$em_uso" ]; then nova="versoes/$versao-$(date +%s)"; fi
    ponto antes-da-copia
    # The new version is copied beside the old one under a temporary name, checked, and only then named.
    temporaria="versoes/.$versao.novo"
    rm -rf "$temporaria"
    if ! erro="$(cp -a "$origem" "$temporaria" 2>&1)"; then
        rm -rf "$temporaria"
        falhar "não foi possível copiar a nova versão para $pasta/versoes ($(echo "$erro" | head -n 1)). Libere espaço em disco e rode o instalador de novo."
    fi
    ponto depois-da-copia
    if ! conferir "$temporaria"; then
        rm -rf "$temporaria"
        falhar "a nova versão não se apresentou como $versao (tessera-validar --versao respondeu \"$obtida\")."
    fi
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

# Only the version in use and the previous one stay.
manter_atual="$(readlink atual)"
manter_anterior="$(readlink anterior 2>/dev/null || true)"
for v in versoes/* versoes/.[!.]*; do
    [ -e "$v" ] || continue
    [ "$v" = "$manter_atual" ] || [ "$v" = "$manter_anterior" ] || rm -rf "$v"
done

if [ "$atalho" = 1 ]; then
    ./instalar-atalho.sh >/dev/null 2>&1 && anotar "Atalho no menu: Tessera." || true
fi

echo
echo "O Tessera $versao está em $pasta."
echo "  Abrir: pelo menu (Tessera) ou $pasta/tessera"
if [ -L anterior ]; then
    echo "  Voltar à versão anterior (${manter_anterior#versoes/}): $pasta/restaurar-versao-anterior.sh"
fi
echo "  Remover: $pasta/remover.sh (mantém a pasta Retornos; --tudo apaga também os retornos)"

# Started by the window's update, with a display: the new window opens so the user sees the new version.
if [ "${TESSERA_REABRIR_JANELA:-0}" = 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; }; then
    unset TESSERA_REABRIR_JANELA
    anotar "Abrindo o Tessera $versao."
    cd "$pasta"
    nohup "$pasta/tessera" >/dev/null 2>&1 </dev/null &
fi
exit 0
