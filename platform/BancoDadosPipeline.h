#pragma once

#include "platform/BancoDados.h"

#include <deque>
#include <optional>
#include <vector>

namespace BancoDados {

// Many statements in flight on one connection (libpq's pipeline mode), read and written without blocking: the
// caller queues executions of prepared statements, each followed by a sync point so that every call stays its
// own transaction and a failing one touches no other, and collects the outcomes in the order the calls were
// queued, as they arrive. A lost connection gives every call still waiting a failure, so none is left without
// an outcome.
class TPipeline {
public:
    // The outcome of one call: its result, or the failure that ended it.
    struct TDesfecho {
        int id = 0;
        TResultado resultado;
        std::optional<EBancoDados> falha;
    };

    // Puts the open connection into pipeline mode (non-blocking) until this object goes away.
    explicit TPipeline(TConexao& conexao);
    ~TPipeline();
    TPipeline(const TPipeline&) = delete;
    TPipeline& operator=(const TPipeline&) = delete;

    // Prepares a statement (converted text, parameter types) under a name, and waits until the server took
    // it.
    void preparar(const QByteArray& nome, const TComandoPronto& modelo);

    // Queues one execution of a prepared statement with the values of comando, then a sync point. Returns its
    // id (0, 1, 2 ... in the order of the calls).
    int enviar(const QByteArray& nome, const TComandoPronto& comando);

    // Calls queued whose outcome was not collected yet.
    int emVoo() const { return static_cast<int>(fPendentes.size()); }
    bool quebrada() const { return fQuebrada; }

    // Sends what is waiting to be sent and reads what arrived, waiting at most esperaMs for the socket;
    // returns the outcomes completed so far, in order.
    std::vector<TDesfecho> progredir(int esperaMs);

private:
    enum class Etapa { Resultado, Sync };
    struct TPendente {
        int id;
        Etapa etapa = Etapa::Resultado;
        TResultado resultado;
        std::optional<EBancoDados> falha;
        bool interno = false; // a prepare: its outcome is not handed out
    };

    void enviarSync();
    void ler(std::vector<TDesfecho>& prontos);
    void quebrar(const QString& motivo, std::vector<TDesfecho>& prontos);
    bool escrever(); // true while output is still waiting to be sent

    TConexao& fConexao;
    std::deque<TPendente> fPendentes;
    int fProximoId = 0;
    bool fQuebrada = false;
    QString fMotivoQuebra;
};

} // namespace BancoDados
