#!/usr/bin/env bash
# Runs a QtTest program of the Windows edition under Wine and shows its report. QtTest on Windows writes to the
# debugger's output unless given a file, and Wine does not hand a console program's output to a pipe reliably:
# the report goes to a file, shown here, and the program's exit status is the test's.
#
#   rodar-no-wine.sh PROGRAMA.exe [argumentos...]
set -uo pipefail
programa="$1"
shift
# Wine's path of DLLs, from the folders the build names (TESSERA_PASTAS_DLL, separated by ':').
caminhos=""
IFS=: read -r -a pastas <<<"${TESSERA_PASTAS_DLL:-}"
for pasta in "${pastas[@]}"; do
    caminhos="$caminhos${caminhos:+;}Z:${pasta//\//\\}"
done
export WINEPATH="$caminhos"
relatorio="$(mktemp --suffix=.txt)"
trap 'rm -f "$relatorio"' EXIT
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
"$wine" "$programa" -o "$(winepath -w "$relatorio" 2>/dev/null || echo "Z:${relatorio//\//\\}"),txt" "$@"
situacao=$?
tr -d '\r' <"$relatorio"
exit "$situacao"
