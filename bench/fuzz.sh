#!/usr/bin/env bash
# Builds and runs the libFuzzer programs (tests/fuzz).
#
#   bench/fuzz.sh --construir          builds them (clang, fuzzing build under $TESSERA_FUZZ_DIR)
#   bench/fuzz.sh ALVO SEGUNDOS [...]   runs fuzz_ALVO for SEGUNDOS seconds; extra arguments go to libFuzzer
#   bench/fuzz.sh --alvos               lists the targets
#
# Each target starts from its seed corpus, tests/fuzz/sementes/ALVO (read only), and keeps what it finds in
# $TESSERA_FUZZ_DIR/corpus/ALVO, which later runs start from. An input that fails is written to
# $TESSERA_FUZZ_DIR/achados/ALVO/; copy it to tests/fuzz/regressoes/ALVO/ once fixed. At the end the script
# prints the executions, the time and the number of failing inputs found.
#
# TESSERA_FUZZ_DIR: the fuzzing build folder (default build-fuzz at the root); TESSERA_FUZZ_CXX: the compiler
# (default clang++-14).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TESSERA_FUZZ_DIR:-$raiz/build-fuzz}"
cxx="${TESSERA_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"

alvos() {
    sed -n 's/^tessera_fuzz(\([a-z_]*\) .*/\1/p' "$raiz/tests/fuzz/CMakeLists.txt"
}

construir() {
    if [ -z "$cxx" ]; then
        echo "clang++ não encontrado: instale-o com tools/instalar-dependencias.sh" >&2
        exit 1
    fi
    cmake -S "$raiz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTESSERA_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" >/dev/null
    cmake --build "$dir" --target fuzz -j"$(nproc)"
}

case "${1:-}" in
--construir)
    construir
    exit 0
    ;;
--alvos)
    alvos
    exit 0
    ;;
"" | -h | --help)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

alvo="$1"
segundos="${2:?informe os segundos}"
shift 2
if ! alvos | grep -qx "$alvo"; then
    echo "alvo desconhecido: $alvo (alvos: $(alvos | tr '\n' ' '))" >&2
    exit 2
fi
programa="$dir/tests/fuzz/fuzz_$alvo"
[ -x "$programa" ] || construir

corpus="$dir/corpus/$alvo"
achados="$dir/achados/$alvo"
sementes="$raiz/tests/fuzz/sementes/$alvo"
mkdir -p "$corpus" "$achados"
registro="$dir/fuzz_$alvo.log"
dicionario=()
[ -f "$raiz/tests/fuzz/$alvo.dict" ] && dicionario=(-dict="$raiz/tests/fuzz/$alvo.dict")

# The target's own checks and the sanitizers end a run at the first failing input.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$raiz/tests/lsan.supp:print_suppressions=0}"
export QT_QPA_PLATFORM=offscreen

antes=$(find "$achados" -type f | wc -l)
inicio=$SECONDS
set +e
"$programa" -max_total_time="$segundos" -timeout=30 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$achados/" "${dicionario[@]}" "$@" "$corpus" "$sementes" >"$registro" 2>&1
estado=$?
set -e
depois=$(find "$achados" -type f | wc -l)

execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$registro" | tail -1)
echo "alvo=$alvo segundos=$((SECONDS - inicio)) execucoes=${execucoes:-?} corpus=$(find "$corpus" -type f | wc -l)" \
    "falhas_novas=$((depois - antes)) saida=$estado"
if [ "$estado" != 0 ]; then
    tail -40 "$registro"
    exit 1
fi
