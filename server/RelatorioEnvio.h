#pragma once

#include "batch/CamposNota.h"
#include "platform/ClientDataSet.h"
#include "server/TransmissaoClass.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <array>
#include <functional>
#include <vector>

class TSessaoEnvio;

// The colour a row of notes takes, read from the first three characters of its answer text (letter case
// counts): "OK!" processed, "ERR" failed, anything else none. The grid and the PDF report paint with it.
enum class TCorRetorno { Processada, Falhou, Nenhuma };
TCorRetorno CorDoRetorno(const QString& pRetorno);
// The colour of a row whose outcome is known: what its text says, except that a row is processed (green)
// exactly when its note was accepted. An accepted note is green whatever its text; a text that begins with
// "OK!" on a note that was not accepted (a return line without the mark of an acceptance) is shown as failed,
// so that the colour never says more than the outcome that the counts, the resumed send and the reports use.
TCorRetorno CorDaNota(bool pAceita, const QString& pRetorno);

// What a send did to the notes of the table, as a value: who sent what and when (the header), one row per
// note with its outcome and the server's message whole, and the totals per outcome. It is made from the notes
// table and the send session right after a send, or from the table of a return file loaded back; the PDF
// report (report/RelatorioPdf.h) and the spreadsheet (GravarPlanilha) are written from it.
class TRelatorioEnvio {
public:
    using TSituacao = TEnvioNotas::TSituacao;

    struct TCabecalho {
        QString empresa; // company name
        QString cnpj;
        qint64 cmc = 0; // municipal registration code; 0 when unknown
        qint32 municipio = 0;
        QString nomeMunicipio; // "NAME - UF" of the directory; empty when unknown
        QString arquivoLote;   // file name without its folder; empty when unknown
        QString sha256Lote;    // lower-case hexadecimal; empty when unknown
        QString arquivoRetorno;
        QString sha256Retorno;
        QDateTime inicio; // invalid when unknown
        QDateTime fim;
        qint32 usuario = -1; // the user code of the login; -1 when unknown
        // Made from a return file: the begin is the server's time of the login (the file's name), the end the
        // file's last write.
        bool doRetorno = false;
    };

    struct TNota {
        int linha = 0; // 1-based row of the table (the batch line)
        qint32 nrRps = 0;
        qint32 serieRps = 0;
        qint32 tipoRps = 0;
        QDate emissaoRps;          // invalid when the batch has none
        QString documentoTomador;  // CPF "000.000.000-00" or CNPJ "00.000.000/0000-00"; as the file has it otherwise
        QString nomeTomador;
        qint64 servicos = 0; // in cents
        qint64 iss = 0;
        TSituacao situacao = TSituacao::NaoEnviada;
        TCorRetorno cor = TCorRetorno::Nenhuma;
        qint32 nrNfse = 0;  // the NFS-e number of an accepted note; 0 otherwise
        QString mensagem;   // the server's message whole (or the program's own text); see kLinhaNoRelatorio
    };

    // Bytes of a return file's line (the note and the server's message) that a report made from that file
    // shows: one less than the notes table keeps of a line, so that a line that went on is known; the message
    // of a longer line is shown as far as that and ends in kMarcaCorte.
    static constexpr int kLinhaNoRelatorio = Campo(TCampoNota::plinha).tamanho - 1;
    static inline const QString kMarcaCorte = QStringLiteral(" … [texto cortado]");

    struct TTotal {
        int notas = 0;
        qint64 servicos = 0; // in cents
        qint64 iss = 0;
    };

    // The four outcomes in the order the report lists them.
    static constexpr std::array<TSituacao, 4> kSituacoes{TSituacao::Aceita, TSituacao::Recusada,
                                                         TSituacao::NaoEnviada, TSituacao::Desconhecida};

    // After a send: every row of the table, those of this send with the outcome and the whole message the
    // session reported (pDesfechos), the others (rows a send of the pending notes left alone) with what their
    // answer text tells, or accepted where pAceitaAntes says so.
    static TRelatorioEnvio DoEnvio(const TClientDataSet& pNotas, TCabecalho pCabecalho,
                                   const std::vector<TEnvioNotas::TDesfecho>& pDesfechos,
                                   const std::function<bool(int pLinha)>& pAceitaAntes = {});
    // The header of a send that just ended: the company of its login, the user code, the times of the
    // session, the return file (and its SHA-256), the batch file's name and its SHA-256 (pShaLote, taken when
    // the send began; empty: unknown).
    static TCabecalho CabecalhoDoEnvio(const TSessaoEnvio& pSessao, qint32 pMunicipio, const QString& pArquivoLote,
                                       const QString& pShaLote);
    // From a return file loaded into pNotas (return mode): each line's outcome and message as the file holds
    // them; the company from the lines and the file's name, the times from the file.
    static TRelatorioEnvio DoRetorno(const TClientDataSet& pNotas, qint32 pMunicipio,
                                     const QString& pCaminhoRetorno);

    // The SHA-256 of a file in lower-case hexadecimal; empty when it cannot be read.
    static QString Sha256(const QString& pCaminho);

    // The report's words for an outcome: "Aceita", "Recusada", "Não enviada", "Desconhecida" (the JSON of
    // tessera-enviar names the same four: TEnvioNotas::NomeSituacao).
    static QString TextoSituacao(TSituacao pSituacao);
    // An amount in cents in the Brazilian form, "1.234,56".
    static QString TextoValor(qint64 pCentavos);

    const TCabecalho& Cabecalho() const { return fCabecalho; }
    const std::vector<TNota>& Notas() const { return fNotas; }
    TTotal Total(TSituacao pSituacao) const { return fTotais[static_cast<size_t>(pSituacao)]; }
    TTotal TotalGeral() const;

    // The spreadsheet of the notes, for the Brazilian spreadsheet programs to open by double-click: UTF-8
    // with its byte order mark, ";" between cells, CR LF between lines; the first column the outcome in the
    // report's words, then every column the grid shows, with its title and its text as the grid shows it
    // (amounts with the decimal comma, dates DD/MM/AAAA), but "Status do Retorno" holds the message whole.
    // A text cell that a spreadsheet would take for a formula (it begins with =, +, -, @, a tab or a carriage
    // return) gets a leading apostrophe. pNotas is the table the report was made from. Readable by the user
    // alone (it names customers), whatever file it replaces. Written whole or not
    // at all: a failure raises EFalha (the text names the file, the detail gives the system's reason) and
    // leaves any earlier file of that name as it was.
    void GravarPlanilha(const TClientDataSet& pNotas, const QString& pCaminho) const;

    // Titles of the spreadsheet's first line.
    static QStringList TitulosPlanilha();
    static inline const QString kTituloSituacao = QStringLiteral("Situação");

private:
    void somar(const TNota& n);

    TCabecalho fCabecalho;
    std::vector<TNota> fNotas;
    std::array<TTotal, 4> fTotais{};
};
