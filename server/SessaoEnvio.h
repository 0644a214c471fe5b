#pragma once

#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/banco/BancoDados.h"
#include "server/RetornoClass.h"
#include "server/TesseraClass.h"
#include "server/TransmissaoClass.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

// One send of the loaded notes, without any window: version check -> login -> company check -> state lookup
// -> return file -> notes -> close. The company check, the state lookup and the preparation of the save
// statements cost one round trip together; their answers are still taken one step at a time. The window and
// tessera-enviar drive the same session; each keeps only what is its own (dialogs and painting; arguments,
// standard input and output).
//
// The front end answers what needs a user through the callbacks below, connects to the signals, and calls
// Iniciar() from its event loop. The steps up to the return file run inside Iniciar() (the version and login
// callbacks may show modal dialogs there); the notes then go out driven by the event loop (a socket notifier
// on the municipal connection and a timer), so Iniciar() returns while they are in flight and the end comes
// through the signal terminou. Rows and the return file get the answers strictly in table order.
class TSessaoEnvio : public QObject {
    Q_OBJECT
public:
    enum class TEtapa { Versao, Login, Empresa, Municipio, Preparacao, Retorno, Notas, Fechamento, Concluida };

    // How the session ended. An end that the front end still has to report carries its fault (Falha()): its
    // text is the message of terminou.
    enum class TFim {
        Concluida,       // every note sent has its outcome (see Aceitas / Desfechos)
        Interrompida,    // stopped by Interromper(): the notes not sent carry the interruption text; before
                         // the notes nothing was sent and no return file exists
                         // (mensagem: MensagemInterrompidaAntesDasNotas)
        VersaoRecusada,  // VerificarVersao answered false
        SemLogin,        // Entrar never succeeded (dialog cancelled, login refused)
        EmpresaRecusada, // the company may not issue (an alert: the server's text)
        SemConexao,      // the company check or the state lookup could not run (an error:
                         // TTessera::SemConexao, detail: the fault, e.g. the call's time limit)
        RetornoInacessivel, // the return file could not be created: nothing was sent (standard error box)
        RetornoFalhou,      // a line of the return file could not be written: the send stopped (the same)
        Falha               // any other fault before the notes (a setting missing, an unforeseen error)
    };

    struct TProgresso {
        int total = 0;      // notes of this send
        int enviadas = 0;   // queued so far
        int concluidas = 0; // with an outcome
        int aceitas = 0;
        int recusadas = 0; // concluidas - aceitas
        qint64 decorridoMs = 0;
        qint64 restanteMs = -1; // estimate; -1 while unknown
    };

    // The session keeps its own copy of the settings.
    TSessaoEnvio(TClientDataSet& pNotas, qint32 pMunicipio, QString pPastaPrograma,
                 const TConfiguracao& pConfiguracao, QObject* pPai = nullptr);
    ~TSessaoEnvio() override;

    // --- What the front end provides ---
    // The callbacks report their own faults to the user and answer with a value; they do not throw.
    // The version check with its update question; false ends the session (VersaoRecusada). Unset: no check.
    std::function<bool()> VerificarVersao;
    // Asks the user for credentials and calls Entrar() for each attempt; answers whether a login succeeded.
    std::function<bool(TSessaoEnvio& pSessao)> PedirLogin;
    // Called right after the login with its data (the window shows the company) and right after the return
    // file was created (its path).
    std::function<void(const TDadosLogin& pLogin)> AoEntrar;
    std::function<void(const QString& pCaminho)> AoCriarRetorno;

    // One login attempt on the session's own connection: the login data, or the fault to show (an error whose
    // text is the server's refusal, the no-connection text naming the municipality, a setting to fill in...;
    // empty for a municipality without a server). A code outside the directory answers an information whose
    // text is the information box to show; the login then failed without a text of its own.
    TOuFalha<TDadosLogin> Entrar(qint32 pCdUsuario, const QString& pSenha);
    // Gives up the login attempt that runs (its connection or its validation, also between the ports): its
    // wait ends within the watch's interval, the connection is closed, and Entrar answers with
    // MensagemEntradaCancelada. Nothing was sent; the session ends as a login that did not happen unless a
    // further Entrar succeeds. Meant for the front end's events while Entrar waits (the login dialog's
    // Cancelar).
    void CancelarEntrada() { fCancelarEntrada = true; }
    // The answer of an attempt given up by CancelarEntrada.
    static QString MensagemEntradaCancelada();

    // Only these rows (0-based) are sent; the others keep their answers. Default: every row.
    void DefinirLinhas(std::vector<int> pLinhas);
    // Calls in flight at most (the setting SendWindow by default).
    void DefinirJanela(int pJanela) { fJanela = pJanela; }

    // The text of a session stopped before any note went out.
    static QString MensagemInterrompidaAntesDasNotas();

    // Runs the steps up to the return file and starts the notes. Returns at once when a step ends the
    // session (terminou was then already emitted) or once the notes are on their way.
    void Iniciar();
    // Stops queuing notes; the answers in flight are awaited (at most DbConnectTimeout seconds without an
    // answer, then the connection is closed), the rest get "ERRO! NFS-e NÃO ENVIADA. ENVIO INTERROMPIDO PELO
    // USUÁRIO.", the return file is closed and terminou(Interrompida) follows. Before the notes the step that
    // runs ends at once: every wait for the municipal server (connection, login, company check, state lookup,
    // preparation of the statements) asks the session about once every 100 ms, turning the event loop
    // meanwhile, and is given up when a stop was asked; no note is queued, no return file is created, and
    // terminou(Interrompida) follows. A front end that awaits another server then (the version check) stops
    // that wait itself on the signal interrompendo.
    void Interromper();
    // While paused (a question to the user is open) no further note is queued; the answers on their way
    // are still applied. Pausar(false) goes on.
    void Pausar(bool pPausar);

    bool Ativa() const { return fAtiva; }
    TEtapa Etapa() const { return fEtapa; }
    TProgresso Progresso() const;
    const TDadosLogin& Login() const { return fLogin; }
    // The user code of the login that succeeded (-1 before one), when the first note went out and when the
    // session ended (local time; invalid before): what the report of the send names.
    qint32 CdUsuario() const { return fCdUsuario; }
    const QDateTime& InicioNotas() const { return fInicioNotas; }
    const QDateTime& Termino() const { return fTermino; }
    QString CaminhoRetorno() const { return fCaminhoRetorno; }
    // The outcomes of this send, in table order (empty before the notes).
    const std::vector<TEnvioNotas::TDesfecho>& Desfechos() const;
    // After the notes: whether the municipal connection was lost on the way (the server or the link
    // stopped, or answers stopped coming within the time limit).
    bool ConexaoPerdida() const { return fConexaoPerdida; }
    // After the notes, for the user: what happened to the notes that got no answer of the server (never
    // sent, or sent without the answer coming back; the notes the user stopped are not among them), how many
    // carry each text, and then pComoReenviar, the way to send them again. Empty when every note has an
    // answer.
    QString ResumoSemResposta(const QString& pComoReenviar) const;
    // The server's notices that no note's call produced (the login, the company's check), escaped, since the
    // last call; those of a note come in its outcome (TEnvioNotas::TDesfecho::avisos).
    std::vector<BancoDados::TAviso> TomarAvisos() { return fConexao.tomarAvisos(); }
    // The same text from its counts.
    static QString TextoSemResposta(int pNaoEnviadas, int pDesconhecidas, bool pConexaoPerdida,
                                    const QString& pComoReenviar);
    // The fault of an end by EmpresaRecusada, SemConexao, RetornoInacessivel, RetornoFalhou or Falha; none
    // otherwise (the front end's callbacks report their own faults and answer false).
    const std::optional<TFalha>& Falha() const { return fFalha; }

signals:
    void etapaMudou(TSessaoEnvio::TEtapa pEtapa);
    // A few times a second while notes are in flight, and once at the end of the notes.
    void progresso(const TSessaoEnvio::TProgresso& pProgresso);
    // Each note's outcome, in table order, as it arrives.
    void notaConcluida(const TEnvioNotas::TDesfecho& pDesfecho);
    void terminou(TSessaoEnvio::TFim pFim, const QString& pMensagem);
    // Interromper was called (the front end stops a wait of its own, such as the version check).
    void interrompendo();
    // A login attempt reached the municipal server: the user's code and password are being checked.
    void entradaConectada();

private:
    bool vigiar();
    void mudarEtapa(TEtapa pEtapa);
    void encerrar(TFim pFim, const QString& pMensagem);
    void encerrarComFalha(TFim pFim, TFalha pFalha);
    void avancar();
    void vigiarSoquete();
    void emitirProgresso(bool pForcar);
    void fecharNotas();

    TClientDataSet& fNotas;
    qint32 fMunicipio;
    QString fPastaPrograma;
    TConfiguracao fConfiguracao;
    BancoDados::TConexao fConexao;
    TDadosLogin fLogin;
    bool fLogado = false;
    qint32 fCdUsuario = -1;
    QDateTime fInicioNotas;
    QDateTime fTermino;
    std::vector<int> fLinhas;
    bool fLinhasDefinidas = false;
    int fJanela;
    bool fAtiva = false;
    bool fInterromper = false;
    bool fCancelarEntrada = false;
    bool fConexaoPerdida = false;
    bool fPausado = false;
    TEtapa fEtapa = TEtapa::Versao;
    QString fCaminhoRetorno;
    std::unique_ptr<TArquivoRetorno> fRetorno;
    std::unique_ptr<TEnvioNotas> fEnvio;
    std::unique_ptr<QSocketNotifier> fLeitura;
    std::unique_ptr<QSocketNotifier> fEscrita;
    QTimer* fRelogio = nullptr;
    QElapsedTimer fDecorrido;
    QElapsedTimer fUltimoProgresso;
    std::vector<TEnvioNotas::TDesfecho> fVazio;
    std::optional<TFalha> fFalha;
    QEventLoop::ProcessEventsFlags fEventosNaEspera = QEventLoop::ExcludeUserInputEvents;
};

Q_DECLARE_METATYPE(TSessaoEnvio::TProgresso)
