#include "app/Aplicacao.h"
#include "platform/Processo.h"

int main(int argc, char* argv[]) {
    Processo::protegerSegredos();
    return TAplicacao::executar(argc, argv);
}
