/*
 * Drives libpq's pipeline mode over a borrowed connection. enviar puts each call in fPendentes and
 * on the wire with its own sync; progredir flushes, polls the socket and lets ler match arriving
 * results to the front of the queue, which a call leaves when its sync arrives. Prepares travel
 * the same queue marked interno and yield no outcome. Once fQuebrada is set it stays set, and
 * quebrar empties the queue by giving every remaining call a failure. Statements must be prepared
 * before the calls that use them are queued.
 */
#include "platform/BancoDadosPipeline.h"

#include <libpq-fe.h>
#include <poll.h>

namespace BancoDados {

namespace {

const QString kSemConexao = QStringLiteral("Conexão com o servidor perdida");

// With no result the text comes from the connection, where libpq leaves the reason when a send
// fails. The SQLSTATE stays empty when libpq itself, not the server, produced the error.
EBancoDados falhaDe(pg_result* r, pg_conn* c) {
    const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* primaria = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    QString mensagem =
        QString::fromUtf8(primaria ? primaria : (r ? PQresultErrorMessage(r) : PQerrorMessage(c))).trimmed();
    return EBancoDados(mensagem, QString::fromLatin1(estado ? estado : ""), mensagem);
}

} // namespace

TPipeline::TPipeline(TConexao& conexao) : fConexao(conexao) {
    pg_conn* c = fConexao.nativo();
    if (!c || PQstatus(c) != CONNECTION_OK)
        throw EBancoDados(kSemConexao, QStringLiteral("08003"), kSemConexao);
    // The two calls report success differently: 1 for entering the mode, 0 for the non-blocking
    // switch.
    if (PQenterPipelineMode(c) != 1 || PQsetnonblocking(c, 1) != 0)
        throw EBancoDados(QString::fromUtf8(PQerrorMessage(c)).trimmed(), QString(),
                          QString::fromUtf8(PQerrorMessage(c)).trimmed());
}

TPipeline::~TPipeline() {
    pg_conn* c = fConexao.nativo();
    if (!c) return;
    // Leave the connection as the other statements expect it: blocking, out of pipeline mode. When calls are
    // still in flight (an abrupt end), the connection cannot leave the mode cleanly and is closed instead.
    if (!fPendentes.empty() || fQuebrada || PQexitPipelineMode(c) != 1) {
        fConexao.fechar();
        return;
    }
    PQsetnonblocking(c, 0);
}

void TPipeline::enviarSync() {
    if (PQpipelineSync(fConexao.nativo()) != 1) fQuebrada = true;
}

void TPipeline::preparar(const QByteArray& nome, const TComandoPronto& modelo) {
    pg_conn* c = fConexao.nativo();
    if (PQsendPrepare(c, nome.constData(), modelo.texto.constData(), modelo.quantidade(),
                      modelo.tipos.data()) != 1)
        throw falhaDe(nullptr, c);
    enviarSync();
    TPendente p;
    p.id = -1;
    p.interno = true;
    fPendentes.push_back(std::move(p));
    // Wait for the prepare's own answer: nothing else can run before the statement exists.
    std::vector<TDesfecho> prontos;
    // progredir runs until the prepare's sync takes it off the front, so this waits only when no
    // earlier call is ahead of it. A statement the server refuses sets fQuebrada in ler, so the
    // refusal ends the whole pipeline and is thrown below.
    while (!fQuebrada && !fPendentes.empty() && fPendentes.front().interno) {
        prontos = progredir(1000);
        (void)prontos;
    }
    if (fQuebrada) throw EBancoDados(fMotivoQuebra, QStringLiteral("08006"), fMotivoQuebra);
}

int TPipeline::enviar(const QByteArray& nome, const TComandoPronto& comando) {
    pg_conn* c = fConexao.nativo();
    TPendente p;
    p.id = fProximoId++;
    // Null lengths and formats tell libpq that each parameter is null-terminated text, and the
    // final 0 asks for text results.
    if (!fQuebrada && PQsendQueryPrepared(c, nome.constData(), comando.quantidade(), comando.ponteiros.data(),
                                          nullptr, nullptr, 0) == 1) {
        enviarSync();
    } else {
        // Nothing could be queued: the connection is gone. The call fails in its turn, with the others.
        p.falha = falhaDe(nullptr, c);
        fQuebrada = true;
        if (fMotivoQuebra.isEmpty()) fMotivoQuebra = p.falha->mensagemServidor();
    }
    fPendentes.push_back(std::move(p));
    return fPendentes.back().id;
}

bool TPipeline::escrever() {
    const int r = PQflush(fConexao.nativo());
    if (r < 0) fQuebrada = true;
    return r == 1;
}

void TPipeline::quebrar(const QString& motivo, std::vector<TDesfecho>& prontos) {
    fQuebrada = true;
    if (fMotivoQuebra.isEmpty()) fMotivoQuebra = motivo.isEmpty() ? kSemConexao : motivo;
    // Runs in queue order, after what prontos already holds, so outcomes keep the order of the
    // calls. A call whose rows arrived but whose sync did not also fails here, since its
    // transaction only ends at the sync; one that already had its own failure keeps it.
    while (!fPendentes.empty()) {
        TPendente p = std::move(fPendentes.front());
        fPendentes.pop_front();
        if (p.interno) continue;
        TDesfecho d;
        d.id = p.id;
        d.falha = p.falha ? *p.falha : EBancoDados(fMotivoQuebra, QStringLiteral("08006"), fMotivoQuebra);
        prontos.push_back(std::move(d));
    }
}

void TPipeline::ler(std::vector<TDesfecho>& prontos) {
    pg_conn* c = fConexao.nativo();
    if (PQconsumeInput(c) != 1) {
        quebrar(QString::fromUtf8(PQerrorMessage(c)).trimmed(), prontos);
        return;
    }
    // A successful call arrives as its result, a null, then PGRES_PIPELINE_SYNC, which has no null
    // after it; only that sync removes the call from the queue.
    while (!fPendentes.empty()) {
        TPendente& frente = fPendentes.front();
        // PQgetResult would block on an incomplete result, so the rest is left to a later round.
        if (PQisBusy(c)) break;
        pg_result* r = PQgetResult(c);
        if (!r) {
            // End of the current call's results: its sync point comes next.
            frente.etapa = Etapa::Sync;
            if (PQstatus(c) != CONNECTION_OK) {
                quebrar(QString::fromUtf8(PQerrorMessage(c)).trimmed(), prontos);
                return;
            }
            continue;
        }
        TResultado resultado(r);
        switch (PQresultStatus(r)) {
        case PGRES_PIPELINE_SYNC: {
            TPendente p = std::move(frente);
            fPendentes.pop_front();
            if (!p.interno) {
                TDesfecho d;
                d.id = p.id;
                d.resultado = std::move(p.resultado);
                d.falha = std::move(p.falha);
                prontos.push_back(std::move(d));
            } else if (p.falha) {
                fMotivoQuebra = p.falha->mensagemServidor();
                fQuebrada = true;
            }
            break;
        }
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            frente.resultado = std::move(resultado);
            break;
        case PGRES_PIPELINE_ABORTED:
            if (!frente.falha)
                frente.falha = EBancoDados(QStringLiteral("Comando não executado"), QString(),
                                           QStringLiteral("Comando não executado"));
            break;
        default:
            if (!frente.falha) frente.falha = falhaDe(r, c);
            if (PQstatus(c) != CONNECTION_OK) {
                quebrar(frente.falha->mensagemServidor(), prontos);
                return;
            }
            break;
        }
    }
}

std::vector<TPipeline::TDesfecho> TPipeline::progredir(int esperaMs) {
    std::vector<TDesfecho> prontos;
    if (fQuebrada) {
        quebrar(fMotivoQuebra, prontos);
        return prontos;
    }
    pg_conn* c = fConexao.nativo();
    const bool aEscrever = escrever();
    if (fQuebrada) {
        quebrar(QString::fromUtf8(PQerrorMessage(c)).trimmed(), prontos);
        return prontos;
    }
    pollfd p{};
    p.fd = PQsocket(c);
    // POLLOUT is asked for only while output is left: an idle socket is usually writable, and poll
    // would return at once instead of waiting.
    p.events = POLLIN | (aEscrever ? POLLOUT : 0);
    if (p.fd < 0) {
        quebrar(kSemConexao, prontos);
        return prontos;
    }
    const int n = ::poll(&p, 1, esperaMs);
    // An error or hang-up also goes to ler, where PQconsumeInput supplies the reason for the
    // failure.
    if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) ler(prontos);
    if (n > 0 && (p.revents & POLLOUT) && !fQuebrada) escrever();
    if (!fQuebrada && n == 0 && !aEscrever) ler(prontos); // nothing arrived, but libpq may hold parsed data
    if (fQuebrada) quebrar(fMotivoQuebra, prontos);
    return prontos;
}

} // namespace BancoDados
