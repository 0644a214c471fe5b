// Runs the fuzz target linked beside it over every file of the folders named on the command line (the seed
// corpus and the inputs that once made it fail), the same way the fuzzer calls it. A failing input ends the
// program through the target's own checks or the sanitizers.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho);
// Defined by the targets that prepare something once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    QCoreApplication app(argc, argv);
    int casos = 0;
    for (const QString& pasta : app.arguments().mid(1)) {
        const QFileInfoList arquivos =
            QDir(pasta).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : arquivos) {
            QFile f(info.filePath());
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "não foi possível ler %s\n", qPrintable(info.filePath()));
                return 1;
            }
            const QByteArray dados = f.readAll();
            std::printf("%s\n", qPrintable(info.filePath()));
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(dados.constData()),
                                   static_cast<size_t>(dados.size()));
            ++casos;
        }
    }
    std::printf("%d casos\n", casos);
    return casos > 0 ? 0 : 1;
}
