#!/usr/bin/env bash
# Installs what is missing, builds, installs the program into the local homologation environment, starts that
# environment (reference municipal server and central service), writes its settings and a sample batch, and
# opens the program with them. Without a display it sends the sample batch with the command-line sender.
#
#   iniciar.sh [--sem-janela] [--sem-compilar]
#   iniciar.sh --parar [--apagar]
#
#   --sem-janela    does not open the window: sends the sample batch without it and prints the outcome
#   --sem-compilar  uses the build folder as it is (no configure, no build)
#   --parar         stops the environment's servers (--apagar also removes the environment)
#
# Environment: TESSERA_BUILD_DIR (build folder, default build/), TESSERA_HOMOLOGACAO_DIR (folder of the
# environment, default ~/tessera-homologacao), TESSERA_HOMOLOGACAO_ENDERECO (loopback address of the municipal
# server, default 127.0.0.2), TESSERA_SEM_ATALHO=1 (no menu entry).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = --parar ]; then exec "$raiz/tools/parar.sh" "${@:2}"; fi
janela=1
compilar=1
for a in "$@"; do
    case "$a" in
        --sem-janela) janela=0 ;;
        --sem-compilar) compilar=0 ;;
        -h | --ajuda)
            sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            echo "iniciar.sh: opção desconhecida: $a (veja --ajuda)" >&2
            exit 2
            ;;
    esac
done

"$raiz/tools/instalar-dependencias.sh"
build="${TESSERA_BUILD_DIR:-$raiz/build}"
if [ "$compilar" = 1 ]; then
    cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    # Only what the program and its homologation environment need; ./tools/testar.sh builds the tests.
    cmake --build "$build" -j"$(nproc)" --target tessera-homologacao
fi

# Folders of the environment.
eval "$("$raiz/tools/ambiente-homologacao.sh" caminhos)"

# The program goes where its user can write: its return files and installers live beside it.
mkdir -p "$PROGRAMA"
# A real update (anunciar-versao) left versions installed by the installer: the build takes their place again,
# with the return files kept.
if [ -L "$PROGRAMA/atual" ]; then "$PROGRAMA/remover.sh" >/dev/null; fi
cmake --install "$build" --prefix "$PROGRAMA" >"$BASE/instalacao.log" 2>&1 ||
    { cat "$BASE/instalacao.log" >&2; exit 1; }
echo "Programa instalado em $PROGRAMA"

"$raiz/tools/ambiente-homologacao.sh" iniciar "$build"

# An entry in the user's menu that opens the program with the environment's settings.
# (A path with characters that a menu entry would have to escape gets no entry.)
if [ "${TESSERA_SEM_ATALHO:-0}" != 1 ] && [[ ! "$BASE" =~ [\"\`\$%\\] ]]; then
    aplicacoes="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
    mkdir -p "$aplicacoes"
    cat >"$aplicacoes/tessera-homologacao.desktop" <<FIM
[Desktop Entry]
Type=Application
Name=Tessera (homologação local)
Comment=Transmissão de notas fiscais de serviços eletrônicas ao servidor de homologação local
Exec="$ABRIR"
Icon=$PROGRAMA/tessera.svg
Terminal=false
Categories=Office;Finance;
FIM
fi

# What the user needs to know.
senha="$(sed -n 's/^DemoUserPassword=\([A-Za-z0-9]*\)$/\1/p' "$MUNICIPAL/credenciais")"
cat <<FIM

Ambiente de homologação pronto.
  Lote de exemplo:   $LOTE (12 notas do município 9999)
  Usuário:           1
  Senha:             $senha
  Configurações:     $INI
  Retornos:          $PROGRAMA/Retornos
  Abrir de novo:     $ABRIR   (ou "Tessera (homologação local)" no menu)
  Parar o ambiente:  ./tools/parar.sh
FIM

if [ "$janela" = 1 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    echo
    echo "Abrindo o Tessera: carregue o lote de exemplo e envie com o usuário e a senha acima."
    exec "$ABRIR"
fi

echo
if [ "$janela" = 1 ]; then
    echo "Não há tela gráfica nesta sessão. Para abrir a janela sem tela, use:"
    echo "    xvfb-run -a $ABRIR"
    echo
fi
if [ ! -x "$PROGRAMA/tessera-enviar" ]; then
    echo "O envio sem janela (tessera-enviar) não está nesta versão do programa."
    exit 0
fi
echo "Enviando o lote de exemplo sem janela (tessera-enviar --usuario 1 $LOTE):"
situacao=0
printf '%s\n' "$senha" | XDG_CONFIG_HOME="$CONFIG" "$PROGRAMA/tessera-enviar" --usuario 1 "$LOTE" || situacao=$?
# 1 is the expected outcome: the sample batch carries three notes that the server refuses.
case "$situacao" in
    0 | 1) exit 0 ;;
    *) exit "$situacao" ;;
esac
