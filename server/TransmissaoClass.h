#pragma once

#include "platform/ClientDataSet.h"
#include "platform/banco/BancoDados.h"
#include "platform/banco/BancoDadosPipeline.h"
#include "server/RetornoClass.h"
#include "server/TesseraClass.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The company check: may the company of the login issue notes now?
struct TValidacaoEmpresa {
    bool permitida = false;
    QString dsObs; // the server's explanation, for the user
};

namespace Transmissao {

// The two questions asked before the notes, as statements to send with others (TEnvioNotas::Preparar), and
// the reading of their answers: a failed call raises its database fault.
// Whether the company may issue: a result without a row reads as not allowed, with no message.
BancoDados::TComandoPronto ComandoValidaEmpresa(qint32 pIdCadMob);
TValidacaoEmpresa LerValidacaoEmpresa(const BancoDados::TPipeline::TDesfecho& pResposta);
// The state abbreviation of the municipality (empty when the server has no row for it).
BancoDados::TComandoPronto ComandoUFMunicipio(qint32 pMunicipio);
QString LerUFMunicipio(const BancoDados::TPipeline::TDesfecho& pResposta);

// The statement that saves one note: 92 arguments, typed nulls written in, every value a named parameter.
// A referencing note (pst_sincronizacao 4 or 5) also sends the number and emission of the NFS-e it names.
QString ComandoSalvarNota(bool pReferencia);

// The note's signature: MD5 twice, in lower case, of the registration id, the customer's name as the table
// holds it, the note status and the constant shared with the server.
QString Assinatura(qint32 pIdCadMob, const QString& pRazaoTomador, qint32 pStNfse, const QString& pConstante);

// True for a referencing note.
bool NotaReferenciada(qint32 pStSincronizacao);

// A note of the loaded batch that an earlier return file shows as accepted: its row (0-based) and what that
// file holds of the answer.
struct TNotaAceita {
    int linha = 0;
    QString resposta;
    qint32 nrNfse = 0;
    qint32 stNfse = 0;
    QDateTime emissao;   // invalid when the file holds none
    QString competencia; // empty when the file holds none
    QDate cancelamento;  // invalid when the file holds none
};

// How far return files answer for the loaded batch.
struct TConferenciaRetornos {
    int total = 0;       // notes of the batch
    int respondidas = 0; // notes whose very line (what the answer fills aside) a return file holds
    // Lines of the batch (1-based) whose RPS a return file holds with another line: changed since that send.
    QList<int> alteradas;
    // Notes of the return files whose RPS the batch does not hold: of another batch.
    int estranhas = 0;
    // Whether the files hold anything that is not a note of this batch as it stands: they were written for
    // another batch, or lines changed since. A return of this batch, also one cut short or one of a resumed
    // send, holds none.
    bool Duvidosa() const { return estranhas > 0 || !alteradas.isEmpty(); }
};

// The rows of the loaded batch (0-based, in table order) that none of the return files accepted
// (TArquivoRetorno::Aceita, whatever the answer's text): what a resumed send sends. A note counts as accepted
// only when a return file holds its very line as accepted: found by RPS number, series and type (never by line
// position), then compared whole, the parts that the answer fills aside (positions 1-41 and the cancellation
// date). A note whose RPS a return file holds with another line was changed after that send: it is sent again
// and listed in conferencia. Where the batch or a return file holds a key more than once, each line of a
// return file answers for one note, and a warning names those lines. A blank or cut-short last line of a
// return file is skipped with a warning. A return file that cannot be read, that belongs to another
// municipality or another provider, or that holds no note of the batch at all raises EFalha with a message for
// the user naming the file.
struct TPendentes {
    std::vector<int> linhas;          // to send
    std::vector<TNotaAceita> aceitas; // the accepted rows and the answer that accepted each of them
    QStringList avisos;               // for the information box (the window) or standard error (the tools)
    TConferenciaRetornos conferencia; // how many notes the files answer for, and which lines changed
};
TPendentes LinhasPendentes(TClientDataSet& pNotas, qint32 pMunicipio, const QStringList& pRetornos);

// Writes into the batch's rows what the return file holds of their accepted answers: the answer text, the
// NFS-e number and status, the emission, the competence and the cancellation date, as a send would have.
void RestaurarAceitas(TClientDataSet& pNotas, const std::vector<TNotaAceita>& pAceitas);

} // namespace Transmissao

// How many note calls may be in flight. It starts at kInicial (or at the ceiling when that is lower) and grows,
// never past the ceiling (the setting SendWindow), to what the link holds: the server's pace times the
// shortest round trip an answer took, with a quarter again as margin, at most four times larger at each step.
// The pace is read from answers that come one after the other (a burst), not across the pauses in which the
// link kept the server waiting: so a slow link is known for what it is from the first answers, not one round
// trip at a time. A window too small to show a burst grows by half at each round trip. On a link whose round
// trip is short beside the server's own time it stays where it started; on a slow link it grows until the
// server, not the link, sets the pace. The round trip of the flight before the notes (the company check) sets
// where it starts on a slow link. Times in milliseconds from any fixed start.
class TJanelaEnvio {
public:
    static constexpr int kInicial = 128;
    // The pace of a quick municipal server, in notes per millisecond: the first window on a slow link is what
    // such a server answers in a round trip.
    static constexpr double kRitmoPresumido = 4.5;

    explicit TJanelaEnvio(int pTeto);
    int Atual() const { return fAtual; }
    int Teto() const { return fTeto; }
    // Starts lower than kInicial (a test that watches the window grow); the start then stays as given.
    void DefinirInicial(int pInicial) {
        fAtual = qBound(1, pInicial, fTeto);
        fInicialFixo = true;
    }
    // The round trip the flight before the notes took: the first window covers it at a quick server's pace,
    // with a quarter again as margin, so that a slow link costs no round trip to learn it. Never below where
    // it starts, never above the ceiling; nothing once an answer came or the start was fixed. On a link whose
    // round trip is short it stays at kInicial.
    void IdaEVoltaAntesDasNotas(qint64 pMs);
    // An answer arrived for a call sent at pEnviadaMs.
    void Respondida(qint64 pEnviadaMs, qint64 pAgoraMs);

private:
    int fTeto;
    int fAtual;
    bool fInicialFixo = false;
    qint64 fMenorIdaEVolta = -1;
    qint64 fInicioRajada = -1; // when the burst being measured began
    qint64 fUltimaResposta = -1;
    int fRespostasRajada = 0; // answers of the burst after its first moment
    qint64 fInicioMedida = -1; // the measure over a round trip
    int fRespostas = 0;
};

// Saves the notes of the table on the municipal server and writes each answer into its row and into the
// return file, strictly in table order. The calls go through the connection's pipeline, as many in flight as
// the window allows (TJanelaEnvio; ceiling `janela`, 1: one at a time); what a user sees in the rows and in the
// return file is the same either way.
//
// Every note sent ends with one of four outcomes: accepted, refused (the server answered no, or failed the
// call: its transaction rolled back), not sent, or unknown (the call went out but its answer never came back:
// the server may have saved it). The send can be driven step by step from an event loop (Iniciar, then
// Avancar whenever the socket is ready or a timer fires) or run to its end at once (Enviar).
class TEnvioNotas {
public:
    enum class TSituacao { Aceita, Recusada, NaoEnviada, Desconhecida };
    // "aceita", "recusada", "nao_enviada" or "desconhecida".
    static QString NomeSituacao(TSituacao pSituacao);
    // The outcome that a line read back from a return file records (the whole line: the note and the text
    // after it): the one rule of every reader of return files (the grid, the resumed send, the reports,
    // tessera-validar --retorno). Accepted only as TArquivoRetorno::Aceita says; the program's own texts tell
    // a note not sent or of unknown fate; anything else is the server's refusal.
    static TSituacao SituacaoNoRetorno(const QByteArray& pLinha);

    struct TDesfecho {
        int linha = 0; // 0-based row
        TSituacao situacao = TSituacao::NaoEnviada;
        bool aceita = false; // situacao == Aceita
        qint32 nrNfse = 0;
        QString dsLog; // the text of the row and of the return line
        // A call the server failed: its own message and SQLSTATE (empty otherwise).
        QString mensagemServidor;
        QString sqlState;
        // The notices the server sent while it handled this note (a trigger's RAISE WARNING), escaped.
        std::vector<BancoDados::TAviso> avisos;
    };

    TEnvioNotas(BancoDados::TConexao& pConexao, TClientDataSet& pNotas, const TDadosLogin& pLogin,
                qint32 pMunicipio, const QString& pUF, const QString& pConstante, int pJanela);
    ~TEnvioNotas();

    // Called after each row got its outcome (0-based row), and while waiting for answers.
    std::function<void(int pLinha)> AoConcluirNota;
    std::function<void()> AoEsperar;

    // Only these rows (0-based, in table order) are sent; the others keep what they hold. Default: all.
    void DefinirLinhas(std::vector<int> pLinhas);
    // Longest wait for an answer while calls are in flight, and the same after an interruption; past it the
    // calls in flight are given up (unknown outcome) and the connection is closed. Default: the settings
    // DbCallTimeout and DbConnectTimeout.
    void DefinirLimites(int pChamadaMs, int pInterrupcaoMs);

    // Saves the notes. A return file that cannot be written stops the sending of further notes (the answers
    // already received stay in their rows) and is raised once the calls in flight have been answered.
    void Enviar(TArquivoRetorno& pRetorno);

    // Prepares the statements on the server (a wait bounded by the call limit that the connection's watch may
    // stop: then EEsperaInterrompida, nothing sent). A preparation that fails otherwise leaves every note to
    // fail as never sent once the send starts. Iniciar prepares when this was not called.
    //
    // pAntes: statements that go out first in the same round trip, each its own transaction; their outcomes
    // come back in their order (a call that failed, or that could not go out, carries its own failure),
    // whatever became of the preparation.
    std::vector<BancoDados::TPipeline::TDesfecho>
    Preparar(const std::vector<BancoDados::TComandoPronto>& pAntes = {});
    // What the notes carry that the server told after construction (the state abbreviation) or that is
    // checked only then (the signature constant).
    void DefinirUF(const QString& pUF) { fUF = pUF; }
    void DefinirConstante(const QString& pConstante) { fConstante = pConstante; }

    // Step by step: Iniciar prepares the statements (a wait for the server bounded by the call limit), then
    // Avancar queues what the window allows, reads what arrived (waiting at most pEsperaMs) and applies it;
    // it answers false once every note has its outcome. Socket() and AEscrever() tell what to wait for.
    void Iniciar(TArquivoRetorno& pRetorno);
    bool Avancar(int pEsperaMs);
    int Socket() const;
    bool AEscrever() const;
    // Stops queuing notes: those not sent yet get the interruption text once the calls in flight are
    // answered (or given up after the interruption limit).
    void Interromper();
    bool Interrompido() const { return fInterrompido; }
    // While paused no further note is queued; the answers of the calls in flight are still applied.
    void Pausar(bool pPausar) { fPausado = pPausar; }
    // The message of a return file that could not be written (empty when none).
    const QString& ErroArquivo() const { return fErroArquivo; }

    int Total() const { return static_cast<int>(fLinhas.size()); }
    int Enviadas() const { return fProxima; }
    int Concluidas() const { return static_cast<int>(fDesfechos.size()); }
    int Aceitas() const { return fAceitas; }
    // The notes' window: how many calls may be in flight now, and the largest it reached in this send.
    TJanelaEnvio& Janela() { return fJanela; }
    int MaiorJanela() const { return fMaiorJanela; }
    const std::vector<TDesfecho>& Desfechos() const { return fDesfechos; }

private:
    struct TEntrada {
        int linha;
        bool referencia;
        bool local; // failed before it was sent
        int id;
        qint64 enviadaMs = 0;
    };

    // The save statement's parameters for the current row.
    std::vector<BancoDados::TParametro> Parametros(bool pReferencia) const;
    void aplicar(const TEntrada& e, const BancoDados::TPipeline::TDesfecho* d);
    void aplicarErro(const TEntrada& e, TSituacao pSituacao, const QString& pTexto,
                     const BancoDados::EBancoDados* pFalha = nullptr,
                     const std::vector<BancoDados::TAviso>& pAvisos = {});
    void aplicarProntos(std::vector<BancoDados::TPipeline::TDesfecho>&& pProntos);
    void aplicarLocais();
    void concluir(TDesfecho&& d);
    void gravar(const QList<QByteArray>& pecas);
    void terminar();

    BancoDados::TConexao& fConexao;
    TClientDataSet& fNotas;
    TDadosLogin fLogin;
    qint32 fMunicipio;
    QString fUF;
    QString fConstante;
    TJanelaEnvio fJanela;
    int fMaiorJanela = 0;
    int fLimiteChamadaMs;
    int fLimiteInterrupcaoMs;
    TArquivoRetorno* fRetorno = nullptr;
    bool fArquivoFalhou = false;
    QString fErroArquivo;
    std::vector<TDesfecho> fDesfechos;
    std::vector<int> fLinhas;
    bool fLinhasDefinidas = false;
    int fProxima = 0;
    int fAceitas = 0;
    bool fInterrompido = false;
    bool fPausado = false;
    bool fAtivo = false;
    struct TEstado;
    std::unique_ptr<TEstado> fEstado;
};
