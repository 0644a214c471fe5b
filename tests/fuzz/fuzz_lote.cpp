// Fuzz target: one input is one file given to the batch loader, read once as a batch and once as a return
// file, each time by the load and by the walk through every fault (the validator's --todos, the window's list
// of faults). Whatever the bytes, the load ends normally or with a fault the user can read, the rows kept are
// those of consecutive lines from the first, the walk meets the load's first fault first and accounts for
// every line, and nothing is read or written outside its place.

#include "batch/FalhasLote.h"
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

// The first fault of a load: its line (-1 without fault; 0 for the whole file) and text.
struct PrimeiraFalha {
    int linha = -1;
    QString texto;
};

// Every fault, as the walk hands them over: in the order of the lines, each line once, long runs of one kind
// cut after the limit, and the counts adding up.
void percorrer(bool retorno, const PrimeiraFalha& primeira, int notasDaCarga) {
    QList<TFalhasLote::TFalha> falhas;
    TFalhasLote::TResultado r;
    try {
        r = TFalhasLote::Percorrer(caminho(), retorno, [&](const TFalhasLote::TFalha& f) { falhas << f; });
    } catch (const EFalha&) {
        falhar("o percurso não leu o arquivo gravado");
    }
    if ((primeira.linha < 0) != falhas.isEmpty()) falhar("percurso e carga discordam sobre haver falha");
    if (falhas.isEmpty()) {
        if (r.notas != notasDaCarga || r.linhas != notasDaCarga) falhar("notas do percurso diferem da carga");
        return;
    }
    if (falhas[0].linha != primeira.linha || falhas[0].texto != primeira.texto)
        falhar("a primeira falha do percurso não é a da carga");
    qint64 contadas = 0;
    int linhasComFalha = 0, anterior = 0, seguidas = 0;
    QString tipoDaSequencia;
    for (int i = 0; i < falhas.size(); ++i) {
        const TFalhasLote::TFalha& f = falhas[i];
        if (f.texto.isEmpty()) falhar("falha sem texto no percurso");
        if (f.linha > r.linhas || f.ultimaLinha > r.linhas) falhar("falha depois da última linha");
        if (f.linha > 0 && f.linha <= anterior) falhar("linhas fora de ordem ou repetidas");
        if (f.linha == 0 && falhas.size() != 1) falhar("falha do arquivo ao lado de falhas de linha");
        if ((f.ini == 0) != f.campo.isEmpty() || f.fim < f.ini) falhar("posições sem campo");
        if (f.resumo()) {
            if (seguidas != TFalhasLote::LimiteRepetidas || f.ultimaLinha < f.linha ||
                f.repetidas > f.ultimaLinha - f.linha + 1 || f.campo != falhas[i - 1].campo)
                falhar("resumo de repetições sem as falhas que o justificam");
            contadas += f.repetidas;
            linhasComFalha += static_cast<int>(f.repetidas);
            anterior = f.ultimaLinha;
            seguidas = -1; // the run is over: the next fault is of another kind
            continue;
        }
        const QString tipo = f.campo + QLatin1Char('\n') + f.manchete();
        if (seguidas < 0 && tipo == tipoDaSequencia) falhar("a sequência continuou depois do resumo");
        seguidas = seguidas > 0 && tipo == tipoDaSequencia ? seguidas + 1 : 1;
        tipoDaSequencia = tipo;
        if (seguidas > TFalhasLote::LimiteRepetidas) falhar("mais repetições que o limite");
        ++contadas;
        if (f.linha > 0) {
            ++linhasComFalha;
            anterior = f.linha;
        }
    }
    if (contadas != r.falhas) falhar("contagem de falhas do percurso não confere");
    if (r.notas + linhasComFalha != r.linhas) falhar("linhas do percurso não somam");
}

void carregar(bool retorno) {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    int linhaDaFalha = -1;
    PrimeiraFalha primeira;
    try {
        TNFSeValidate validador(caminho());
        try {
            validador.Validate(cds, retorno);
        } catch (const EFalha& f) {
            if (f.texto().isEmpty()) falhar("falha sem texto");
            linhaDaFalha = validador.GetLinhaAtual();
            primeira = {linhaDaFalha, f.texto()};
        }
    } catch (const EFalha&) {
        falhar("o arquivo gravado não foi encontrado ou aberto");
    }
    percorrer(retorno, primeira, cds.RecordCount());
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
