// A loopback TCP proxy that holds the data for half the round trip in each direction, to measure the note
// send and the update on a slow link. Usage:
//
//   tessera-proxy-atraso [ENDERECO:]PORTA_LOCAL HOST_DESTINO PORTA_DESTINO IDA_E_VOLTA_MS
//                        [--subida TAXA] [--descida TAXA] [--pausa-descida BYTES:MS]
//
// Listens on a loopback address only (127.0.0.1 by default); PORTA_LOCAL 0 takes a free port. It prints
// "proxy 127.0.0.1:PORTA -> ..." with the port it listens on. --subida and --descida limit the rate of each
// direction (client to server, server to client) in bits per second, with k or M for thousands or millions
// ("8M"), as a line of that speed would: the data leaves in slices at that pace after its delay, and what waits
// is bounded (about the line's rate times the delay), so that the sender is held back as by a real line.
// --pausa-descida holds the server-to-client direction for MS milliseconds once BYTES bytes have gone to the
// client: a server that stops sending in the middle of an answer.
//
// It also counts the round trips each connection cost its client: a client that waits for an answer before it
// goes on is silent for a whole round trip while the answer travels. A round trip is counted when the client
// speaks first, and again whenever it speaks after having been silent for at least half the round trip (at
// least 2 ms) with an answer delivered to it meanwhile; a client that keeps calls in flight speaks again as
// soon as answers come, so a full pipeline counts no round trips. When the client closes, the proxy prints
// "viagens de ida e volta: N" for that connection. With TESSERA_PROXY_RASTRO=1 in the environment it prints
// every chunk too.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

namespace {

// TESSERA_PROXY_RASTRO=1: every chunk read is printed (time since the connection began, who spoke, its size,
// whether it began a round trip), to see where a client's round trips go.
bool gRastro = false;

// The round trips of one connection (see the top of the file).
struct Viagens {
    qint64 limiarMs = 2;
    qint64 ultimaDoCliente = -1; // when the client last spoke
    bool respostaDesde = false;  // an answer went to the client since then
    int viagens = 0;

    // Returns whether this chunk began a round trip.
    bool doCliente(qint64 agora) {
        const bool nova = ultimaDoCliente < 0 || (respostaDesde && agora - ultimaDoCliente >= limiarMs);
        viagens += nova;
        ultimaDoCliente = agora;
        respostaDesde = false;
        return nova;
    }
};

// The limits of one direction: its rate in bytes per second (0: none), and the pause of an answer.
struct Linha {
    double bytesPorSegundo = 0;
    qint64 pausaAposBytes = -1; // -1: no pause
    int pausaMs = 0;
};

// One direction of one connection: chunks wait their time in order, then go out at the line's pace.
class Sentido : public QObject {
public:
    // pViagens: the connection's count; pDoCliente: this direction carries what the client says.
    Sentido(QTcpSocket* de, QTcpSocket* para, int atrasoMs, const Linha& linha, Viagens* pViagens,
            bool pDoCliente, QObject* pai)
        : QObject(pai), fDe(de), fPara(para), fAtraso(atrasoMs), fLinha(linha), fViagens(pViagens),
          fDoCliente(pDoCliente) {
        fRelogio.start();
        if (fLinha.bytesPorSegundo > 0) {
            // A slice is 20 ms of the line; what waits is what the line holds in a round trip, and a little more.
            fFatia = std::max<qint64>(512, static_cast<qint64>(fLinha.bytesPorSegundo / 50));
            fLimiteFila = std::max<qint64>(
                64 * 1024, static_cast<qint64>(fLinha.bytesPorSegundo * (2 * fAtraso + 100) / 1000.0));
            fDe->setReadBufferSize(fLimiteFila);
        }
        fTimer.setTimerType(Qt::PreciseTimer);
        fTimer.setSingleShot(true);
        connect(&fTimer, &QTimer::timeout, this, &Sentido::liberar);
        connect(de, &QTcpSocket::readyRead, this, &Sentido::ler);
    }

    void ler() {
        if (!fDe) return;
        const qint64 cabe = fLimiteFila > 0 ? fLimiteFila - fNaFila : fDe->bytesAvailable();
        if (cabe <= 0) return;
        const QByteArray dados = fDe->read(cabe);
        if (dados.isEmpty()) return;
        const bool nova = fDoCliente && fViagens->doCliente(fRelogio.elapsed());
        if (gRastro)
            std::printf("%8lld ms %s %6lld bytes%s\n", static_cast<long long>(fRelogio.elapsed()),
                        fDoCliente ? "cliente " : "servidor", static_cast<long long>(dados.size()),
                        nova ? "  <- viagem" : "");
        fNaFila += dados.size();
        fFila.push_back({fRelogio.elapsed() + fAtraso, dados});
        agendar();
    }

    // Nothing waits here nor in the socket it reads.
    bool vazio() const { return fFila.empty() && (!fDe || fDe->bytesAvailable() == 0); }

private:
    double agora() const { return static_cast<double>(fRelogio.nsecsElapsed()) / 1e6; }

    void agendar() {
        if (fFila.empty() || fTimer.isActive()) return;
        const double quando = std::max(static_cast<double>(fFila.front().first), fLivreEm);
        fTimer.start(static_cast<int>(std::max(0.0, std::ceil(quando - agora()))));
    }

    void liberar() {
        const double t = agora();
        while (!fFila.empty() && fFila.front().first <= t && fLivreEm <= t) {
            QByteArray& dados = fFila.front().second;
            const qint64 n = fFatia > 0 ? std::min<qint64>(fFatia, dados.size()) : dados.size();
            if (fPara) fPara->write(dados.constData(), n);
            if (!fDoCliente) fViagens->respostaDesde = true;
            fEnviados += n;
            fNaFila -= n;
            if (fLinha.bytesPorSegundo > 0)
                // A line idle for a while does not save up for a burst: its clock starts again now.
                fLivreEm = std::max(fLivreEm, t - 20.0) + static_cast<double>(n) * 1000.0 / fLinha.bytesPorSegundo;
            if (fLinha.pausaAposBytes >= 0 && !fPausou && fEnviados >= fLinha.pausaAposBytes) {
                fPausou = true;
                fLivreEm = std::max(fLivreEm, t) + fLinha.pausaMs;
            }
            if (n == dados.size())
                fFila.pop_front();
            else
                dados.remove(0, n);
        }
        // Room in the queue again: what the sender has waiting comes in.
        if (fLimiteFila > 0 && fDe && fDe->bytesAvailable() > 0) ler();
        agendar();
    }

    QPointer<QTcpSocket> fDe, fPara;
    int fAtraso;
    Linha fLinha;
    Viagens* fViagens;
    bool fDoCliente;
    qint64 fFatia = 0;      // bytes written at a time; 0: a chunk whole
    qint64 fLimiteFila = 0; // bytes that may wait; 0: unbounded
    qint64 fNaFila = 0;
    qint64 fEnviados = 0;
    bool fPausou = false;
    double fLivreEm = 0; // when the line can take the next slice (ms since the start)
    QElapsedTimer fRelogio;
    QTimer fTimer;
    std::deque<std::pair<qint64, QByteArray>> fFila;
};

// A rate in bits per second, "8M", "500k" or "2000000", as bytes per second; negative when it is not one.
double lerTaxa(const QByteArray& texto) {
    QByteArray numero = texto;
    double fator = 1;
    if (numero.endsWith('k') || numero.endsWith('K')) fator = 1e3;
    if (numero.endsWith('M')) fator = 1e6;
    if (fator > 1) numero.chop(1);
    bool ok = false;
    const double bits = numero.toDouble(&ok) * fator;
    return ok && bits > 0 ? bits / 8 : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const auto uso = [&] {
        std::fprintf(stderr,
                     "uso: %s [ENDERECO:]PORTA_LOCAL HOST_DESTINO PORTA_DESTINO IDA_E_VOLTA_MS [--subida TAXA] "
                     "[--descida TAXA] [--pausa-descida BYTES:MS]\n",
                     argv[0]);
        return 2;
    };
    Linha subida, descida;
    QList<QByteArray> posicionais;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (!a.startsWith("--")) {
            posicionais.append(a);
            continue;
        }
        if (i + 1 >= argc) return uso();
        const QByteArray valor(argv[++i]);
        if (a == "--subida" || a == "--descida") {
            const double taxa = lerTaxa(valor);
            if (taxa < 0) return uso();
            (a == "--subida" ? subida : descida).bytesPorSegundo = taxa;
        } else if (a == "--pausa-descida") {
            const QList<QByteArray> partes = valor.split(':');
            bool ok1 = false, ok2 = false;
            if (partes.size() == 2) {
                descida.pausaAposBytes = partes[0].toLongLong(&ok1);
                descida.pausaMs = partes[1].toInt(&ok2);
            }
            if (!ok1 || !ok2 || descida.pausaAposBytes < 0 || descida.pausaMs < 0) return uso();
        } else {
            return uso();
        }
    }
    if (posicionais.size() != 4) return uso();
    const QByteArray escuta = posicionais[0];
    const qsizetype doisPontos = escuta.lastIndexOf(':');
    const QHostAddress endereco(doisPontos < 0 ? QStringLiteral("127.0.0.1")
                                               : QString::fromLatin1(escuta.left(doisPontos)));
    const quint16 portaLocal = static_cast<quint16>(escuta.mid(doisPontos + 1).toUInt());
    if (!endereco.isLoopback()) {
        std::fprintf(stderr, "o proxy só escuta em endereços de loopback\n");
        return 2;
    }
    const QString destino = QString::fromLocal8Bit(posicionais[1]);
    const quint16 portaDestino = static_cast<quint16>(posicionais[2].toUInt());
    const int meio = posicionais[3].toInt() / 2;

    gRastro = qEnvironmentVariableIntValue("TESSERA_PROXY_RASTRO") == 1;
    QTcpServer servidor;
    if (!servidor.listen(endereco, portaLocal)) {
        std::fprintf(stderr, "não foi possível escutar na porta %u\n", portaLocal);
        return 1;
    }
    QObject::connect(&servidor, &QTcpServer::newConnection, &servidor, [&] {
        while (QTcpSocket* cliente = servidor.nextPendingConnection()) {
            cliente->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* alvo = new QTcpSocket(cliente);
            alvo->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto viagens = std::make_shared<Viagens>();
            viagens->limiarMs = std::max(2, meio);
            auto* ida = new Sentido(cliente, alvo, meio, subida, viagens.get(), true, cliente);
            auto* volta = new Sentido(alvo, cliente, meio, descida, viagens.get(), false, cliente);
            QObject::connect(cliente, &QTcpSocket::disconnected, cliente, [viagens] {
                std::printf("viagens de ida e volta: %d\n", viagens->viagens);
                std::fflush(stdout);
            });
            auto encerrar = [cliente, alvo, ida, volta] {
                // Let what is still held go out at its time and pace, then close both ends.
                auto* espera = new QTimer(cliente);
                QObject::connect(espera, &QTimer::timeout, cliente, [cliente, alvo, ida, volta, espera] {
                    // Once the client is gone, only what it said still goes to the server.
                    const bool clienteFechou = cliente->state() != QAbstractSocket::ConnectedState;
                    if (!ida->vazio() || (!clienteFechou && !volta->vazio())) return;
                    espera->stop();
                    QTimer::singleShot(100, cliente, [cliente, alvo] {
                        alvo->disconnectFromHost();
                        cliente->disconnectFromHost();
                        cliente->deleteLater();
                    });
                });
                espera->start(50);
            };
            QObject::connect(cliente, &QTcpSocket::disconnected, cliente, encerrar);
            QObject::connect(alvo, &QTcpSocket::disconnected, cliente, encerrar);
            alvo->connectToHost(destino, portaDestino);
        }
    });
    std::printf("proxy %s:%u -> %s:%u, ida e volta %d ms\n", qPrintable(endereco.toString()),
                servidor.serverPort(), posicionais[1].constData(), portaDestino, meio * 2);
    std::fflush(stdout);
    return app.exec();
}
