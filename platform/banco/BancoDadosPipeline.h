#pragma once

#include "platform/banco/BancoDados.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace BancoDados {

// Many statements in flight on one connection (libpq's pipeline mode), read and written without blocking: the
// caller queues executions of prepared statements, each followed by a sync point so that every call stays its
// own transaction and a failing one touches no other, and collects the outcomes in the order the calls were
// queued, as they arrive. A lost connection first hands out every answer that had already arrived, then gives
// every call still waiting a failure that says whether it was ever sent, so none is left without an outcome.
class TPipeline {
public:
    // The outcome of one call: its result, or the failure that ended it.
    struct TDesfecho {
        int id = 0;
        TResultado resultado;
        std::optional<EBancoDados> falha;
        // With a failure: the call went out but its end (answer and commit) never came back, so whether the
        // server ran it is not known.
        bool semResposta = false;
        // With a failure: the call never left the client.
        bool naoEnviada = false;
        // The notices the server sent while it ran this call.
        std::vector<TAviso> avisos;

        // The result, or the failure thrown.
        const TResultado& verificado() const {
            if (falha) throw *falha;
            return resultado;
        }
    };

    // Puts the open connection into pipeline mode (non-blocking) until this object goes away.
    explicit TPipeline(TConexao& conexao);
    ~TPipeline();
    TPipeline(const TPipeline&) = delete;
    TPipeline& operator=(const TPipeline&) = delete;

    // Prepares a statement (converted text, parameter types) under a name, and waits until the server took
    // it, at most limiteMs (then the connection is closed and the fault raised). The connection's watch may
    // stop the wait (EEsperaInterrompida, the connection closed).
    void preparar(const QByteArray& nome, const TComandoPronto& modelo, int limiteMs = 60000);
    // The same in two halves, so that several statements are prepared in one round trip: queue each prepare,
    // then wait until the server took every one queued.
    void prepararSemEsperar(const QByteArray& nome, const TComandoPronto& modelo);
    void aguardarPreparos(int limiteMs = 60000);

    // Queues one execution of a prepared statement with the values of comando, then a sync point. Returns its
    // id (0, 1, 2 ... in the order of the calls).
    int enviar(const QByteArray& nome, const TComandoPronto& comando);
    // Queues one statement with its values, parsed on the spot (no name), then a sync point. Returns its id.
    int executar(const TComandoPronto& comando);

    // Waits until every call queued so far (prepares included) has its outcome, at most limiteMs: then the
    // connection is closed and the calls still waiting get a failure that names the setting DbCallTimeout.
    // The connection's watch may stop the wait (EEsperaInterrompida, the connection closed). Returns the
    // outcomes of the calls, in order; a prepare that failed leaves the pipeline broken (quebrada()).
    std::vector<TDesfecho> aguardar(int limiteMs = 60000);

    // Calls queued whose outcome was not collected yet.
    int emVoo() const { return static_cast<int>(fPendentes.size()); }
    bool quebrada() const { return fQuebrada; }

    // Sends what is waiting to be sent and reads what arrived, waiting at most esperaMs for the socket;
    // returns the outcomes completed so far, in order.
    std::vector<TDesfecho> progredir(int esperaMs);

    // The connection's socket, for whoever waits on it from an event loop (-1 when there is none), and
    // whether output is still waiting to be written (wait for the socket to be writable too).
    int socket() const;
    bool aEscrever() const { return fAEscrever; }

    // Gives up on the calls in flight: closes the connection and hands out what had already arrived, then
    // every other call as one without an answer.
    std::vector<TDesfecho> abandonar(const QString& motivo);

private:
    enum class Etapa { Resultado, Sync };
    struct TPendente {
        int id;
        Etapa etapa = Etapa::Resultado;
        TResultado resultado;
        std::optional<EBancoDados> falha;
        bool interno = false;         // a prepare: its outcome is not handed out
        bool naoEnviada = false;      // libpq refused to queue it
        bool falhaDoServidor = false; // the server answered with an error: its transaction was rolled back
        std::vector<TAviso> avisos;
    };

    void enviarSync();
    // Queues one call: passar hands it to libpq (1: taken); then its sync point.
    int enfileirar(const std::function<int(pg_conn*)>& passar);
    // Waits, as aguardar does, while falta() holds; the outcomes that arrive meanwhile go to prontos.
    template <typename F> void esperar(F falta, int limiteMs, std::vector<TDesfecho>& prontos);
    void ler(std::vector<TDesfecho>& prontos);
    bool analisar(std::vector<TDesfecho>& prontos); // false once the connection is found broken
    void quebrar(const QString& motivo, std::vector<TDesfecho>& prontos);
    bool escrever(); // true while output is still waiting to be sent

    TConexao& fConexao;
    std::deque<TPendente> fPendentes;
    int fProximoId = 0;
    bool fQuebrada = false;
    bool fAEscrever = false;
    QString fMotivoQuebra;
};

} // namespace BancoDados
