#include "server/RetornoClass.h"

#include "batch/NFSeValidateClass.h"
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

// The server's text as a return line holds it: control characters become blanks, so that the line stays one
// line (no line feed or carriage return inside it) and 0x1A keeps its meaning of end of file for the reader.
QByteArray mensagemDaLinha(const QString& texto) {
    QByteArray b = Codificacao::codificar(texto);
    for (char& c : b)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return b;
}

} // namespace

QByteArray TArquivoRetorno::ParteLote(const QByteArray& pLinha) {
    // A line read back from a return file carries its answer after the note: only the note is kept, so that
    // a new answer never follows an old one. A batch line (3427 or 3443 characters) has nothing after it.
    const int tamanho = static_cast<int>(pLinha.size());
    const int dados = TNFSeValidate::TamanhoDados(pLinha.constData(), tamanho, true);
    for (int i = dados; i < tamanho; ++i)
        if (static_cast<unsigned char>(pLinha[i]) > 0x20) return pLinha.left(dados);
    return pLinha;
}

bool TArquivoRetorno::MensagemDoPrograma(const QString& pMensagem) {
    const QString m = pMensagem.trimmed();
    return m == MensagemErroEnvio || m == MensagemSituacaoDesconhecida || m == MensagemEnvioInterrompido;
}

bool TArquivoRetorno::Aceita(const QByteArray& pLinha, const QString& pMensagem) {
    // The line of a note the program could not send keeps the batch's own positions 17-35 (an emission date,
    // for a referencing note or whatever the billing software wrote there), with the program's text after it.
    if (MensagemDoPrograma(pMensagem)) return false;
    // Otherwise positions 17-35 hold the login's date and time only on the line of a note the server
    // accepted; its text ("OK!..." or not) does not decide, since the server's flag is what the mark records.
    return !trecho(pLinha, 17, 35).trimmed().isEmpty();
}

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
    const QByteArray lote = ParteLote(pLinha);
    QByteArray resto;
    if (pCancelamento.isValid())
        resto = trecho(lote, 42, 3320) + data(pCancelamento) + trecho(lote, 3331, 3830);
    else
        resto = trecho(lote, 42, 5000);
    pecas << resto + mensagemDaLinha(pDsLog) + kFimLinha;
    return pecas;
}

QByteArray TArquivoRetorno::LinhaErro(const QByteArray& pLinha, const QString& pTexto) {
    return ParteLote(pLinha) + mensagemDaLinha(pTexto) + kFimLinha;
}

TArquivoRetorno::~TArquivoRetorno() {
    if (fArquivo.isOpen()) fArquivo.close();
}

void TArquivoRetorno::Criar(const QString& pPastaPrograma, qint64 pCMC, const QDateTime& pDtHoje) {
    const QString pasta = PastaRetornos(pPastaPrograma);
    // The files name customers and their CPF/CNPJ: readable by the user alone.
    QDir().mkdir(pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString nome = NomeArquivo(pCMC, pDtHoje);
    const QString base = nome.left(nome.size() - 4);
    for (int n = 1;; ++n) {
        const QString caminho = QDir(pasta).filePath(n == 1 ? nome : base + QStringLiteral("-%1.RET").arg(n));
        fArquivo.setFileName(caminho);
        // NewOnly: the file is created here or not at all, so an existing return file is never touched.
        // Unbuffered: each piece reaches the system at once, and nothing held back is written after a
        // failure.
        if (fArquivo.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        // A name held by anything, a link that leads nowhere included, is taken: the next one is tried.
        const QFileInfo existente(caminho);
        if ((!existente.exists() && !existente.isSymLink()) || n > 9999)
            throw EArquivoRetorno(QStringLiteral("Não foi possível criar o arquivo de retorno \"%1\": %2")
                                      .arg(QDir::toNativeSeparators(caminho), fArquivo.errorString())
                                      .toStdString());
    }
}

void TArquivoRetorno::Gravar(const QList<QByteArray>& pPecas) {
    // The whole line in one write, so that an abrupt end leaves whole lines.
    QByteArray linha;
    for (const QByteArray& peca : pPecas)
        linha += peca;
    if (!linha.isEmpty()) {
        errno = 0;
        if (fArquivo.write(linha) != linha.size() || !fArquivo.flush()) {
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
    if (linha.endsWith('\n')) fFimUltimaLinha = fArquivo.pos();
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
