/*
 * Scans the arguments after the program name and answers a version request wherever it stands,
 * whatever surrounds it.
 */
#include "platform/VersaoPrograma.h"

#include <cstdio>
#include <cstring>

namespace VersaoPrograma {

bool atenderPedido(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--versao") == 0) {
            std::printf("Tessera %s\n", texto());
            std::fflush(stdout);
            return true;
        }
    return false;
}

} // namespace VersaoPrograma
