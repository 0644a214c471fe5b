#!/usr/bin/env bash
# Makes a release of Tessera: builds the shipped programs at the given version and writes the installer, one
# self-extracting file that carries the programs with every library and Qt plugin they load beyond what a
# Debian 12 or 13 desktop holds.
#
#   publicar-versao.sh VERSAO PASTA_DE_SAIDA [--configuracao ARQUIVO.ini] [--assinar CERTIFICADO CHAVE [CADEIA]]
#
#   VERSAO     four one-digit numbers with dots (1.0.0.2)
#   PASTA      receives Tessera_<dígitos>_Install.exe (the name the self-update writes; 1.0.0.2 -> 1002) and the
#              same bytes as tessera-<VERSAO>-instalar.run, the name to offer for download
#   --configuracao  puts ARQUIVO.ini into the version as the publisher's settings (publicador.ini, beside the
#              programs, owner-only: it may hold tokens), with the files that its keys ApiCaFile, InstallerCaFile and
#              DbSslRootCert name relative to it; the program reads each key there when the user's file leaves it
#              unset
#   --assinar  also writes <PASTA>/assinado/Tessera_<dígitos>_Install.exe, the signed file the central service
#              serves (homologacao/central/assinar-instalador.sh), with the publisher's certificate and key
#
# Environment: TESSERA_BUILD_PUBLICACAO (the release build folder, default build-publicacao/; one folder serves
# every version: only the small generated version unit recompiles), TESSERA_TIPO_PUBLICACAO (CMake build type,
# default Release), TESSERA_CMAKE_ARGS (more arguments for CMake's configure).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
uso="uso: publicar-versao.sh VERSAO PASTA_DE_SAIDA [--configuracao ARQUIVO.ini] [--assinar CERTIFICADO CHAVE [CADEIA]]"
versao="${1:?$uso}"
saida="${2:?$uso}"
shift 2
certificado="" chave="" cadeia="" configuracao=""
while [ $# -gt 0 ]; do
    case "$1" in
        --configuracao)
            configuracao="${2:?$uso}"
            shift 2
            ;;
        --assinar)
            certificado="${2:?$uso}"
            chave="${3:?$uso}"
            shift 3
            if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
                cadeia="$1"
                shift
            fi
            ;;
        *)
            echo "$uso" >&2
            exit 2
            ;;
    esac
done
if [ -n "$configuracao" ] && [ ! -f "$configuracao" ]; then
    echo "publicar-versao.sh: o arquivo de configurações não existe: $configuracao" >&2
    exit 2
fi
# One digit per number: the version check compares the versions without their dots ("1002"), so that text must
# name one version only (1.0.1.10 and 1.0.11.0 would both be "10110").
if ! [[ "$versao" =~ ^[0-9]\.[0-9]\.[0-9]\.[0-9]$ ]]; then
    echo "publicar-versao.sh: a versão deve ter quatro números de um algarismo separados por pontos (ex.: 1.0.0.2): $versao" >&2
    exit 2
fi
digitos="${versao//./}"

build="${TESSERA_BUILD_PUBLICACAO:-$raiz/build-publicacao}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
# shellcheck disable=SC2086
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TESSERA_TIPO_PUBLICACAO:-Release}" \
    -DTESSERA_VERSAO="$versao" ${TESSERA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" --target tessera-entregues

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
pacote="$trabalho/pacote"
programa="$pacote/programa"

# What ships is what the install rules install (empacotamento/Instalacao.cmake and each program's rule): the
# program folder of a build's install, plus the files only the package carries (the installer's scripts, Qt's
# plugins and translations, qt.conf), with the programs stripped of their debugging information.
cmake --install "$build" --prefix "$programa" --strip >/dev/null
cmake --install "$build" --prefix "$programa" --strip --component pacote >/dev/null
mkdir -p "$programa/lib"
# The files the top of the program folder reaches through atual/ (empacotamento/comum.sh): what the install
# rules put at the version's top, but Qt's qt.conf.
for f in "$programa"/*; do
    if [ -f "$f" ] && [ "${f##*/}" != qt.conf ]; then echo "${f##*/}"; fi
done >"$programa/instalacao/ligados"

# The publisher's settings, and the files its keys name relative to it (never outside the version's folder).
if [ -n "$configuracao" ]; then
    install -m 600 "$configuracao" "$programa/publicador.ini"
    pasta_configuracao="$(cd "$(dirname "$configuracao")" && pwd)"
    for chave_arquivo in ApiCaFile InstallerCaFile DbSslRootCert; do
        nome="$(sed -n "s/^[[:space:]]*$chave_arquivo[[:space:]]*=[[:space:]]*//p" "$configuracao" | tail -n 1 |
            tr -d '\r"' | sed 's/[[:space:]]*$//')"
        case "$nome" in
            "" | /*) continue ;;
            ../* | */../* | */.. | ..)
                echo "publicar-versao.sh: $chave_arquivo deve nomear um arquivo dentro da pasta de $configuracao: $nome" >&2
                exit 2
                ;;
        esac
        [ -f "$pasta_configuracao/$nome" ] ||
            { echo "publicar-versao.sh: $chave_arquivo nomeia $nome, que não existe ao lado de $configuracao" >&2; exit 2; }
        install -D -m 644 "$pasta_configuracao/$nome" "$programa/$nome"
    done
fi

# What a Debian 12 or 13 desktop is assumed to hold (the README lists it): the C and C++ runtimes, OpenSSL 3,
# X11 and xcb, OpenGL and EGL, fontconfig and freetype with what they load, and the libraries of every minimal
# Debian system. Everything else that the programs and plugins need, found from the files themselves, travels
# in lib/. A library of the base is not followed further: what it needs is the base's business.
base_assumida() {
    case "$1" in
        linux-vdso.so.* | ld-linux*.so.* | libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | \
            libresolv.so.* | libutil.so.* | libanl.so.* | libmvec.so.* | libnss_*.so.* | \
            libstdc++.so.* | libgcc_s.so.* | \
            libssl.so.3 | libcrypto.so.3 | \
            libX11.so.* | libX11-xcb.so.* | libxcb.so.* | libXau.so.* | libXdmcp.so.* | libXext.so.* | \
            libGL.so.* | libEGL.so.* | libGLX.so.* | libGLdispatch.so.* | \
            libfontconfig.so.* | libfreetype.so.* | libexpat.so.* | libpng16.so.* | libbrotli*.so.* | \
            libz.so.* | libbz2.so.* | liblzma.so.* | libzstd.so.* | liblz4.so.* | libselinux.so.* | \
            libpcre2-8.so.* | libgcrypt.so.* | libgpg-error.so.* | libcap.so.* | libcrypt.so.* | libmd.so.* | \
            libbsd.so.* | libsystemd.so.* | libudev.so.*)
            return 0 ;;
    esac
    return 1
}

declare -A visto=()
pendentes=()
while IFS= read -r -d '' f; do pendentes+=("$f"); done < <(find "$programa" -type f \( -name '*.so' -o -perm -u+x \) -print0)
while [ ${#pendentes[@]} -gt 0 ]; do
    arquivo="${pendentes[0]}"
    pendentes=("${pendentes[@]:1}")
    [ "$(head -c 4 "$arquivo" | tail -c 3)" = ELF ] || continue
    # Where the system finds each library this file loads (its own NEEDED entries only).
    declare -A caminho=()
    while read -r nome _ alvo _; do
        [ -n "${alvo:-}" ] && caminho[$nome]="$alvo"
    done < <(ldd "$arquivo" 2>/dev/null | grep '=> /')
    for nome in $(patchelf --print-needed "$arquivo"); do
        base_assumida "$nome" && continue
        [ -n "${visto[$nome]:-}" ] && continue
        alvo="${caminho[$nome]:-}"
        [ -n "$alvo" ] || { echo "publicar-versao.sh: $arquivo precisa de $nome, que não foi encontrada" >&2; exit 1; }
        visto[$nome]=1
        cp -L "$alvo" "$programa/lib/$nome"
        chmod 644 "$programa/lib/$nome"
        pendentes+=("$programa/lib/$nome")
    done
    unset caminho
done

# Every file looks for its libraries in lib/ of the version's folder, wherever that folder is.
for f in "$programa"/*; do
    if [ -f "$f" ] && [ "$(head -c 4 "$f" | tail -c 3)" = ELF ]; then
        patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$f"
    fi
done
for f in "$programa"/lib/*.so*; do
    patchelf --force-rpath --set-rpath '$ORIGIN' "$f"
done
while IFS= read -r -d '' f; do
    patchelf --force-rpath --set-rpath '$ORIGIN/../../lib' "$f"
done < <(find "$programa/plugins" -name '*.so' -print0)
find "$programa/lib" "$programa/plugins" -name '*.so*' -type f -exec strip --strip-unneeded {} +

# The installer itself and the version it installs. The line "TESSERA-VERSAO=..." goes into the installer's
# header, inside what the publisher signs: the self-update reads it to refuse an installer of another version
# than the one announced.
printf '%s\n' "$versao" >"$pacote/VERSAO"
printf 'Begin4\nTitle: Tessera\nTESSERA-VERSAO=%s\nEnd\n' "$versao" >"$trabalho/versao.lsm"
cat >"$trabalho/ajuda.txt" <<EOF
Instalador do Tessera $versao.
Depois de --, as opções do instalador:
  --pasta PASTA   instala (ou atualiza) em PASTA; sem ela, em ~/Tessera
  --sem-atalho    não cria o atalho no menu
Exemplo: sh tessera-$versao-instalar.run -- --pasta ~/Tessera
EOF

mkdir -p "$saida"
instalador="$saida/Tessera_${digitos}_Install.exe"
# xz: the smallest archive that every target desktop unpacks (xz-utils is on the assumed list). The startup
# command reads the installer's script with sh, so a /tmp mounted noexec does not stop it.
makeself --quiet --nox11 --noprogress --keep-umask --xz --sha256 --export-conf --lsm "$trabalho/versao.lsm" \
    --help-header "$trabalho/ajuda.txt" --packaging-date "$versao" \
    "$pacote" "$instalador.tmp" "Tessera $versao" sh ./programa/instalacao/instalar.sh >/dev/null
# The header, line for line (its line count places the archive; the checksums cover only the archive, which is
# still checked on every run):
# - it speaks Portuguese: its own English progress lines are turned off;
# - it unpacks into TMPDIR (or /tmp) when that has room, else into ~/.cache/tessera, and says so in Portuguese
#   when no place has room;
# - its folder there has an unpredictable name (another user cannot take it first);
# - an option it does not know goes to the installer's script, as after "--" (sh ARQUIVO --pasta PASTA).
necessario=$(($(du -sk "$pacote" | cut -f1) + 1024))
TESSERA_NECESSARIO="$necessario" perl -0777 -pi -e '
    my $n = $ENV{TESSERA_NECESSARIO};
    my $mb = int($n / 1024) + 1;
    my $lugar = q{TMPROOT=; for tessera_lugar in "${TMPDIR:-/tmp}" "${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/tessera"; do }
        . q{mkdir -p "$tessera_lugar" 2>/dev/null && test -w "$tessera_lugar" || continue; }
        . q{tessera_livre=$(df -kP "$tessera_lugar" 2>/dev/null | awk "NR==2 {print \$4}"); }
        . qq{if test -n "\$tessera_livre" && test "\$tessera_livre" -ge $n; then TMPROOT="\$tessera_lugar"; break; fi; done; }
        . qq{if test -z "\$TMPROOT"; then echo "Não há espaço para desempacotar o instalador (são precisos $mb MB) em \${TMPDIR:-/tmp} nem na pasta ~/.cache: libere espaço ou rode-o com TMPDIR=PASTA, uma pasta sua com espaço. Nada foi alterado." >&2; exit 1; fi; }
        . q{TMPDIR="$TMPROOT"; export TMPDIR};
    s/^quiet="n"$/quiet="y"/m or die "quiet\n";
    s/^TMPROOT=\$\{TMPDIR:=\/tmp\}$/$lugar/m or die "TMPROOT\n";
    s/^(\s*)tmpdir="\$TMPROOT\/selfgz\$\$\$RANDOM"\n(\s*)dashp=""$/$1tmpdir=`mktemp -d "\$TMPROOT\/tessera-instalador.XXXXXXXXXX"` || exit 1\n$2dashp="-p"/m or die "tmpdir\n";
    s/^(\s*)echo Unrecognized flag : "\$1" >&2$/$1break/m or die "flag\n";
' "$instalador.tmp" || { echo "publicar-versao.sh: cabeçalho do makeself inesperado" >&2; exit 1; }
mv "$instalador.tmp" "$instalador"
cp "$instalador" "$saida/tessera-$versao-instalar.run"
echo "Instalador: $instalador ($(du -h "$instalador" | cut -f1))"

if [ -n "$certificado" ]; then
    mkdir -p "$saida/assinado"
    "$raiz/homologacao/central/assinar-instalador.sh" "$instalador" "$certificado" "$chave" \
        "$saida/assinado/Tessera_${digitos}_Install.exe" ${cadeia:+"$cadeia"}
fi
