#pragma once

#include <QString>

// The program's version: the four numbers fixed when the program is built (the "version resource" of the
// program file). They live in one small generated unit, so building another version recompiles only that unit.
namespace VersaoPrograma {

// The four numbers with dots: "1.0.0.1".
const char* texto();
inline QString versao() {
    return QString::fromLatin1(texto());
}

// When an argument is "--versao", writes "Tessera " and the version on the standard output and answers true:
// the caller then ends with status 0. Needs no display, settings or server.
bool atenderPedido(int argc, char* argv[]);

} // namespace VersaoPrograma
