#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QFile>
#include <QString>

// The reference central service: answers the version question and hands out installers from a data folder.
//
// Data folder:
//   versoes/<code>.json    answer to "versaonfse/<code>", sent as it is
//   versoes/padrao.json    answer for municipalities without a file of their own
//   instaladores/<id>      installer file sent Base64-encoded as {"InstaladorNfse": ...} for
//   "instaladornfse/<id>" instaladores/<id>.json answer to "instaladornfse/<id>", sent as it is (takes
//   precedence over the file)
//
// Every request must carry exactly one "Authorization" header equal to the token; otherwise the answer is 401
// with a JSON "Message". Unknown services get 404 with a JSON "Message".
class TServidorCentral : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Opcoes {
        QString pastaDados;
        QByteArray token;
        int atrasoMs = 0;
        QString arquivoRegistro; // one JSON line per request received (never the token), or empty
    };

    explicit TServidorCentral(Opcoes opcoes, QObject* pai = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& requisicao, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& requisicao, QTcpSocket* socket) override;

private:
    struct Resposta {
        int status = 200;
        QByteArray corpo;
    };

    Resposta responder(const QHttpServerRequest& requisicao, bool autorizado) const;
    void registrar(const QHttpServerRequest& requisicao, int autorizacoes, bool autorizado, int status);

    Opcoes fOpcoes;
    QFile fRegistro;
};
