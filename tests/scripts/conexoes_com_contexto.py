#!/usr/bin/env python3
"""Every connect of a signal to a function names a context object: the connection then ends with that object,
and the function runs in its thread. A connect with three arguments (sender, signal, function) has none, and
outlives whatever the function captured. Lists each one found under the source folders and fails; a few
written cases prove first that the check finds them.

    conexoes_com_contexto.py RAIZ
"""
import os
import re
import sys

PASTAS = ("app", "batch", "bench", "components", "data", "homologacao", "messages", "platform", "server",
          "tests", "tools")
CHAMADA = re.compile(r"(?<![\w:])(?:QObject::)?connect\(")


def argumentos(texto, inicio):
    """The top-level arguments of the call whose '(' ends just before inicio."""
    nivel, atual, args = 1, [], []
    i = inicio
    while i < len(texto) and nivel:
        c = texto[i]
        if c in "([{":
            nivel += 1
        elif c in ")]}":
            nivel -= 1
        elif c in "\"'":
            fim = i + 1
            while fim < len(texto) and texto[fim] != c:
                fim += 2 if texto[fim] == "\\" else 1
            atual.append(texto[i:fim + 1])
            i = fim + 1
            continue
        if nivel == 1 and c == ",":
            args.append("".join(atual))
            atual = []
        elif nivel:
            atual.append(c)
        i += 1
    args.append("".join(atual))
    return args


def sem_contexto(texto):
    """Line numbers of the connects with three arguments."""
    linhas = []
    for m in CHAMADA.finditer(texto):
        if len(argumentos(texto, m.end())) == 3:
            linhas.append(texto.count("\n", 0, m.start()) + 1)
    return linhas


def main():
    casos = {
        "QObject::connect(&a, &A::b, [&] { f(x, y); });": 1,
        "connect(&a, &A::b,\n        [] { g(); });": 1,
        "QObject::connect(&a, &A::b, &a, [&] { f(x, y); });": 0,
        "connect(a, &A::b, this, &T::c);": 0,
        "QObject::disconnect(a, &A::b, c);": 0,
        "x.connect(\"a,b\");": 0,
    }
    for texto, esperado in casos.items():
        if len(sem_contexto(texto)) != esperado:
            print(f"a conferência errou no caso: {texto!r}")
            return 2
    raiz = sys.argv[1]
    achados = []
    for pasta in PASTAS:
        for base, _, arquivos in os.walk(os.path.join(raiz, pasta)):
            for nome in sorted(arquivos):
                if not nome.endswith((".cpp", ".h")):
                    continue
                caminho = os.path.join(base, nome)
                with open(caminho, encoding="utf-8", errors="replace") as f:
                    texto = f.read()
                for linha in sem_contexto(texto):
                    achados.append(f"{os.path.relpath(caminho, raiz)}:{linha}")
    for a in achados:
        print(f"{a}: connect sem objeto de contexto")
    return 1 if achados else 0


if __name__ == "__main__":
    sys.exit(main())
