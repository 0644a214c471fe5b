// tessera-teste-janela-atualizar LOTE: the main window as a user drives it when the central service announces
// another version: picks and loads the batch, sends, answers Sim to the update question. Run from the folder of
// an installed version (the installer test copies it there), it ends as the window does: the verified installer
// written beside the program and started, the window closed. Exit status 0 when the window closed after the
// question; 1 otherwise, with what the window showed.

#include "app/Aplicacao.h"
#include "messages/Roteiro.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>

#include <cstdio>

int main(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: tessera-teste-janela-atualizar LOTE\n");
        return 2;
    }
    Roteiro::ativar();
    TTesseraForm janela;
    janela.show();
    Roteiro::escolherArquivo(QString::fromLocal8Bit(argv[1]));
    controle<QAbstractButton>(janela, "btnPathFile")->click();
    controle<QAbstractButton>(janela, "btnCarregarArquivo")->click();
    Roteiro::responder(Roteiro::Resposta::Sim);
    controle<QAbstractButton>(janela, "btnEnviarArquivo")->click();
    QCoreApplication::processEvents();

    const QList<Roteiro::Registro> m = Roteiro::mensagensMostradas();
    const bool perguntou = !m.isEmpty() && m.last().tipo == QLatin1String("confirma");
    if (perguntou && !janela.isVisible()) {
        std::printf("janela fechada para a atualização à versão %s\n",
                    qPrintable(TJanelaTeste::versaoNfse(janela)));
        return 0;
    }
    for (const Roteiro::Registro& r : m)
        std::fprintf(stderr, "%s: %s\n", qPrintable(r.tipo), qPrintable(r.texto));
    std::fprintf(stderr, "a janela %s\n", janela.isVisible() ? "continua aberta" : "fechou sem perguntar");
    return 1;
}
