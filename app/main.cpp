#include "app/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/VersaoPrograma.h"

int main(int argc, char* argv[]) {
    Processo::protegerSegredos();
    // Answered before the window starts: needs no display.
    if (VersaoPrograma::atenderPedido(argc, argv)) return 0;
    return TAplicacao::executar(argc, argv);
}
