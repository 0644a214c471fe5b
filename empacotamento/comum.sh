# Functions shared by the installer (instalar.sh) and the scripts it leaves in every version of the program folder
# (remover.sh, restaurar-versao-anterior.sh). Sourced, never run; POSIX sh. Each version carries its own copy in
# instalacao/, beside the installer's script.
#
# The program folder:
#   tessera, tessera-validar, ...   links to atual/<file>, one for every file at the top of a version but qt.conf
#   atual -> versoes/<versão>       the version in use; an update switches it with one rename
#   anterior -> versoes/<versão>    the previous version, kept once (restaurar-versao-anterior.sh)
#   versoes/<versão>/               each version whole: programs, lib/, plugins/, translations/, instalacao/
#   Retornos/, Tessera_*_Install.exe, atualizacao.log   the user's files
#   .tessera-instalacao             the installer's mark: what it wrote here, one name a line (remover.sh
#                                   deletes only those)
#   .tessera.trava                  the folder's lock: every program holds it shared while it runs; the
#                                   installer, remover.sh and restaurar-versao-anterior.sh take it exclusively
# A folder made by a build's install (cmake --install) carries .tessera-compilacao instead of the installer's
# mark; a new installer run on it turns its programs into the previous version.

MARCA=.tessera-instalacao
MARCA_COMPILACAO=.tessera-compilacao
TRAVA=.tessera.trava

# The program folder of a script that lies in a version (versoes/<versão>/remover.sh), whether it was started
# through the link at the top of the program folder or from inside the version.
pasta_do_programa() { # CAMINHO_DO_SCRIPT
    _p="$(cd "$(dirname "$1")" && pwd -P)"
    if [ ! -L "$_p/atual" ] && [ "$(basename "$(dirname "$_p")")" = versoes ] && [ -L "$_p/../../atual" ]; then
        _p="$(cd "$_p/../.." && pwd -P)"
    fi
    printf '%s\n' "$_p"
}

# The version a program folder (or a version's folder) holds, as its tessera-validar states it: four numbers
# with dots, or nothing.
versao_de() { # PASTA
    "$1/tessera-validar" --versao 2>/dev/null | sed -n 's/^Tessera \([0-9]*\.[0-9]*\.[0-9]*\.[0-9]*\)$/\1/p'
}

# Replaces a link (or creates it) with one rename: whoever looks sees the old or the new one, never none.
trocar_ligacao() { # DESTINO CAMINHO
    rm -f "$2.novo"
    ln -s "$1" "$2.novo"
    mv -f -T "$2.novo" "$2"
}

# The files of a version that the top of the program folder reaches through atual/: the list the release wrote
# from the install rules (instalacao/ligados); for a version without it, every file at its top but Qt's qt.conf.
arquivos_ligados() { # PASTA_DA_VERSAO
    if [ -f "$1/instalacao/ligados" ]; then
        cat "$1/instalacao/ligados"
        return 0
    fi
    for _f in "$1"/*; do
        [ -f "$_f" ] || continue
        _f="${_f##*/}"
        [ "$_f" = qt.conf ] || printf '%s\n' "$_f"
    done
}

# Appends a dated line to the program folder's atualizacao.log (a log that cannot be written loses the line).
registrar() { # PASTA TEXTO
    printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$2" >>"$1/atualizacao.log" 2>/dev/null || true
}

# An installation made before the installer left its mark: atual names a version folder that holds the
# programs, and remover.sh at the top is the installer's link.
instalacao_sem_marca() { # PASTA
    _alvo="$(readlink "$1/atual" 2>/dev/null)" || return 1
    case "$_alvo" in versoes/[0-9]*.[0-9]*.[0-9]*.[0-9]*) ;; *) return 1 ;; esac
    [ -x "$1/$_alvo/tessera-validar" ] && [ "$(readlink "$1/remover.sh" 2>/dev/null)" = atual/remover.sh ]
}

# A program folder of ours: the installer's mark, a build's install mark, or an installation from before marks.
pasta_nossa() { # PASTA
    [ -f "$1/$MARCA" ] || [ -f "$1/$MARCA_COMPILACAO" ] || instalacao_sem_marca "$1"
}

# Who holds the folder's lock now: the programs as "name (PID)" (from /proc/locks: their executables cannot be
# read, since the programs make themselves not dumpable, but their names can), or another installer, removal or
# restore.
quem_trava() { # PASTA
    _ino="$(stat -c %i "$1/$TRAVA" 2>/dev/null)" || return 0
    _quem=""
    while read -r _n _tipo _resto; do
        [ "$_tipo" = FLOCK ] || continue
        set -- $_resto
        case "$4" in *:"$_ino") ;; *) continue ;; esac
        if [ "$2" = WRITE ]; then
            _quem="$_quem${_quem:+, }outra instalação, remoção ou restauração em andamento"
        else
            _quem="$_quem${_quem:+, }$(cat "/proc/$3/comm" 2>/dev/null || echo tessera) ($3)"
        fi
    done </proc/locks
    printf '%s\n' "$_quem"
}

# A user as the messages name it: the login name, or the number when the system knows none.
nome_usuario() { # UID
    _nome="$(getent passwd "$1" 2>/dev/null | cut -d: -f1)"
    printf '%s\n' "${_nome:-uid $1}"
}

# Why the folder's lock cannot serve, as a sentence for the user (nothing when it can): the lock must be a regular
# file of the folder's owner or of whoever runs the script. Looked at before the lock is opened, so that a link is
# never followed and a FIFO never waited on.
problema_da_trava() { # PASTA
    _t="$1/$TRAVA"
    _apague="Nada foi alterado. Apague-o (rm \"$_t\") e rode de novo: a trava é criada outra vez."
    if [ -L "$_t" ]; then
        _achado="um link simbólico (para $(readlink "$_t"))"
    elif [ -p "$_t" ]; then
        _achado="um canal (FIFO)"
    elif [ -d "$_t" ]; then
        _achado="uma pasta"
        _apague="Nada foi alterado. Tire essa pasta dali (confira antes o que há nela) e rode de novo: a trava é criada outra vez."
    elif [ -S "$_t" ]; then
        _achado="um soquete"
    elif [ -e "$_t" ] && [ ! -f "$_t" ]; then
        _achado="um dispositivo"
    elif [ -f "$_t" ]; then
        _dono="$(stat -c %u "$_t")"
        _dono_pasta="$(stat -c %u "$1")"
        [ "$_dono" != "$_dono_pasta" ] && [ "$_dono" != "$(id -u)" ] || return 0
        printf 'Não foi possível segurar a trava da pasta, %s: o arquivo pertence a outro usuário (%s), e não ao dono da pasta (%s). %s\n' \
            "$_t" "$(nome_usuario "$_dono")" "$(nome_usuario "$_dono_pasta")" "$_apague"
        return 0
    else
        return 0
    fi
    printf 'Não foi possível segurar a trava da pasta, %s: ali há %s, e não um arquivo comum. %s\n' "$_t" "$_achado" "$_apague"
}

# Takes the folder's lock exclusively on descriptor 9 (kept until the script ends), waiting at most LIMITE
# seconds for the programs that hold it; while it waits, calls the function aguardando with the list of those
# programs, every 30 seconds. Answers 1 when they still run at the limit, 2 when the lock file cannot be
# made (a folder the user cannot write), 3 when what lies at its place cannot serve as the lock (a link, a FIFO,
# a folder, another user's file, a file that cannot be opened): then problema_trava says why.
travar_pasta() { # PASTA LIMITE
    problema_trava="$(problema_da_trava "$1")"
    [ -z "$problema_trava" ] || return 3
    [ -e "$1/$TRAVA" ] || ( : >>"$1/$TRAVA" ) 2>/dev/null || return 2
    # Opened for reading and writing, which never waits, even on a FIFO put in place since the look above; what
    # was opened is then looked at again.
    if ! { command exec 9<>"$1/$TRAVA"; } 2>/dev/null; then
        problema_trava="Não foi possível segurar a trava da pasta, $1/$TRAVA: o arquivo não pode ser aberto para leitura e escrita. Nada foi alterado. Confira as permissões dele, ou apague-o (rm \"$1/$TRAVA\") e rode de novo: a trava é criada outra vez."
        return 3
    fi
    case "$(stat -L -c %F /dev/fd/9 2>/dev/null)" in
        regular*) ;;
        *)
            exec 9<&-
            problema_trava="$(problema_da_trava "$1")"
            problema_trava="${problema_trava:-Não foi possível segurar a trava da pasta, $1/$TRAVA: ela mudou enquanto era aberta. Nada foi alterado. Rode de novo.}"
            return 3
            ;;
    esac
    flock -x -n 9 && return 0
    _inicio=$(date +%s)
    while :; do
        _resta=$(($2 - ($(date +%s) - _inicio)))
        [ "$_resta" -gt 0 ] || return 1
        aguardando "$(quem_trava "$1")"
        [ "$_resta" -le 30 ] || _resta=30
        flock -x -w "$_resta" 9 && return 0
    done
}

# What a script says while it waits for the lock (the installer also writes it to atualizacao.log).
aguardando() { echo "Aguardando o fim dos programas do Tessera abertos nesta pasta: $1"; }

# travar_pasta, or the end of the script: the caller's function ocupada gets the list of who holds the lock (it
# says so and exits); a folder that cannot be written, or a lock that cannot serve, ends it here.
travar_ou_sair() { # PASTA LIMITE
    _situacao=0
    travar_pasta "$1" "$2" || _situacao=$?
    case "$_situacao" in
        0) return 0 ;;
        2) echo "Sem permissão para escrever em $1. Nada foi alterado." >&2; exit 1 ;;
        3) echo "$problema_trava" >&2; exit 1 ;;
        *) ocupada "$(quem_trava "$1")"; exit 1 ;;
    esac
}
