#include "platform/Processo.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace Processo {

void desligarDespejoEAnexacao() {
    const rlimit nenhum{0, 0};
    setrlimit(RLIMIT_CORE, &nenhum);
#if !defined(__SANITIZE_ADDRESS__)
    // Not under AddressSanitizer: its leak check attaches to the process from a helper at exit, which a
    // process that is not dumpable refuses.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace Processo
