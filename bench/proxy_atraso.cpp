// A loopback TCP proxy that holds the data for half the round trip in each direction, to measure the note
// send on a slow link. Usage: tessera-proxy-atraso PORTA_LOCAL HOST_DESTINO PORTA_DESTINO IDA_E_VOLTA_MS
// Listens on 127.0.0.1 only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <deque>

namespace {

// One direction of one connection: chunks wait their time in order, then go out.
class Sentido : public QObject {
public:
    Sentido(QTcpSocket* de, QTcpSocket* para, int atrasoMs, QObject* pai)
        : QObject(pai), fDe(de), fPara(para), fAtraso(atrasoMs) {
        fRelogio.start();
        fTimer.setTimerType(Qt::PreciseTimer);
        fTimer.setSingleShot(true);
        connect(&fTimer, &QTimer::timeout, this, &Sentido::liberar);
        connect(de, &QTcpSocket::readyRead, this, &Sentido::ler);
    }

    void ler() {
        const QByteArray dados = fDe->readAll();
        if (dados.isEmpty()) return;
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
            fFila.pop_front();
        }
        agendar();
    }

    QPointer<QTcpSocket> fDe, fPara;
    int fAtraso;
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

    QTcpServer servidor;
    if (!servidor.listen(endereco, portaLocal)) {
        std::fprintf(stderr, "não foi possível escutar na porta %u\n", portaLocal);
        return 1;
    }
    QObject::connect(&servidor, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* cliente = servidor.nextPendingConnection()) {
            cliente->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* alvo = new QTcpSocket(cliente);
            alvo->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            new Sentido(cliente, alvo, meio, cliente);
            new Sentido(alvo, cliente, meio, cliente);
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
