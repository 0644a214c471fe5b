#include "platform/Memoria.h"

#include <sys/mman.h>

namespace Memoria {

void* reservar(std::size_t tamanho) {
    void* p = mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, tamanho, MADV_HUGEPAGE); // fewer page faults while a large file loads; only a hint
    return p;
}

void liberar(void* base, std::size_t tamanho) {
    munmap(base, tamanho);
}

} // namespace Memoria
