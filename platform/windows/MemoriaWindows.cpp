#include "platform/Memoria.h"

#include <windows.h>

namespace Memoria {

void* reservar(std::size_t tamanho) {
    // Committed memory is zeroed, and its pages are only taken as they are first touched.
    return ::VirtualAlloc(nullptr, tamanho, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void liberar(void* base, std::size_t) {
    if (base) ::VirtualFree(base, 0, MEM_RELEASE);
}

} // namespace Memoria
