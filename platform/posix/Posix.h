#pragma once

#include "platform/ArquivoSistema.h"

#include <sys/stat.h>
#include <sys/types.h>

// What the POSIX implementations of the platform's seams share: the system's answers in the seams' words.
namespace Posix {

// A failure's errno as the seams report it: its cause and the system's text.
ArquivoSistema::TErro erro(int numero);

ArquivoSistema::TDono dono(uid_t uid);

// What a stat call saw.
ArquivoSistema::TEstado estado(const struct stat& st);
// The answer of a stat call that returned resultado (errno tells why, when it failed).
ArquivoSistema::TEstado estado(int resultado, const struct stat& st);

// The answer of an open call that returned fd (errno tells why, when it failed).
ArquivoSistema::TAberto aberto(int fd);

} // namespace Posix
