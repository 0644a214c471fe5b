#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The reference central service run by a test: certificates made by the homologation scripts into a temporary
// folder, the service started on a free loopback port, and the client's settings pointed at it.
class TCentralDeTeste {
public:
    TCentralDeTeste();
    ~TCentralDeTeste();

    // Makes the authorities and certificates: "ac" (trusted), "estranha" (untrusted), the server certificate,
    // and publisher certificates ("editor": "Editora Teste" with code signing; "outro": "Outra Editora";
    // "servidor-como-editor": "Editora Teste" allowed only for TLS servers; "estranho": "Editora Teste" from
    // the untrusted authority). Returns an error text, empty on success.
    QString prepararCertificados();

    // Starts the service over the data folder dados() with the given artificial delay. Returns an error text.
    QString iniciar(int atrasoMs = 0);
    void parar();

    // Puts the delay proxy of the benchmarks (tessera-proxy-atraso) in front of the service, with this round
    // trip and its options (a rate per direction, "--descida", "16k"; a pause of the answers: see
    // bench/proxy_atraso.cpp): from then on apiHost() and configurarCliente() name the proxy. Returns an error
    // text. pararProxy() (and parar()) end it.
    QString iniciarProxy(int idaEVoltaMs, const QStringList& opcoes = {});
    void pararProxy();

    // Points the client's settings at the service (ApiHost with the port, ApiToken, ApiCaFile) and at the
    // installer authority and publisher.
    void configurarCliente() const;

    // Signs PAYLOAD with a publisher certificate folder ("editor", "outro"...) into SAIDA. Returns an error
    // text.
    QString assinar(const QString& payload, const QString& editor, const QString& saida) const;

    // Publishes PAYLOAD (a script) as the installers of these IDs: 1 signed by "editor", 2 the same with its
    // content changed after signing, 3 signed under the untrusted authority, 4 by another publisher, 5
    // without a signature, 6 an answer with invalid Base64, 7 signed by a certificate not allowed to sign
    // code, 8 an answer without "InstaladorNfse". Returns an error text.
    QString publicarInstaladores(const QByteArray& payload) const;

    // Requests recorded by the service, oldest first.
    QList<QJsonObject> registros() const;
    void limparRegistros() const;

    QString pasta() const { return fPasta.path(); }
    QString dados() const { return fPasta.filePath(QStringLiteral("dados")); }
    QString arquivo(const QString& relativo) const { return fPasta.filePath(relativo); }
    quint16 porta() const { return fPorta; }
    QString apiHost() const;
    QString token() const { return fToken; }

    static QString pastaScripts();
    static QString executavel();
    // A TCP port on loopback where nothing listens.
    static quint16 portaFechada();

private:
    QString rodarScript(const QString& script, const QStringList& argumentos) const;

    QTemporaryDir fPasta;
    QString fToken;
    std::unique_ptr<QProcess> fProcesso;
    quint16 fPorta = 0;
    std::unique_ptr<QProcess> fProxy;
    quint16 fPortaProxy = 0;
};
