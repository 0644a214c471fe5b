#include "server/RetornoClass.h"

#include "platform/Codificacao.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

const QByteArray kFimLinha("\r\n");

QByteArray comZeros(qint64 valor, int digitos) {
    QByteArray texto = QByteArray::number(valor < 0 ? -valor : valor);
    if (texto.size() < digitos) texto.prepend(QByteArray(digitos - texto.size(), '0'));
    if (valor < 0) texto.prepend('-');
    return texto;
}

QByteArray dataHora(const QDateTime& valor) {
    const QDate d = valor.date();
    const QTime t = valor.time();
    return comZeros(d.day(), 2) + '/' + comZeros(d.month(), 2) + '/' + comZeros(d.year(), 4) + ' ' +
           comZeros(t.hour(), 2) + ':' + comZeros(t.minute(), 2) + ':' + comZeros(t.second(), 2);
}

QByteArray data(const QDate& d) {
    return comZeros(d.day(), 2) + '/' + comZeros(d.month(), 2) + '/' + comZeros(d.year(), 4);
}

// Characters from..to (counted from 1) of the line, as far as the line goes.
QByteArray trecho(const QByteArray& linha, int de, int ate) {
    if (de > linha.size()) return {};
    return linha.mid(de - 1, qMin(ate, static_cast<int>(linha.size())) - de + 1);
}

} // namespace

QString TArquivoRetorno::NomeArquivo(qint64 pCMC, const QDateTime& pDtHoje) {
    const QDate d = pDtHoje.date();
    const QTime t = pDtHoje.time();
    return QStringLiteral("NFSE") + QString::fromLatin1(comZeros(pCMC, 9)) + QLatin1Char('-') +
           QString::fromLatin1(comZeros(d.year(), 4) + comZeros(d.month(), 2) + comZeros(d.day(), 2) +
                               comZeros(t.hour(), 2) + comZeros(t.minute(), 2) + comZeros(t.second(), 2)) +
           QStringLiteral(".RET");
}

QString TArquivoRetorno::PastaRetornos(const QString& pPastaPrograma) {
    return QDir(pPastaPrograma).filePath(QStringLiteral("Retornos"));
}

QList<QByteArray> TArquivoRetorno::PecasNota(qint64 pNrNfse, qint64 pStNfse, bool pAceita,
                                             const QDateTime& pDtHoje, const QByteArray& pCompetencia,
                                             const QByteArray& pLinha, const QDate& pCancelamento,
                                             const QString& pDsLog) {
    QList<QByteArray> pecas;
    pecas << comZeros(pNrNfse, 15) + QByteArray::number(pStNfse);
    pecas << (pAceita ? dataHora(pDtHoje) : QByteArray(19, ' '));
    // The competence keeps its six places, so that every later position stays where the layout puts it.
    QByteArray competencia = pCompetencia;
    if (competencia.size() < 6) competencia.append(QByteArray(6 - competencia.size(), ' '));
    pecas << competencia;
    QByteArray resto;
    if (pCancelamento.isValid())
        resto = trecho(pLinha, 42, 3320) + data(pCancelamento) + trecho(pLinha, 3331, 3830);
    else
        resto = trecho(pLinha, 42, 5000);
    pecas << resto + Codificacao::codificar(pDsLog) + kFimLinha;
    return pecas;
}

QByteArray TArquivoRetorno::LinhaErro(const QByteArray& pLinha, const QString& pTexto) {
    return pLinha + Codificacao::codificar(pTexto) + kFimLinha;
}

TArquivoRetorno::~TArquivoRetorno() {
    if (fArquivo.isOpen()) fArquivo.close();
}

void TArquivoRetorno::Criar(const QString& pPastaPrograma, qint64 pCMC, const QDateTime& pDtHoje) {
    const QString pasta = PastaRetornos(pPastaPrograma);
    QDir().mkdir(pasta);
    const QString nome = NomeArquivo(pCMC, pDtHoje);
    const QString base = nome.left(nome.size() - 4);
    for (int n = 1;; ++n) {
        const QString caminho = QDir(pasta).filePath(n == 1 ? nome : base + QStringLiteral("-%1.RET").arg(n));
        fArquivo.setFileName(caminho);
        // NewOnly: the file is created here or not at all, so an existing return file is never touched.
        // Unbuffered: each piece reaches the system at once, and nothing held back is written after a
        // failure.
        if (fArquivo.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return;
        if (!QFileInfo::exists(caminho) || n > 9999)
            throw EArquivoRetorno(QStringLiteral("Não foi possível criar o arquivo de retorno \"%1\": %2")
                                      .arg(QDir::toNativeSeparators(caminho), fArquivo.errorString())
                                      .toStdString());
    }
}

void TArquivoRetorno::Gravar(const QList<QByteArray>& pPecas) {
    for (const QByteArray& peca : pPecas) {
        errno = 0;
        if (fArquivo.write(peca) != peca.size() || !fArquivo.flush()) {
            // The system's reason (a full disk, a size limit), not the library's "Unknown error"; and the
            // file is cut back to its last complete line, so that every line in it stays whole.
            const int erro = errno;
            const QString motivo =
                erro != 0 ? QString::fromLocal8Bit(std::strerror(erro)) : fArquivo.errorString();
            fArquivo.resize(fFimUltimaLinha);
            throw EArquivoRetorno(QStringLiteral("Não foi possível gravar no arquivo de retorno \"%1\": %2")
                                      .arg(QDir::toNativeSeparators(fArquivo.fileName()), motivo)
                                      .toStdString());
        }
    }
    if (!pPecas.isEmpty() && pPecas.last().endsWith('\n')) fFimUltimaLinha = fArquivo.pos();
}

void TArquivoRetorno::Fechar() {
    if (!fArquivo.isOpen()) return;
    const bool ok = fArquivo.flush();
    fArquivo.close();
    if (!ok || fArquivo.error() != QFileDevice::NoError)
        throw EArquivoRetorno(QStringLiteral("Não foi possível fechar o arquivo de retorno \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(fArquivo.fileName()), fArquivo.errorString())
                                  .toStdString());
}
