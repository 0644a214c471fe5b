// tessera-gerar-lote: writes a valid batch file of any number of lines, with varied content.

#include "bench/GeradorLote.h"

#include <QCoreApplication>
#include <cstdio>

// Checks the arguments, then has a GeradorLote write the batch file in one call. It takes either
// two arguments or four: the seed and municipality come together or not at all, and keep their
// defaults otherwise. A bad number, a negative line count or a failed write all exit with 2.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = args.size() == 3 || args.size() == 5;
    const qint64 linhas = ok ? args[1].toLongLong(&ok) : 0;
    quint32 semente = 20240315;
    int municipio = 9999;
    if (ok && args.size() == 5) {
        semente = args[3].toUInt(&ok);
        if (ok) municipio = args[4].toInt(&ok);
    }
    if (!ok || linhas < 0) {
        std::fprintf(stderr, "Uso: tessera-gerar-lote LINHAS ARQUIVO [SEMENTE MUNICIPIO]\n"
                             "Escreve um arquivo de lote válido com LINHAS notas de conteúdo variado.\n");
        return 2;
    }
    GeradorLote gerador(semente, municipio);
    if (!gerador.gravar(args[2], linhas)) {
        std::fprintf(stderr, "Não foi possível gravar %s\n", qPrintable(args[2]));
        return 2;
    }
    return 0;
}
