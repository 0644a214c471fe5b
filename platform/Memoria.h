#pragma once

#include <cstddef>

// Memory straight from the system, for stores that grow in large blocks and are given back whole (the rows of a
// table in memory). Implemented for each system in a file of its own (platform/posix/MemoriaPosix.cpp).
namespace Memoria {

// A block of tamanho bytes (a multiple of the system's page size) filled with zeros, readable and writable by this
// process alone; pages are only taken as they are first touched, and large pages are asked for where the system
// has them (a hint). nullptr when the system refuses.
void* reservar(std::size_t tamanho);

// Gives back a block from reservar, whole.
void liberar(void* base, std::size_t tamanho);

} // namespace Memoria
