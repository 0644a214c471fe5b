#include "platform/banco/BancoDadosPipeline.h"

#include "platform/Soquete.h"

#include <QElapsedTimer>

#include <libpq-fe.h>

namespace BancoDados {

namespace {

const QString kSemConexao = QStringLiteral("Conexão com o servidor perdida");

// The failure of a call: the result's, with the same text as a call made alone; or libpq's refusal to queue
// it.
EBancoDados falhaDe(pg_result* r, pg_conn* c) {
    if (r) return falhaDoResultado(r, c);
    const TErroServidor erro = erroServidor(nullptr, c);
    return EBancoDados(erro.mensagem, erro.sqlState, erro.mensagem);
}

// libpq's message of the connection.
QString mensagemDe(pg_conn* c) {
    return erroServidor(nullptr, c).mensagem;
}

} // namespace

TPipeline::TPipeline(TConexao& conexao) : fConexao(conexao) {
    pg_conn* c = fConexao.nativo();
    if (!c || PQstatus(c) != CONNECTION_OK)
        throw EBancoDados(kSemConexao, QStringLiteral("08003"), kSemConexao);
    if (PQenterPipelineMode(c) != 1 || PQsetnonblocking(c, 1) != 0)
        throw EBancoDados(mensagemDe(c), QString(), mensagemDe(c));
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

void TPipeline::preparar(const QByteArray& nome, const TComandoPronto& modelo, int limiteMs) {
    prepararSemEsperar(nome, modelo);
    aguardarPreparos(limiteMs);
}

void TPipeline::prepararSemEsperar(const QByteArray& nome, const TComandoPronto& modelo) {
    pg_conn* c = fConexao.nativo();
    if (PQsendPrepare(c, nome.constData(), modelo.texto.constData(), modelo.quantidade(),
                      modelo.tipos.data()) != 1)
        throw falhaDe(nullptr, c);
    enviarSync();
    TPendente p;
    p.id = -1;
    p.interno = true;
    fPendentes.push_back(std::move(p));
}

template <typename F> void TPipeline::esperar(F falta, int limiteMs, std::vector<TDesfecho>& prontos) {
    QElapsedTimer espera;
    espera.start();
    while (falta()) {
        if (!fConexao.continuar()) {
            abandonar(QStringLiteral("Espera interrompida"));
            throw EEsperaInterrompida();
        }
        std::vector<TDesfecho> chegaram;
        if (espera.elapsed() > limiteMs)
            chegaram = abandonar(falhaSemResposta(limiteMs).texto());
        else
            chegaram = progredir(
                qBound(1, static_cast<int>(limiteMs - espera.elapsed()), TConexao::kIntervaloVigiaMs));
        for (TDesfecho& d : chegaram)
            prontos.push_back(std::move(d));
    }
}

void TPipeline::aguardarPreparos(int limiteMs) {
    // Wait for the prepares' own answers: nothing else can run before the statements exist.
    std::vector<TDesfecho> prontos;
    esperar([this] { return !fQuebrada && !fPendentes.empty() && fPendentes.front().interno; }, limiteMs,
            prontos);
    if (fQuebrada) throw EBancoDados(fMotivoQuebra, QStringLiteral("08006"), fMotivoQuebra);
}

std::vector<TPipeline::TDesfecho> TPipeline::aguardar(int limiteMs) {
    std::vector<TDesfecho> prontos;
    esperar([this] { return !fPendentes.empty(); }, limiteMs, prontos);
    return prontos;
}

int TPipeline::enviar(const QByteArray& nome, const TComandoPronto& comando) {
    return enfileirar([&](pg_conn* c) {
        return PQsendQueryPrepared(c, nome.constData(), comando.quantidade(), comando.ponteiros.data(),
                                   nullptr, nullptr, 0);
    });
}

int TPipeline::executar(const TComandoPronto& comando) {
    return enfileirar([&](pg_conn* c) {
        return PQsendQueryParams(c, comando.texto.constData(), comando.quantidade(), comando.tipos.data(),
                                 comando.ponteiros.data(), nullptr, nullptr, 0);
    });
}

int TPipeline::enfileirar(const std::function<int(pg_conn*)>& passar) {
    pg_conn* c = fConexao.nativo();
    TPendente p;
    p.id = fProximoId++;
    // A broken pipeline sends nothing more.
    if (!fQuebrada && c && passar(c) == 1) {
        enviarSync();
        fAEscrever = true;
    } else {
        // Nothing could be queued: the connection is gone. The call fails in its turn, with the others, as
        // one that never left.
        p.falha = falhaDe(nullptr, c);
        p.naoEnviada = true;
        fQuebrada = true;
        if (fMotivoQuebra.isEmpty()) fMotivoQuebra = p.falha->mensagemServidor();
    }
    fPendentes.push_back(std::move(p));
    return fPendentes.back().id;
}

int TPipeline::socket() const {
    pg_conn* c = fConexao.nativo();
    return c ? PQsocket(c) : -1;
}

bool TPipeline::escrever() {
    const int r = PQflush(fConexao.nativo());
    if (r < 0) fQuebrada = true;
    fAEscrever = r == 1;
    return fAEscrever;
}

void TPipeline::quebrar(const QString& motivo, std::vector<TDesfecho>& prontos) {
    fQuebrada = true;
    fAEscrever = false;
    if (fMotivoQuebra.isEmpty()) fMotivoQuebra = motivo.isEmpty() ? kSemConexao : motivo;
    // Answers that libpq already holds were sent by the server for real: they are applied before anything
    // is given up.
    if (pg_conn* c = fConexao.nativo()) {
        // While the socket is still open, what the kernel holds is read too.
        for (int i = 0; i < 1000 && !fPendentes.empty() && PQsocket(c) >= 0 && PQconsumeInput(c) == 1; ++i)
            if (!analisar(prontos)) break;
        analisar(prontos);
    }
    const EBancoDados perdida(fMotivoQuebra, QStringLiteral("08006"), fMotivoQuebra);
    while (!fPendentes.empty()) {
        TPendente p = std::move(fPendentes.front());
        fPendentes.pop_front();
        if (p.interno) continue;
        TDesfecho d;
        d.id = p.id;
        d.avisos = std::move(p.avisos);
        if (p.naoEnviada) {
            d.falha = p.falha ? *p.falha : perdida;
            d.naoEnviada = true;
        } else if (p.falhaDoServidor) {
            // The server refused the call (its transaction rolled back); only its end was lost.
            d.falha = *p.falha;
        } else {
            // Sent, but neither its answer nor its commit came back.
            d.falha = perdida;
            d.semResposta = true;
        }
        prontos.push_back(std::move(d));
    }
}

bool TPipeline::analisar(std::vector<TDesfecho>& prontos) {
    pg_conn* c = fConexao.nativo();
    bool fimAnterior = false;
    while (!fPendentes.empty()) {
        TPendente& frente = fPendentes.front();
        const bool ocupada = PQisBusy(c);
        // Each call has its own sync point, and the server's notices come before the end of the call that
        // raised them: those read so far are the front call's.
        for (TAviso& a : fConexao.tomarAvisos())
            frente.avisos.push_back(std::move(a));
        if (ocupada) return true;
        pg_result* r = PQgetResult(c);
        if (!r) {
            // End of the current call's results: its sync point comes next. Twice in a row on a lost
            // connection: libpq holds nothing more.
            frente.etapa = Etapa::Sync;
            if (fimAnterior && PQstatus(c) != CONNECTION_OK) return false;
            fimAnterior = true;
            continue;
        }
        fimAnterior = false;
        TResultado resultado(r);
        switch (PQresultStatus(r)) {
        case PGRES_PIPELINE_SYNC: {
            // Only here is a call over: its implicit transaction was committed (or rolled back) by the sync.
            TPendente p = std::move(frente);
            fPendentes.pop_front();
            if (!p.interno) {
                TDesfecho d;
                d.id = p.id;
                d.resultado = std::move(p.resultado);
                d.falha = std::move(p.falha);
                d.avisos = std::move(p.avisos);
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
            if (!frente.falha) {
                frente.falha = EBancoDados(QStringLiteral("Comando não executado"), QString(),
                                           QStringLiteral("Comando não executado"));
                frente.falhaDoServidor = true;
            }
            break;
        default: {
            // An error of the statement itself is the server's refusal (its transaction rolled back). One
            // that ends the session (FATAL, a lost connection), or that comes after the call's answer, says
            // nothing about whether the call was committed.
            const bool viva = PQstatus(c) == CONNECTION_OK;
            const char* gravidade = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
            const bool fimDaSessao =
                gravidade && (qstrcmp(gravidade, "FATAL") == 0 || qstrcmp(gravidade, "PANIC") == 0);
            if (!frente.falha) {
                frente.falha = falhaDe(r, c);
                frente.falhaDoServidor = viva && !fimDaSessao && frente.resultado.vazio();
            }
            if (!viva) return false;
            break;
        }
        }
    }
    return true;
}

void TPipeline::ler(std::vector<TDesfecho>& prontos) {
    pg_conn* c = fConexao.nativo();
    if (PQconsumeInput(c) != 1 || !analisar(prontos)) quebrar(mensagemDe(c), prontos);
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
        quebrar(mensagemDe(c), prontos);
        return prontos;
    }
    const int soquete = PQsocket(c);
    if (soquete < 0) {
        quebrar(kSemConexao, prontos);
        return prontos;
    }
    const Soquete::TEspera espera = Soquete::esperar(soquete, true, aEscrever, esperaMs);
    if (espera.leitura) ler(prontos);
    if (espera.escrita && !fQuebrada) escrever();
    // Nothing arrived, but libpq may hold parsed data.
    if (!fQuebrada && espera.desfecho == Soquete::TDesfecho::Esgotado && !aEscrever) ler(prontos);
    if (fQuebrada) quebrar(fMotivoQuebra, prontos);
    return prontos;
}

std::vector<TPipeline::TDesfecho> TPipeline::abandonar(const QString& motivo) {
    std::vector<TDesfecho> prontos;
    if (fMotivoQuebra.isEmpty()) fMotivoQuebra = motivo;
    // What already reached the client is still taken.
    if (pg_conn* c = fConexao.nativo()) {
        PQconsumeInput(c);
        analisar(prontos);
    }
    fConexao.fechar();
    quebrar(motivo, prontos);
    return prontos;
}

} // namespace BancoDados
