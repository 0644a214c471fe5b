#include "platform/Processo.h"

#include <windows.h>

namespace Processo {

namespace {

// A crash ends the process at once, without Windows Error Reporting writing a dump of its memory.
LONG WINAPI terminarSemDespejo(EXCEPTION_POINTERS*) {
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void desligarDespejoEAnexacao() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(terminarSemDespejo);
}

} // namespace Processo
