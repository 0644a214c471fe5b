/*
 * Turns off dumps and attachment unless the variable is exactly 1; "01" still protects.
 */
#include "platform/Processo.h"

#include <cstdlib>
#include <cstring>

namespace Processo {

void protegerSegredos() {
    const char* manter = std::getenv(kVariavelCoreDump);
    if (manter && std::strcmp(manter, "1") == 0) return;
    desligarDespejoEAnexacao();
}

} // namespace Processo
