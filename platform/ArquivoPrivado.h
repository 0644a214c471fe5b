#pragma once

#include <QString>

// A file that holds secrets or the user's own data is the user's alone: only its owner may read and write it.
// Who owns a file and whether others may change it are read with ArquivoSistema::olhar; the two operations that
// make a file private are here, implemented for each system in a file of its own
// (platform/posix/ArquivoPrivadoPosix.cpp).
namespace ArquivoPrivado {

// Makes an empty file at caminho that only its owner may read and write, from its first byte; nothing when
// anything already has the name (a link is not followed). Quiet: whoever writes the file next reports a failure.
void criar(const QString& caminho);

// Leaves only the owner able to read and write the file at caminho; false when the system refuses (the user does
// not own it).
bool restringir(const QString& caminho);

} // namespace ArquivoPrivado
