// bench_relatorio: the PDF report and the spreadsheet of a send of 20,000 notes (or the number given): seconds
// for each, the size of the files and the peak memory of the process.
//
//   bench_relatorio [NOTAS] [--fumaca]

#include "batch/CamposNota.h"
#include "batch/NFSeValidateClass.h"
#include "bench/GeradorLote.h"
#include "bench/PicoMemoria.h"
#include "platform/ClientDataSet.h"
#include "report/RelatorioPdf.h"
#include "server/RelatorioEnvio.h"
#include "server/RetornoClass.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <ctime>

namespace {

double cpu() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The answers a send would leave: mostly accepted, some refused with a long message, a few without an answer.
std::vector<TEnvioNotas::TDesfecho> desfechos(int pNotas) {
    std::vector<TEnvioNotas::TDesfecho> d(static_cast<size_t>(pNotas));
    for (int i = 0; i < pNotas; ++i) {
        TEnvioNotas::TDesfecho& n = d[static_cast<size_t>(i)];
        n.linha = i;
        if (i % 10 == 3) {
            n.situacao = TEnvioNotas::TSituacao::Recusada;
            n.dsLog = QStringLiteral("ERRO! RPS %1 JÁ INFORMADO EM OUTRA NFS-e. Confira a numeração do lote no "
                                     "sistema de faturamento e envie de novo somente as notas pendentes; a "
                                     "prefeitura não gerou NFS-e para esta nota.")
                          .arg(i + 1);
        } else if (i % 97 == 5) {
            n.situacao = TEnvioNotas::TSituacao::Desconhecida;
            n.dsLog = TArquivoRetorno::MensagemSituacaoDesconhecida;
        } else {
            n.situacao = TEnvioNotas::TSituacao::Aceita;
            n.aceita = true;
            n.nrNfse = 100000 + i;
            n.dsLog = QStringLiteral("OK! NFS-e %1 gerada com sucesso.").arg(100000 + i);
        }
    }
    return d;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool fumaca = args.contains(QStringLiteral("--fumaca"));
    int notas = fumaca ? 50 : 20000;
    for (const QString& a : args)
        if (a.toInt() > 0) notas = a.toInt();

    QTemporaryDir pasta;
    const QString lote = pasta.filePath(QStringLiteral("lote.txt"));
    if (!GeradorLote().gravar(lote, notas)) {
        std::fprintf(stderr, "não foi possível gerar o lote\n");
        return 1;
    }
    TClientDataSet cds;
    CriaCDSNotas(cds);
    TNFSeValidate(lote).Validate(cds, false);
    const std::vector<TEnvioNotas::TDesfecho> d = desfechos(notas);
    // Answers written into the rows, as a send does.
    for (const TEnvioNotas::TDesfecho& n : d) {
        cds.SetRecNo(n.linha + 1);
        cds.Edit();
        Coluna(cds, TCampoNota::pst_retorno).SetAsString(n.dsLog);
        cds.Post();
    }
    std::printf("%d notas; memória depois da carga: %.1f MB\n", notas, vmHwmKb() / 1024.0);

    TRelatorioEnvio::TCabecalho cabecalho;
    cabecalho.empresa = QStringLiteral("Exemplo Sistemas Ltda");
    cabecalho.arquivoLote = QFileInfo(lote).fileName();
    cabecalho.sha256Lote = TRelatorioEnvio::Sha256(lote);
    cabecalho.municipio = 9999;

    QElapsedTimer t;
    const double c = cpu();
    t.start();
    const TRelatorioEnvio relatorio = TRelatorioEnvio::DoEnvio(cds, cabecalho, d);
    std::printf("  relatório (valor):  %6.2f s [%6.2f s de CPU]\n", t.elapsed() / 1000.0, cpu() - c);

    // Each file: its seconds (wall clock and CPU) and its size.
    const auto medir = [&](const char* pNome, const QString& pArquivo, const std::function<void()>& pGravar) {
        const double c0 = cpu();
        t.start();
        try {
            pGravar();
        } catch (const EFalha& f) {
            std::fprintf(stderr, "%s\n", qPrintable(f.texto()));
            return false;
        }
        std::printf("  %-19s %6.2f s [%6.2f s de CPU], %.1f MB\n", pNome, t.elapsed() / 1000.0, cpu() - c0,
                    QFileInfo(pArquivo).size() / 1048576.0);
        return true;
    };
    const QString pdf = pasta.filePath(QStringLiteral("relatorio.pdf"));
    if (!medir("PDF:", pdf, [&] { TRelatorioPdf::Gravar(relatorio, pdf); })) return 1;
    QFile lido(pdf);
    if (lido.open(QIODevice::ReadOnly)) {
        const QByteArray b = lido.readAll();
        // Each page object names its type once; "/Type /Pages", the page tree, is not counted.
        std::printf("  páginas do PDF:     %lld\n",
                    static_cast<long long>(b.count("/Type /Page\n") + b.count("/Type /Page ")));
    }
    std::printf("  pico de memória:    %.1f MB\n", vmHwmKb() / 1024.0);
    const QString csv = pasta.filePath(QStringLiteral("notas.csv"));
    if (!medir("planilha:", csv, [&] { relatorio.GravarPlanilha(cds, csv); })) return 1;
    std::printf("Pico de memória no fim: %.1f MB\n", vmHwmKb() / 1024.0);
    return 0;
}
