// bench_carga: speed and memory of loading batch files.
// For a 10,000-line and a 100,000-line generated file, in one run: plain line-by-line reading (MB/s), the
// core loader filling the notes table (MB/s, lines/s), the window's load of the 10,000-line file (offscreen,
// seconds) and the peak memory of the process (VmHWM) after the 10,000-line loads and after the 100,000-line
// ones.
// --fumaca: a quick run on tiny files (used as a smoke test).
// --perfil [LINHAS [VEZES]]: only the core loader, VEZES loads (default 3) of a LINHAS-line file (default 10,000),
// for a profiler (perf record, valgrind --tool=callgrind --toggle-collect='TNFSeValidate::Validate*').
// --perfil-janela [LINHAS [VEZES]]: the same with the window's load (callgrind:
// --toggle-collect='TTesseraForm::btnCarregarArquivoClick*').

#include "app/Aplicacao.h"
#include "app/NotasModel.h"
#include "batch/NFSeValidateClass.h"
#include "bench/GeradorLote.h"
#include "bench/PicoMemoria.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

// Wall-clock and CPU time of one measured step. On a busy machine the CPU time is the fairer figure; both are
// printed.
struct Tempo {
    double parede = 0;
    double cpu = 0;
};

double cpuAgora() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Cronometro {
public:
    Cronometro() : fCpu(cpuAgora()) { fParede.start(); }
    Tempo parar() const { return {static_cast<double>(fParede.nsecsElapsed()) / 1e9, cpuAgora() - fCpu}; }

private:
    QElapsedTimer fParede;
    double fCpu;
};

double mb(qint64 bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Plain reading: std::getline over the file, the bytes of every line touched.
Tempo leituraSimples(const QString& caminho) {
    Cronometro t;
    std::ifstream in(caminho.toStdString(), std::ios::binary);
    std::string linha;
    quint64 soma = 0;
    while (std::getline(in, linha))
        soma += linha.size() + static_cast<unsigned char>(linha.empty() ? 0 : linha.back());
    const Tempo s = t.parar();
    if (soma == 0) std::printf("(arquivo vazio)\n");
    return s;
}

// The core loader into a fresh notes table; seconds.
Tempo cargaNucleo(const QString& caminho, int esperadas) {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    Cronometro t;
    TNFSeValidate carga(caminho);
    carga.Validate(cds, false);
    const Tempo s = t.parar();
    if (cds.RecordCount() != esperadas) {
        std::fprintf(stderr, "carga incompleta: %d de %d linhas\n", cds.RecordCount(), esperadas);
        std::exit(1);
    }
    return s;
}

// The window's load of the file, as a click on the load button; seconds.
Tempo cargaJanela(const QString& caminho, int esperadas) {
    TTesseraForm janela;
    janela.show();
    if (!QTest::qWaitForWindowExposed(&janela)) std::fprintf(stderr, "janela não exposta\n");
    auto* carregar = controle<QAbstractButton>(janela, "btnCarregarArquivo");
    controle<QLineEdit>(janela, "edPathFile")->setText(caminho);
    carregar->setEnabled(true);
    Cronometro t;
    carregar->click();
    QCoreApplication::processEvents(); // the last repaint of the grid
    const Tempo s = t.parar();
    if (TJanelaTeste::notas(janela).RecordCount() != esperadas ||
        controle<QTableView>(janela, "griNotas")->model()->rowCount() != esperadas ||
        !Roteiro::mostradas().isEmpty()) {
        std::fprintf(stderr, "carga da janela falhou\n");
        std::exit(1);
    }
    return s;
}

// The best of some runs, wall-clock and CPU time each.
void guardarMelhor(Tempo& m, const Tempo& t) {
    m.parede = std::min(m.parede, t.parede);
    m.cpu = std::min(m.cpu, t.cpu);
}

template <typename F> Tempo melhor(int vezes, F f) {
    Tempo m{1e30, 1e30};
    for (int i = 0; i < vezes; ++i)
        guardarMelhor(m, f());
    return m;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TAplicacao app(argc, argv);
    TAplicacao::aplicarAparencia();
    Roteiro::ativar();
    const QStringList args = app.arguments();
    const qsizetype perfilJanela = args.indexOf(QStringLiteral("--perfil-janela"));
    if (const qsizetype i = perfilJanela >= 0 ? perfilJanela : args.indexOf(QStringLiteral("--perfil")); i >= 0) {
        const int linhas = args.value(i + 1, QStringLiteral("10000")).toInt();
        const int vezes = args.value(i + 2, QStringLiteral("3")).toInt();
        QTemporaryDir pasta;
        const QString arq = pasta.filePath(QStringLiteral("lote.txt"));
        if (linhas <= 0 || vezes <= 0 || !GeradorLote().gravar(arq, linhas)) {
            std::fprintf(stderr, "uso: bench_carga --perfil|--perfil-janela [LINHAS [VEZES]]\n");
            return 1;
        }
        const double m = mb(QFileInfo(arq).size());
        for (int v = 0; v < vezes; ++v) {
            const Tempo t = perfilJanela >= 0 ? cargaJanela(arq, linhas) : cargaNucleo(arq, linhas);
            std::printf("carga %s: %.0f MB/s [%.0f MB/s]\n", perfilJanela >= 0 ? "na janela" : "do núcleo",
                        m / t.parede, m / t.cpu);
        }
        return 0;
    }
    const bool fumaca = args.contains(QStringLiteral("--fumaca"));
    const int pequeno = fumaca ? 50 : 10000;
    const int grande = fumaca ? 200 : 100000;
    const int repeticoes = fumaca ? 1 : 5;

    QTemporaryDir pasta;
    const QString arqPequeno = pasta.filePath(QStringLiteral("lote-pequeno.txt"));
    const QString arqGrande = pasta.filePath(QStringLiteral("lote-grande.txt"));
    if (!GeradorLote().gravar(arqPequeno, pequeno) || !GeradorLote(7).gravar(arqGrande, grande)) {
        std::fprintf(stderr, "não foi possível gerar os arquivos\n");
        return 1;
    }
    const qint64 bytesPequeno = QFileInfo(arqPequeno).size();
    const qint64 bytesGrande = QFileInfo(arqGrande).size();

    std::printf(
        "Carga de lotes (melhor de %d execuções; tempo de relógio, e entre colchetes o tempo de CPU)\n",
        repeticoes);
    Tempo nucleoPequeno;
    for (const auto& [caminho, linhas, bytes] :
         {std::tuple{arqPequeno, pequeno, bytesPequeno}, std::tuple{arqGrande, grande, bytesGrande}}) {
        const Tempo simples = melhor(repeticoes, [&] { return leituraSimples(caminho); });
        // The core's and the window's loads of the same file take turns, so that a machine whose speed drifts
        // weighs on both alike.
        Tempo nucleo{1e30, 1e30}, janela{1e30, 1e30};
        for (int i = 0; i < repeticoes; ++i) {
            guardarMelhor(nucleo, cargaNucleo(caminho, linhas));
            if (linhas == pequeno) guardarMelhor(janela, cargaJanela(caminho, linhas));
        }
        const double m = mb(bytes);
        std::printf("%7d linhas, %.1f MB:\n", linhas, m);
        std::printf("  leitura simples linha a linha: %.0f MB/s [%.0f MB/s]\n", m / simples.parede,
                    m / simples.cpu);
        std::printf(
            "  carga do núcleo: %.0f MB/s, %.0f linhas/s, %.3f s [%.0f MB/s, %.0f linhas/s, %.3f s]\n",
            m / nucleo.parede, linhas / nucleo.parede, nucleo.parede, m / nucleo.cpu, linhas / nucleo.cpu,
            nucleo.cpu);
        std::printf("  carga do núcleo / leitura simples: %.1f%% [%.1f%%]\n",
                    100.0 * simples.parede / nucleo.parede, 100.0 * simples.cpu / nucleo.cpu);
        if (linhas == pequeno) {
            nucleoPequeno = nucleo;
            std::printf("  carga na janela (offscreen): %.3f s, %.2fx a carga do núcleo [%.3f s, %.2fx]\n",
                        janela.parede, janela.parede / nucleo.parede, janela.cpu, janela.cpu / nucleo.cpu);
            std::printf(
                "  pico de memória após as cargas de %d linhas: %.1f MB (limite 2 x %.1f + 80 = %.1f MB)\n",
                linhas, vmHwmKb() / 1024.0, m, 2 * m + 80);
        }
    }
    std::printf("Pico de memória no fim: %.1f MB\n", vmHwmKb() / 1024.0);
    return 0;
}
