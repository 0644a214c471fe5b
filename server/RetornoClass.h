#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <stdexcept>

// A return file could not be created, written or closed.
class EArquivoRetorno : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The return file of one send: folder "Retornos" beside the program, name "NFSE" + company code (at least 9
// digits) + "-" + the server's date and time of the login (AAAAMMDDHHMMSS) + ".RET", one line per note in the
// order of the notes table, Windows-1252 text with CR LF line ends. Each line goes out in one write and is
// flushed at once, so an abrupt end leaves whole lines. A send never replaces an existing file: when the name
// is taken (by anything, a dangling link included), the new file gets "-2", "-3", ... before ".RET". The
// folder and the files are created readable by the user alone.
class TArquivoRetorno {
public:
    static inline const QString MensagemErroEnvio =
        QStringLiteral("ERRO! NFS-e NÃO INSERIDA. ERRO AO ENVIAR A NOTA.");
    // The call went out but its answer never came back: the server may have saved the note.
    static inline const QString MensagemSituacaoDesconhecida =
        QStringLiteral("ERRO! SITUAÇÃO DA NFS-e DESCONHECIDA: A CONEXÃO CAIU ANTES DA RESPOSTA. CONFIRA NO "
                       "PORTAL OU REENVIE SOMENTE AS PENDENTES.");
    // The user stopped the send before this note was sent.
    static inline const QString MensagemEnvioInterrompido =
        QStringLiteral("ERRO! NFS-e NÃO ENVIADA. ENVIO INTERROMPIDO PELO USUÁRIO.");

    static QString NomeArquivo(qint64 pCMC, const QDateTime& pDtHoje);
    static QString PastaRetornos(const QString& pPastaPrograma);

    // The four pieces of the line of a note whose save call ran, from the values its row holds after the
    // answer: positions 1-16 (number in 15 digits, status), 17-35 (the login's date-time when accepted, else
    // blanks), 36-41 (competence), and the rest of the batch line (with the cancellation date at 3321-3330
    // when there is one) followed by the server's message and the line end.
    static QList<QByteArray> PecasNota(qint64 pNrNfse, qint64 pStNfse, bool pAceita, const QDateTime& pDtHoje,
                                       const QByteArray& pCompetencia, const QByteArray& pLinha,
                                       const QDate& pCancelamento, const QString& pDsLog);
    // The line of a note without an answer of the server: the batch line as loaded and the text.
    static QByteArray LinhaErro(const QByteArray& pLinha, const QString& pTexto = MensagemErroEnvio);
    // In both, pLinha is the note's line as loaded (plinha); a line read back from a return file gives only its
    // batch part (ParteLote), and control characters of the text become blanks.
    static QByteArray ParteLote(const QByteArray& pLinha);

    // Whether a whole line read back from a return file (pLinha the line, pMensagem its whole message) records
    // an acceptance: the writer marks an accepted note, and only such a note, with the login's date-time at
    // positions 17-35, whatever the server's text says; a line with a text of the program's own
    // (MensagemErroEnvio, MensagemSituacaoDesconhecida, MensagemEnvioInterrompido) keeps the batch's positions
    // and is never an acceptance. A text that begins with "OK!" without the mark is not one either. The line
    // must be whole (the loader leaves a cut last line out) and of a return file (the loader refuses a batch):
    // readers ask TEnvioNotas::SituacaoNoRetorno, which also tells the other outcomes.
    static bool Aceita(const QByteArray& pLinha, const QString& pMensagem);
    static bool MensagemDoPrograma(const QString& pMensagem);

    TArquivoRetorno() = default;
    ~TArquivoRetorno();
    TArquivoRetorno(const TArquivoRetorno&) = delete;
    TArquivoRetorno& operator=(const TArquivoRetorno&) = delete;

    // Creates the folder when missing (one level) and a new file; the path is then Caminho().
    void Criar(const QString& pPastaPrograma, qint64 pCMC, const QDateTime& pDtHoje);
    QString Caminho() const { return fArquivo.fileName(); }
    bool Aberto() const { return fArquivo.isOpen(); }

    // Writes the pieces of a line in one write and flushes. A write that fails cuts the file back to its last
    // complete line and raises EArquivoRetorno with the system's reason.
    void Gravar(const QList<QByteArray>& pPecas);
    void Fechar();

private:
    QFile fArquivo;
    qint64 fFimUltimaLinha = 0;
};
