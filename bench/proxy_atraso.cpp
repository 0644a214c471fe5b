// A loopback TCP proxy that holds the data for half the round trip in each direction, to measure the note
// send on a slow link. Usage: tessera-proxy-atraso PORTA_LOCAL HOST_DESTINO PORTA_DESTINO IDA_E_VOLTA_MS
// Listens on 127.0.0.1 only.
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

// One direction of one connection: chunks wait their time in order, then go out.
class Sentido : public QObject {
public:
    // pViagens: the connection's count; pDoCliente: this direction carries what the client says.
    Sentido(QTcpSocket* de, QTcpSocket* para, int atrasoMs, Viagens* pViagens, bool pDoCliente, QObject* pai)
        : QObject(pai), fDe(de), fPara(para), fAtraso(atrasoMs), fViagens(pViagens), fDoCliente(pDoCliente) {
        fRelogio.start();
        fTimer.setTimerType(Qt::PreciseTimer);
        fTimer.setSingleShot(true);
        connect(&fTimer, &QTimer::timeout, this, &Sentido::liberar);
        connect(de, &QTcpSocket::readyRead, this, &Sentido::ler);
    }

    void ler() {
        const QByteArray dados = fDe->readAll();
        if (dados.isEmpty()) return;
        const bool nova = fDoCliente && fViagens->doCliente(fRelogio.elapsed());
        if (gRastro)
            std::printf("%8lld ms %s %6lld bytes%s\n", static_cast<long long>(fRelogio.elapsed()),
                        fDoCliente ? "cliente " : "servidor", static_cast<long long>(dados.size()),
                        nova ? "  <- viagem" : "");
        fFila.push_back({fRelogio.elapsed() + fAtraso, dados});
        agendar();
    }

    bool vazio() const { return fFila.empty(); }

private:
    void agendar() {
        if (fFila.empty() || fTimer.isActive()) return;
        fTimer.start(static_cast<int>(qMax<qint64>(0, fFila.front().first - fRelogio.elapsed())));
    }

    void liberar() {
        const qint64 agora = fRelogio.elapsed();
        while (!fFila.empty() && fFila.front().first <= agora) {
            if (fPara) fPara->write(fFila.front().second);
            if (!fDoCliente) fViagens->respostaDesde = true;
            fFila.pop_front();
        }
        agendar();
    }

    QPointer<QTcpSocket> fDe, fPara;
    int fAtraso;
    Viagens* fViagens;
    bool fDoCliente;
    QElapsedTimer fRelogio;
    QTimer fTimer;
    std::deque<std::pair<qint64, QByteArray>> fFila;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "uso: %s [ENDERECO:]PORTA_LOCAL HOST_DESTINO PORTA_DESTINO IDA_E_VOLTA_MS\n",
                     argv[0]);
        return 2;
    }
    const QByteArray escuta(argv[1]);
    const qsizetype doisPontos = escuta.lastIndexOf(':');
    const QHostAddress endereco(doisPontos < 0 ? QStringLiteral("127.0.0.1")
                                               : QString::fromLatin1(escuta.left(doisPontos)));
    const quint16 portaLocal = static_cast<quint16>(escuta.mid(doisPontos + 1).toUInt());
    if (!endereco.isLoopback()) {
        std::fprintf(stderr, "o proxy só escuta em endereços de loopback\n");
        return 2;
    }
    const QString destino = QString::fromLocal8Bit(argv[2]);
    const quint16 portaDestino = static_cast<quint16>(QByteArray(argv[3]).toUInt());
    const int meio = QByteArray(argv[4]).toInt() / 2;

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
            new Sentido(cliente, alvo, meio, viagens.get(), true, cliente);
            new Sentido(alvo, cliente, meio, viagens.get(), false, cliente);
            QObject::connect(cliente, &QTcpSocket::disconnected, cliente, [viagens] {
                std::printf("viagens de ida e volta: %d\n", viagens->viagens);
                std::fflush(stdout);
            });
            auto encerrar = [cliente, alvo] {
                // Let what is still held go out after its time, then close both ends.
                QTimer::singleShot(1000, cliente, [cliente, alvo] {
                    alvo->disconnectFromHost();
                    cliente->disconnectFromHost();
                    cliente->deleteLater();
                });
            };
            QObject::connect(cliente, &QTcpSocket::disconnected, cliente, encerrar);
            QObject::connect(alvo, &QTcpSocket::disconnected, cliente, encerrar);
            alvo->connectToHost(destino, portaDestino);
        }
    });
    std::printf("proxy 127.0.0.1:%u -> %s:%u, ida e volta %d ms\n", portaLocal, argv[2], portaDestino,
                meio * 2);
    std::fflush(stdout);
    return app.exec();
}
