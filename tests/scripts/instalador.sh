#!/usr/bin/env bash
# The installer as a new user meets it, and the self-update that really installs the new version.
#
#   instalador.sh SOURCE_DIR BUILD_DIR ENDERECO JANELA_ATUALIZAR
#
# 1. empacotamento/publicar-versao.sh builds the installer of this tree at the project's version and, from the same
#    release tree, at a higher one, signed by the homologation environment's publisher.
# 2. In a minimal Debian 12 and a minimal Debian 13 root (debootstrap, only what the installer assumes present),
#    as a user without privileges and without settings of the user's own (both installers carry the homologation
#    environment's as the publisher's): the installer installs into ~/Tessera; every library of the program is found
#    there; --versao, the window (offscreen), tessera-validar and tessera-enviar work against the reference
#    municipal server on loopback (9 notes accepted, 3 refused); the central service announces the higher
#    version with the signed installer, tessera-atualizar updates, and the new version answers with Retornos/
#    unchanged.
# 3. Failures, each leaving a whole, working version: the installer killed at each step of the switch, a full
#    disk, a new version whose check fails, a tampered installer refused before it is written.
# 4. The window's Sim (offscreen) against the central service: the window closes, the installer waits for it,
#    installs and opens the new window.
#
# Exit status 77 (skipped) when the Debian roots cannot be made; the rest of the test then does not run either.
set -euo pipefail
raiz="$1"
build="$(cd "$2" && pwd)"
endereco="$3"
janela_atualizar="$4"

versao_projeto="$(sed -n 's/^project(tessera VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt")"
# The higher version: the last number plus one.
versao_nova="${versao_projeto%.*}.$((${versao_projeto##*.} + 1))"
digitos_novos="${versao_nova//./}"

temporaria="$(mktemp -d)"
chmod 755 "$temporaria"
export TESSERA_HOMOLOGACAO_DIR="$temporaria/ambiente"
export TESSERA_HOMOLOGACAO_ENDERECO="$endereco"
export TESSERA_VIGIAR_PID=$$
unset DISPLAY WAYLAND_DISPLAY
montados=()
limpar() {
    for m in "${montados[@]}"; do umount -l "$m" 2>/dev/null || true; done
    # Programs of this test still running (a window the update opened): their executable lies in its folder.
    for p in /proc/[0-9]*; do
        case "$(readlink "$p/exe" 2>/dev/null)" in "$temporaria"/*) kill -KILL "${p#/proc/}" 2>/dev/null || true ;; esac
    done
    "$raiz/tools/ambiente-homologacao.sh" apagar >/dev/null 2>&1 || true
    rm -rf "$temporaria"
}
trap limpar EXIT

inicio=$SECONDS
passo() { echo "--- [$((SECONDS - inicio)) s] $*"; }
falhar() {
    echo "FALHOU: $*" >&2
    exit 1
}

# --- 1. Roots -------------------------------------------------------------------------------------------
raizes="$build/raizes-debian"
passo "raízes bookworm e trixie"
pids=()
for r in bookworm trixie; do
    "$raiz/tests/scripts/raiz_debian.sh" "$r" "$raizes/$r" &
    pids+=($!)
done
situacoes=""
for p in "${pids[@]}"; do
    situacao=0
    wait "$p" || situacao=$?
    situacoes="$situacoes $situacao"
done
case "$situacoes" in *77*) exit 77 ;; " 0 0") ;; *) falhar "raízes:$situacoes" ;; esac

# --- 2. The homologation environment and the two installers -------------------------------------------
passo "ambiente de homologação"
"$raiz/tools/ambiente-homologacao.sh" iniciar "$build" >"$temporaria/ambiente.saida" 2>&1 ||
    { cat "$temporaria/ambiente.saida" >&2; falhar "o ambiente de homologação não iniciou"; }
eval "$("$raiz/tools/ambiente-homologacao.sh" caminhos)"
senha="$(sed -n 's/^DemoUserPassword=\([A-Za-z0-9]*\)$/\1/p' "$MUNICIPAL/credenciais")"

passo "instaladores $versao_projeto e $versao_nova"
# The release tree compiles exactly as the test build does, beside it at the same depth (the compiler cache
# sees the same relative paths), so that the cache serves it; one tree serves both versions.
export TESSERA_BUILD_PUBLICACAO="$build-publicacao" TESSERA_TIPO_PUBLICACAO=RelWithDebInfo \
    TESSERA_CMAKE_ARGS="-DTESSERA_WERROR=ON"
# Both carry the homologation environment's settings as the publisher's: the user's own stay empty.
"$raiz/empacotamento/publicar-versao.sh" "$versao_projeto" "$temporaria/v1" --configuracao "$INI" \
    >"$temporaria/publicar1.saida" 2>&1 ||
    { tail -n 30 "$temporaria/publicar1.saida" >&2; falhar "publicar-versao.sh $versao_projeto"; }
"$raiz/empacotamento/publicar-versao.sh" "$versao_nova" "$temporaria/v2" --configuracao "$INI" \
    --assinar "$CENTRAL/editor/editor.pem" \
    "$CENTRAL/editor/editor.key" >"$temporaria/publicar2.saida" 2>&1 ||
    { tail -n 30 "$temporaria/publicar2.saida" >&2; falhar "publicar-versao.sh $versao_nova"; }
cat "$temporaria/publicar1.saida" "$temporaria/publicar2.saida" | grep '^Instalador' || true
v1="$temporaria/v1/tessera-$versao_projeto-instalar.run"
v2="$temporaria/v2/tessera-$versao_nova-instalar.run"
v2_assinado="$temporaria/v2/assinado/Tessera_${digitos_novos}_Install.exe"
for f in "$v1" "$v2" "$v2_assinado" "$temporaria/v1/Tessera_${versao_projeto//./}_Install.exe"; do
    [ -s "$f" ] || falhar "não foi gerado: $f"
done
cmp -s "$v1" "$temporaria/v1/Tessera_${versao_projeto//./}_Install.exe" || falhar "os dois nomes do instalador diferem"

passo "o que o pacote pede das bibliotecas de C e C++ (até GLIBC 2.35 e GLIBCXX 3.4.30)"
# The desktops of our users: Ubuntu 22.04 and Linux Mint 21 carry glibc 2.35 and the C++ runtime of GCC 12
# (GLIBCXX_3.4.30); newer ones more. No program or library of the package may need a newer symbol version.
desempacotado="$temporaria/desempacotado"
sh "$v1" --noexec --target "$desempacotado" >/dev/null 2>&1 || falhar "o instalador não desempacotou"
excessos=""
while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | tail -c 3)" = ELF ] || continue
    for v in $(objdump -p "$f" | sed -n '/^Version References:/,$p' | grep -o 'GLIBC_2\.[0-9]*\|GLIBCXX_3\.4\.[0-9]*' | sort -u); do
        case "$v" in
            GLIBC_2.*) [ "${v#GLIBC_2.}" -le 35 ] || excessos="$excessos ${f#"$desempacotado"/}:$v" ;;
            GLIBCXX_3.4.*) [ "${v#GLIBCXX_3.4.}" -le 30 ] || excessos="$excessos ${f#"$desempacotado"/}:$v" ;;
        esac
    done
done < <(find "$desempacotado/programa" -type f -print0)
[ -z "$excessos" ] || falhar "o pacote pede versões novas demais:$excessos"
rm -rf "$desempacotado"

anunciar() { # DIGITOS ID
    printf '{"VersaoNfse": "%s", "ID": %s}\n' "$1" "$2" >"$CENTRAL/dados/versoes/padrao.json"
}
cp "$v2_assinado" "$CENTRAL/dados/instaladores/2"
# 3: the same installer with one byte of its content changed after signing.
cp "$v2_assinado" "$CENTRAL/dados/instaladores/3"
printf 'X' | dd of="$CENTRAL/dados/instaladores/3" bs=1 seek=100 conv=notrunc status=none

# --- 3. A new user on each clean root ------------------------------------------------------------------
em_raiz() { # RAIZ COMANDO (as the user, in a mount namespace of its own with /proc)
    local r="$1"
    shift
    unshare --mount --propagation private -- sh -c '
        mount -t proc proc "$1/proc" && shift && exec chroot --userspec=4242:4242 "$@"' sh "$r" "$r" \
        /usr/bin/env -i HOME=/home/usuario USER=usuario PATH=/usr/bin:/bin LANG=C.UTF-8 \
        XDG_CONFIG_HOME=/home/usuario/.config "$@"
}

cat >"$temporaria/x11.sh" <<'FIM'
#!/bin/sh
# Run by xvfb-run: the window of the root's user on that display, for 8 seconds.
r="$1"
cp "$XAUTHORITY" "$r/home/usuario/.Xauthority" && chown 4242:4242 "$r/home/usuario/.Xauthority" || exit 1
exec unshare --mount --propagation private -- sh -c 'mount -t proc proc "$1/proc" && mkdir -p "$1/tmp/.X11-unix" &&
    mount --bind /tmp/.X11-unix "$1/tmp/.X11-unix" &&
    exec chroot --userspec=4242:4242 "$1" /usr/bin/env -i HOME=/home/usuario PATH=/usr/bin:/bin LANG=C.UTF-8 \
        DISPLAY="$2" XAUTHORITY=/home/usuario/.Xauthority timeout 8 /home/usuario/Tessera/tessera' sh "$r" "$DISPLAY"
FIM
for r in bookworm trixie; do
    raizr="$temporaria/raiz-$r"
    passo "$r: cópia da raiz"
    cp -a "$raizes/$r" "$raizr"
    casa="$raizr/home/usuario"
    # What the user brings: the downloaded installer, which carries the settings of the homologation
    # environment (its authority at the same path), and the sample batch; no settings of the user's own.
    mkdir -p "$casa/Downloads" "$raizr$CENTRAL/ac"
    cp "$v1" "$casa/Downloads/"
    cp "$CENTRAL/ac/ac.pem" "$raizr$CENTRAL/ac/"
    cp "$LOTE" "$casa/lote.txt"
    chown -R 4242:4242 "$casa"

    passo "$r: instalação"
    em_raiz "$raizr" sh "/home/usuario/Downloads/tessera-$versao_projeto-instalar.run" \
        >"$temporaria/$r-instalar.saida" 2>&1 ||
        { cat "$temporaria/$r-instalar.saida" >&2; falhar "$r: o instalador terminou com erro"; }
    grep -q "O Tessera $versao_projeto está em /home/usuario/Tessera" "$temporaria/$r-instalar.saida" ||
        { cat "$temporaria/$r-instalar.saida" >&2; falhar "$r: o instalador não disse onde está o programa"; }
    [ -f "$casa/.local/share/applications/tessera.desktop" ] || falhar "$r: sem atalho no menu"
    # Every library that a program or plugin loads is found, in the root or in the program's folder.
    faltam="$(em_raiz "$raizr" sh -c 'for f in ~/Tessera/atual/tessera* ~/Tessera/atual/lib/*.so* ~/Tessera/atual/plugins/*/*.so; do
        case "$f" in *.sh|*.svg|*.desktop) continue ;; esac
        ldd "$f" 2>&1 | grep "not found" | sed "s|^|$f: |"; done' || true)"
    [ -z "$faltam" ] || falhar "$r: bibliotecas não encontradas: $faltam"
    [ "$(stat -c %a "$casa/Tessera/atual/publicador.ini")" = 600 ] || falhar "$r: publicador.ini não ficou só do dono"
    [ ! -e "$casa/.config/tessera/tessera.ini" ] || falhar "$r: o instalador escreveu configurações do usuário"
    versao="$(em_raiz "$raizr" /home/usuario/Tessera/tessera --versao)"
    [ "$versao" = "Tessera $versao_projeto" ] || falhar "$r: tessera --versao respondeu \"$versao\""

    passo "$r: janela (offscreen), validar, enviar"
    situacao=0
    em_raiz "$raizr" env QT_QPA_PLATFORM=offscreen timeout 8 /home/usuario/Tessera/tessera \
        >"$temporaria/$r-janela.saida" 2>&1 || situacao=$?
    [ "$situacao" = 124 ] || { cat "$temporaria/$r-janela.saida" >&2; falhar "$r: a janela não ficou aberta ($situacao)"; }
    ! grep -qi "could not\|cannot\|failed to load\|not found" "$temporaria/$r-janela.saida" ||
        { cat "$temporaria/$r-janela.saida" >&2; falhar "$r: a janela avisou de falta de algo"; }
    # And on an X11 display (Xvfb on this machine, its socket and key lent to the root).
    if command -v xvfb-run >/dev/null; then
        situacao=0
        xvfb-run -a sh "$temporaria/x11.sh" "$raizr" >"$temporaria/$r-x11.saida" 2>&1 || situacao=$?
        [ "$situacao" = 124 ] || { cat "$temporaria/$r-x11.saida" >&2; falhar "$r: a janela não abriu no X11 ($situacao)"; }
    fi
    em_raiz "$raizr" /home/usuario/Tessera/tessera-validar /home/usuario/lote.txt >"$temporaria/$r-validar.saida" 2>&1 ||
        { cat "$temporaria/$r-validar.saida" >&2; falhar "$r: tessera-validar recusou o lote"; }
    situacao=0
    printf '%s\n' "$senha" | em_raiz "$raizr" /home/usuario/Tessera/tessera-enviar --usuario 1 /home/usuario/lote.txt \
        >"$temporaria/$r-enviar.saida" 2>&1 || situacao=$?
    aceitas="$(grep -c ': aceita nº' "$temporaria/$r-enviar.saida" || true)"
    recusadas="$(grep -c ': não aceita' "$temporaria/$r-enviar.saida" || true)"
    [ "$situacao" = 1 ] && [ "$aceitas" = 9 ] && [ "$recusadas" = 3 ] ||
        { cat "$temporaria/$r-enviar.saida" >&2; falhar "$r: envio com $aceitas aceitas e $recusadas recusadas ($situacao)"; }
    retornos_antes="$(cd "$casa/Tessera/Retornos" && sha256sum ./*)"
    # The next batch of the same company needs new RPS numbers.
    "$build/tools/tessera-gerar-exemplos" demonstracao "$LOTE" --rps 100000 --data "$(date +%d/%m/%Y)" >/dev/null 2>&1 || true

    passo "$r: atualização com tessera-atualizar"
    anunciar "$digitos_novos" 3
    situacao=0
    em_raiz "$raizr" /home/usuario/Tessera/tessera-atualizar --municipio 9999 >"$temporaria/$r-atualizar.saida" 2>&1 ||
        situacao=$?
    [ "$situacao" = 4 ] || { cat "$temporaria/$r-atualizar.saida" >&2; falhar "$r: instalador adulterado não foi recusado ($situacao)"; }
    ! ls "$casa/Tessera/"Tessera_*_Install.exe >/dev/null 2>&1 || falhar "$r: o instalador adulterado ficou gravado"
    anunciar "$digitos_novos" 2
    em_raiz "$raizr" /home/usuario/Tessera/tessera-atualizar --municipio 9999 >"$temporaria/$r-atualizar.saida" 2>&1 ||
        { cat "$temporaria/$r-atualizar.saida" >&2; falhar "$r: tessera-atualizar terminou com erro"; }
    # The installer runs on after tessera-atualizar ends.
    for _ in $(seq 1 120); do
        grep -q "Versão $versao_nova instalada e conferida" "$casa/Tessera/atualizacao.log" 2>/dev/null && break
        grep -q FALHA "$casa/Tessera/atualizacao.log" 2>/dev/null && break
        sleep 1
    done
    [ "$(stat -c %a "$casa/Tessera/atual/publicador.ini")" = 600 ] || falhar "$r: publicador.ini não ficou só do dono"
    [ ! -e "$casa/.config/tessera/tessera.ini" ] || falhar "$r: o instalador escreveu configurações do usuário"
    versao="$(em_raiz "$raizr" /home/usuario/Tessera/tessera --versao)"
    [ "$versao" = "Tessera $versao_nova" ] ||
        { cat "$casa/Tessera/atualizacao.log" >&2; falhar "$r: depois da atualização, tessera --versao respondeu \"$versao\""; }
    [ "$(cd "$casa/Tessera/Retornos" && sha256sum ./*)" = "$retornos_antes" ] || falhar "$r: Retornos mudou na atualização"
    [ -f "$casa/Tessera/Tessera_${digitos_novos}_Install.exe" ] || falhar "$r: o instalador baixado não ficou na pasta"
    anunciar "${versao_projeto//./}" 1

    passo "$r: voltar à versão anterior e remover"
    em_raiz "$raizr" /home/usuario/Tessera/restaurar-versao-anterior.sh >/dev/null
    [ "$(stat -c %a "$casa/Tessera/atual/publicador.ini")" = 600 ] || falhar "$r: publicador.ini não ficou só do dono"
    [ ! -e "$casa/.config/tessera/tessera.ini" ] || falhar "$r: o instalador escreveu configurações do usuário"
    versao="$(em_raiz "$raizr" /home/usuario/Tessera/tessera --versao)"
    [ "$versao" = "Tessera $versao_projeto" ] || falhar "$r: a versão anterior não voltou ($versao)"
    em_raiz "$raizr" /home/usuario/Tessera/remover.sh >/dev/null
    [ -z "$(ls -A "$casa/Tessera" | grep -v '^Retornos$')" ] || falhar "$r: remover.sh deixou $(ls -A "$casa/Tessera")"
    [ "$(cd "$casa/Tessera/Retornos" && sha256sum ./*)" = "$retornos_antes" ] || falhar "$r: remover.sh mexeu em Retornos"
    [ ! -f "$casa/.local/share/applications/tessera.desktop" ] || falhar "$r: o atalho ficou no menu"
    rm -rf "$raizr"
done

# --- 4. Failures, on this machine, as a user without privileges ----------------------------------------
casa="$temporaria/casa"
mkdir -p "$casa/.config/tessera"
# The user's settings and files: the environment's, with its authority where the user can read it.
cp "$CENTRAL/ac/ac.pem" "$casa/ac.pem"
sed "s|$CENTRAL/ac/ac.pem|$casa/ac.pem|g" "$INI" >"$casa/.config/tessera/tessera.ini"
chmod 600 "$casa/.config/tessera/tessera.ini"
cp "$LOTE" "$casa/lote.txt"
chown -R 4242:4242 "$casa"
cd "$casa"
# The user's programs see this machine's libraries, as the roots' see theirs; the environment is the user's. A
# script that ends in exec, so that a program started in the background has the PID that $! gives.
U="$temporaria/como-usuario"
cat >"$U" <<FIM
#!/bin/sh
exec setpriv --reuid=4242 --regid=4242 --clear-groups -- /usr/bin/env -i HOME="$casa" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 XDG_CONFIG_HOME="$casa/.config" XDG_DATA_HOME="$casa/.local/share" "\$@"
FIM
chmod 755 "$U"
u() { "$U" "$@"; }
instalar_v1() { # PASTA
    rm -rf "$1"
    u sh "$v1" -- --pasta "$1" --sem-atalho >/dev/null 2>&1 || falhar "instalação de $versao_projeto em $1"
    u mkdir -p "$1/Retornos"
    u sh -c 'echo "retorno do usuário" >"$1/Retornos/NFSE1-1.RET"' sh "$1"
}
versao_em() { u "$1/tessera" --versao 2>/dev/null || echo "sem versão"; }
inteira() { # PASTA VERSAO
    [ "$(versao_em "$1")" = "Tessera $2" ] || falhar "$1: esperava a versão $2 funcionando, respondeu \"$(versao_em "$1")\""
    [ "$(u "$1/tessera-validar" --versao)" = "Tessera $2" ] || falhar "$1: tessera-validar não é da versão $2"
    [ -f "$1/Retornos/NFSE1-1.RET" ] || falhar "$1: Retornos perdeu um arquivo"
    u env QT_QPA_PLATFORM=offscreen timeout 3 "$1/tessera" >/dev/null 2>&1 && true
    [ $? = 124 ] || falhar "$1: a janela da versão $2 não abriu"
}
# What a folder holds, names, kinds and contents, to show that a refused run touched nothing.
retrato() { (cd "$1" && find . -printf '%p %y %l %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
falhas="$casa/falhas"
u mkdir -p "$falhas"
pasta="$falhas/Tessera"
for ponto in antes-da-copia depois-da-copia antes-da-troca depois-da-troca depois-das-ligacoes; do
    passo "interrompido com SIGKILL em $ponto"
    instalar_v1 "$pasta"
    situacao=0
    u env TESSERA_INSTALADOR_PARAR_EM="$ponto" sh "$v2" -- --pasta "$pasta" --sem-atalho >/dev/null 2>&1 || situacao=$?
    [ "$situacao" != 0 ] || falhar "$ponto: o instalador não foi interrompido"
    case "$ponto" in
        depois-da-troca | depois-das-ligacoes) inteira "$pasta" "$versao_nova" ;;
        *) inteira "$pasta" "$versao_projeto" ;;
    esac
    # Run again, the installer completes the update.
    u sh "$v2" -- --pasta "$pasta" --sem-atalho >/dev/null 2>&1 || falhar "$ponto: a segunda execução falhou"
    inteira "$pasta" "$versao_nova"
    [ "$(readlink "$pasta/anterior")" = "versoes/$versao_projeto" ] || falhar "$ponto: a versão anterior não ficou guardada"
done

passo "disco cheio"
disco="$temporaria/disco"
mkdir -p "$disco"
tamanho_v1=$(($(du -sk "$pasta/versoes/$versao_projeto" | cut -f1) + 2048))
mount -t tmpfs -o size=$((tamanho_v1 + tamanho_v1 / 2))k tmpfs "$disco"
montados+=("$disco")
chown 4242:4242 "$disco"
instalar_v1 "$disco/Tessera"
situacao=0
u sh "$v2" -- --pasta "$disco/Tessera" --sem-atalho >"$temporaria/cheio.saida" 2>&1 || situacao=$?
[ "$situacao" != 0 ] || falhar "disco cheio: o instalador disse que instalou"
grep -q "não há espaço em disco.*Libere espaço em disco" "$temporaria/cheio.saida" || { cat "$temporaria/cheio.saida" >&2; falhar "disco cheio: sem aviso claro"; }
! grep -q "No space\|Permission denied\|cannot" "$temporaria/cheio.saida" || { cat "$temporaria/cheio.saida" >&2; falhar "disco cheio: mensagem em inglês"; }
inteira "$disco/Tessera" "$versao_projeto"
[ -z "$(ls -A "$disco/Tessera/versoes" | grep -v "^$versao_projeto\$")" ] || falhar "disco cheio: sobrou $(ls -A "$disco/Tessera/versoes")"
umount "$disco"
montados=()

passo "nova versão que não passa na conferência (versão errada; sem os plugins do Qt)"
quebrado="$temporaria/quebrado"
printf 'TESSERA-VERSAO=%s\n' "$versao_nova" >"$temporaria/quebrado.lsm"
for defeito in versao plugins; do
    rm -rf "$quebrado"
    sh "$v2" --noexec --target "$quebrado" >/dev/null 2>&1
    case "$defeito" in
        versao) printf '#!/bin/sh\necho "Tessera 0.0.0.0"\n' >"$quebrado/programa/tessera-validar" ;;
        plugins) rm -rf "$quebrado/programa/plugins" ;;
    esac
    makeself --quiet --nox11 --keep-umask --lsm "$temporaria/quebrado.lsm" "$quebrado" "$temporaria/quebrado.run" \
        "Tessera $versao_nova" sh ./programa/instalacao/instalar.sh >/dev/null
    instalar_v1 "$pasta"
    situacao=0
    u sh "$temporaria/quebrado.run" -- --pasta "$pasta" --sem-atalho >"$temporaria/quebrado.saida" 2>&1 || situacao=$?
    [ "$situacao" != 0 ] || falhar "conferência ($defeito): o instalador disse que instalou"
    case "$defeito" in
        versao) esperado="FALHA: a nova versão não se apresentou como $versao_nova" ;;
        plugins) esperado="FALHA: a janela da nova versão $versao_nova não abriu" ;;
    esac
    grep -q "$esperado" "$pasta/atualizacao.log" ||
        { cat "$pasta/atualizacao.log" >&2; falhar "conferência ($defeito): atualizacao.log não conta a falha"; }
    inteira "$pasta" "$versao_projeto"
    [ "$(ls -A "$pasta/versoes")" = "$versao_projeto" ] || falhar "conferência ($defeito): sobrou $(ls -A "$pasta/versoes")"
done

passo "programa aberto durante a atualização: o instalador espera e depois troca"
instalar_v1 "$pasta"
"$U" env QT_QPA_PLATFORM=offscreen "$pasta/tessera" >/dev/null 2>&1 &
aberto=$!
sleep 2
situacao=0
u env TESSERA_ESPERA_MAXIMA=2 sh "$v2" -- --pasta "$pasta" --sem-atalho >"$temporaria/aberto.saida" 2>&1 || situacao=$?
[ "$situacao" != 0 ] || falhar "programa aberto: o instalador não esperou"
grep -q "Aguardando o fim dos programas do Tessera abertos nesta pasta: tessera (" "$temporaria/aberto.saida" &&
    grep -q "continuam abertos" "$temporaria/aberto.saida" || { cat "$temporaria/aberto.saida" >&2; falhar "programa aberto: sem aviso"; }
inteira "$pasta" "$versao_projeto"
# With time to wait: the window closes 3 s later and the update goes on.
"$U" sh "$v2" -- --pasta "$pasta" --sem-atalho >"$temporaria/aberto.saida" 2>&1 &
instalando=$!
sleep 3
[ "$(readlink "$pasta/atual")" = "versoes/$versao_projeto" ] || falhar "programa aberto: trocou a versão com a janela aberta"
kill "$aberto"
wait "$aberto" 2>/dev/null || true
wait "$instalando" || { cat "$temporaria/aberto.saida" >&2; falhar "programa aberto: o instalador não terminou depois do fim da janela"; }
inteira "$pasta" "$versao_nova"

passo "tessera-enviar no meio do envio: o instalador espera, remover.sh e restaurar recusam"
instalar_v1 "$pasta"
mkfifo "$temporaria/senha"
chown 4242:4242 "$temporaria/senha"
# The sender holds the folder while it waits for the password, as it does for the whole send.
"$U" "$pasta/tessera-enviar" --usuario 1 "$casa/lote.txt" <"$temporaria/senha" >"$temporaria/enviando.saida" 2>&1 &
enviando=$!
exec 7>"$temporaria/senha"
sleep 2
situacao=0
u env TESSERA_ESPERA_MAXIMA=1 "$pasta/remover.sh" --tudo >"$temporaria/remover.saida" 2>&1 || situacao=$?
[ "$situacao" = 1 ] && grep -q "Feche o Tessera antes de removê-lo (em uso: tessera-enviar (" "$temporaria/remover.saida" ||
    { cat "$temporaria/remover.saida" >&2; falhar "remover.sh durante o envio ($situacao)"; }
inteira "$pasta" "$versao_projeto"
"$U" sh "$v2" -- --pasta "$pasta" --sem-atalho >"$temporaria/enviando-instalar.saida" 2>&1 &
instalando=$!
sleep 3
[ "$(readlink "$pasta/atual")" = "versoes/$versao_projeto" ] || falhar "envio: trocou a versão durante o envio"
printf '%s\n' "$senha" >&7
exec 7>&-
wait "$enviando" || true
wait "$instalando" || { cat "$temporaria/enviando-instalar.saida" >&2; falhar "envio: o instalador não terminou depois do envio"; }
inteira "$pasta" "$versao_nova"
rm -f "$temporaria/senha"

passo "dois instaladores ao mesmo tempo (10 vezes)"
for i in $(seq 1 10); do
    instalar_v1 "$pasta"
    "$U" sh "$v2" -- --pasta "$pasta" --sem-atalho >"$temporaria/dois-1.saida" 2>&1 &
    primeiro=$!
    sleep 0.1
    situacao=0
    u sh "$v2" -- --pasta "$pasta" --sem-atalho >"$temporaria/dois-2.saida" 2>&1 || situacao=$?
    wait "$primeiro" || situacao=$((situacao + 100))
    [ "$situacao" = 0 ] || { cat "$temporaria"/dois-*.saida >&2; falhar "dois instaladores ($i): $situacao"; }
    inteira "$pasta" "$versao_nova"
    [ "$(grep -c "Versão $versao_nova instalada e conferida" "$pasta/atualizacao.log")" = 1 ] &&
        grep -q "O Tessera $versao_nova já está instalado" "$pasta/atualizacao.log" ||
        { cat "$pasta/atualizacao.log" >&2; falhar "dois instaladores ($i): o registro não conta o que houve"; }
    [ "$(ls -A "$pasta/versoes" | sort | tr '\n' ' ')" = "$versao_projeto $versao_nova " ] ||
        falhar "dois instaladores ($i): versoes tem $(ls -A "$pasta/versoes")"
done

passo "dois tessera-atualizar ao mesmo tempo (10 vezes)"
anunciar "$digitos_novos" 2
for i in $(seq 1 10); do
    instalar_v1 "$pasta"
    "$U" "$pasta/tessera-atualizar" --municipio 9999 >"$temporaria/atualizar-1.saida" 2>&1 &
    primeiro=$!
    situacao2=0
    u "$pasta/tessera-atualizar" --municipio 9999 >"$temporaria/atualizar-2.saida" 2>&1 || situacao2=$?
    situacao1=0
    wait "$primeiro" || situacao1=$?
    # One of the two may fail to start its installer when the other has just replaced the file (a fault of the
    # self-update, still open); it must say so, and the other's installer does the update.
    for n in 1 2; do
        eval "s=\$situacao$n"
        [ "$s" = 0 ] || grep -q "não pôde ser iniciado" "$temporaria/atualizar-$n.saida" ||
            { cat "$temporaria"/atualizar-*.saida >&2; falhar "dois tessera-atualizar ($i): $situacao1 $situacao2"; }
    done
    [ "$situacao1" = 0 ] || [ "$situacao2" = 0 ] || falhar "dois tessera-atualizar ($i): nenhum iniciou o instalador"
    iniciados=$(( (situacao1 == 0) + (situacao2 == 0) ))
    # The installers run on after tessera-atualizar ends: one switches, the other finds the version installed.
    for _ in $(seq 1 180); do
        [ "$(grep -c "Versão $versao_nova instalada e conferida\|O Tessera $versao_nova já está instalado\|FALHA" \
            "$pasta/atualizacao.log")" -ge "$iniciados" ] && break
        sleep 1
    done
    [ "$(grep -c "Versão $versao_nova instalada e conferida" "$pasta/atualizacao.log")" = 1 ] &&
        { [ "$iniciados" = 1 ] || grep -q "O Tessera $versao_nova já está instalado" "$pasta/atualizacao.log"; } &&
        ! grep -q FALHA "$pasta/atualizacao.log" ||
        { cat "$pasta/atualizacao.log" >&2; falhar "dois tessera-atualizar ($i): o registro não conta o que houve"; }
    inteira "$pasta" "$versao_nova"
    [ "$(ls -A "$pasta/versoes" | sort | tr '\n' ' ')" = "$versao_projeto $versao_nova " ] ||
        falhar "dois tessera-atualizar ($i): versoes tem $(ls -A "$pasta/versoes")"
done
anunciar "${versao_projeto//./}" 1

passo "pastas que não são do Tessera: recusadas, nada tocado"
estranha="$falhas/estranha"
for conteudo in "arquivo:notas.txt" "pasta:versoes" "arquivo:LEIA-ME.txt" "arquivo:tessera.svg" "arquivo:remover.sh" \
    "arquivo:tessera" "arquivo:atual" "arquivo:anterior" "pasta:Retornos" "pasta:tessera" "pasta:atual"; do
    rm -rf "$estranha"
    u mkdir -p "$estranha"
    nome="${conteudo#*:}"
    case "$conteudo" in
        arquivo:*) u sh -c 'echo "do usuário" >"$1"' sh "$estranha/$nome" ;;
        pasta:*) u mkdir "$estranha/$nome" && u sh -c 'echo "do usuário" >"$1/dentro.txt"' sh "$estranha/$nome" ;;
    esac
    antes="$(retrato "$estranha")"
    situacao=0
    u sh "$v1" -- --pasta "$estranha" --sem-atalho >"$temporaria/estranha.saida" 2>&1 || situacao=$?
    [ "$situacao" = 1 ] && grep -q "A pasta $estranha já tem arquivos que não são do Tessera.*--pasta \"$estranha/Tessera\"" \
        "$temporaria/estranha.saida" || { cat "$temporaria/estranha.saida" >&2; falhar "pasta com $conteudo não foi recusada ($situacao)"; }
    [ "$(retrato "$estranha")" = "$antes" ] || falhar "pasta com $conteudo: o instalador mexeu nela"
done

passo "um arquivo chamado tessera ao lado do instalador; HOME sem valor; sudo na pasta do usuário"
rm -rf "$casa/Tessera" "$casa/Downloads"
u mkdir -p "$casa/Downloads"
cp "$v1" "$casa/Downloads/"
chown 4242:4242 "$casa/Downloads/$(basename "$v1")"
u sh -c 'echo "do usuário" >"$1/Downloads/tessera"' sh "$casa"
antes="$(retrato "$casa/Downloads")"
(cd "$casa/Downloads" && u sh "./$(basename "$v1")" -- --sem-atalho >/dev/null 2>&1) || falhar "tessera ao lado: o instalador falhou"
[ "$(retrato "$casa/Downloads")" = "$antes" ] || falhar "tessera ao lado: o instalador mexeu em Downloads"
inteira_sem_retornos() { [ "$(versao_em "$1")" = "Tessera $2" ] || falhar "$1: não está na versão $2"; }
inteira_sem_retornos "$casa/Tessera" "$versao_projeto"
situacao=0
setpriv --reuid=4242 --regid=4242 --clear-groups -- /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 sh "$v1" \
    >"$temporaria/semhome.saida" 2>&1 || situacao=$?
[ "$situacao" = 2 ] && grep -q "A variável HOME não está definida" "$temporaria/semhome.saida" ||
    { cat "$temporaria/semhome.saida" >&2; falhar "HOME sem valor ($situacao)"; }
antes="$(retrato "$casa/Tessera")"
situacao=0
sh "$v2" -- --pasta "$casa/Tessera" --sem-atalho >"$temporaria/sudo.saida" 2>&1 || situacao=$?
[ "$situacao" = 1 ] && grep -q "Não rode o instalador como administrador" "$temporaria/sudo.saida" ||
    { cat "$temporaria/sudo.saida" >&2; falhar "sudo na pasta do usuário ($situacao)"; }
[ "$(retrato "$casa/Tessera")" = "$antes" ] || falhar "sudo na pasta do usuário: o instalador mexeu nela"
u "$casa/Tessera/remover.sh" --tudo >/dev/null

passo "TMPDIR sem permissão de executar e TMPDIR de 50 MB"
for tipo in noexec pequeno; do
    lugar="$temporaria/tmp-$tipo"
    mkdir -p "$lugar"
    case "$tipo" in
        noexec) mount -t tmpfs -o noexec,size=512m tmpfs "$lugar" ;;
        pequeno) mount -t tmpfs -o size=50m tmpfs "$lugar" ;;
    esac
    montados+=("$lugar")
    chmod 1777 "$lugar"
    rm -rf "$pasta"
    u env TMPDIR="$lugar" sh "$v1" -- --pasta "$pasta" --sem-atalho >"$temporaria/tmp-$tipo.saida" 2>&1 ||
        { cat "$temporaria/tmp-$tipo.saida" >&2; falhar "TMPDIR $tipo: o instalador falhou"; }
    inteira_sem_retornos "$pasta" "$versao_projeto"
    [ -z "$(ls -A "$lugar")" ] || falhar "TMPDIR $tipo: sobrou $(ls -A "$lugar")"
    umount "$lugar"
    montados=()
done
[ -z "$(ls -A "$casa/.cache/tessera" 2>/dev/null)" ] || falhar "sobrou algo em ~/.cache/tessera"

# --- 5. The window's Sim -------------------------------------------------------------------------------
passo "atualização pela janela (Sim)"
# The administrator's own folder: the window test reads the environment's settings, which only it can read.
pasta="$temporaria/janela/Tessera"
mkdir -p "$temporaria/janela"
sh "$v1" -- --pasta "$pasta" --sem-atalho >/dev/null 2>&1 || falhar "janela: instalação de $versao_projeto"
mkdir -p "$pasta/Retornos"
echo "retorno do usuário" >"$pasta/Retornos/NFSE1-1.RET"
anunciar "$digitos_novos" 2
# The window runs from the installed version's folder, as the installed program does.
cp "$janela_atualizar" "$pasta/versoes/$versao_projeto/"
"$build/tools/tessera-gerar-exemplos" demonstracao "$temporaria/lote-janela.txt" --rps 200000 \
    --data "$(date +%d/%m/%Y)" >/dev/null
XDG_CONFIG_HOME="$CONFIG" QT_QPA_PLATFORM=offscreen \
    "$pasta/versoes/$versao_projeto/$(basename "$janela_atualizar")" "$temporaria/lote-janela.txt" \
    >"$temporaria/janela.saida" 2>&1 || { cat "$temporaria/janela.saida" >&2; falhar "janela: a atualização não começou"; }
novo=""
for _ in $(seq 1 120); do
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$pasta/versoes/$versao_nova/tessera" ] && novo="${p#/proc/}"
    done
    [ -n "$novo" ] && break
    sleep 1
done
[ -n "$novo" ] || { cat "$pasta/atualizacao.log" >&2; falhar "janela: a janela da versão $versao_nova não abriu"; }
kill "$novo"
grep -q "Abrindo o Tessera $versao_nova" "$pasta/atualizacao.log" || falhar "janela: atualizacao.log não conta a reabertura"
inteira "$pasta" "$versao_nova"
anunciar "${versao_projeto//./}" 1

passo "fim"
echo "ok"
