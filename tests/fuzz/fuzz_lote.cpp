// Fuzz target: one input is one file given to the batch loader, read once as a batch and once as a return
// file. Whatever the bytes, the load ends normally or with a fault the user can read, the rows kept are those
// of consecutive lines from the first, and nothing is read or written outside its place.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString& caminho() {
    // In memory where the system offers it: one file is written per input.
    static const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir pasta(base + QStringLiteral("/tessera-fuzz-lote-XXXXXX"));
    static const QString arquivo = pasta.filePath(QStringLiteral("lote.txt"));
    return arquivo;
}

[[noreturn]] void falhar(const char* motivo) {
    std::fprintf(stderr, "fuzz_lote: %s\n", motivo);
    std::abort();
}

void gravar(const uint8_t* dados, size_t tamanho) {
    const QByteArray nome = QFile::encodeName(caminho());
    const int fd = ::open(nome.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) falhar("não foi possível gravar o arquivo de entrada");
    size_t feito = 0;
    while (feito < tamanho) {
        const ssize_t n = ::write(fd, dados + feito, tamanho - feito);
        if (n <= 0) falhar("gravação incompleta");
        feito += static_cast<size_t>(n);
    }
    ::close(fd);
}

void carregar(bool retorno) {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    int linhaDaFalha = -1;
    try {
        TNFSeValidate validador(caminho());
        try {
            validador.Validate(cds, retorno);
        } catch (const EFalha& f) {
            if (f.texto().isEmpty()) falhar("falha sem texto");
            linhaDaFalha = validador.GetLinhaAtual();
        }
    } catch (const EFalha&) {
        falhar("o arquivo gravado não foi encontrado ou aberto");
    }
    // Rows are the lines from 1 on, in order; a failed load keeps at most the failing line's own row.
    const int linhas = cds.RecordCount();
    if (linhaDaFalha >= 0 && linhas > linhaDaFalha) falhar("mais linhas na tabela que as lidas");
    TField& id = cds.FieldByName(QStringLiteral("pId"));
    TField& retornoCampo = cds.FieldByName(QStringLiteral("pst_retorno"));
    for (int i = 0; i < linhas; ++i) {
        cds.SetRecNo(i + 1);
        if (id.AsInteger() != i + 1) falhar("pId fora de sequência");
        if (!retorno && !retornoCampo.IsNull()) falhar("retorno preenchido fora do modo de retorno");
        if (retornoCampo.AsBytes().size() > 200) falhar("retorno maior que a coluna");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    gravar(dados, tamanho);
    carregar(false);
    carregar(true);
    return 0;
}
