#pragma once

#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"
#include "server/TransmissaoClass.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A throwaway reference municipal server for tests (the scripts of homologacao/municipal on a real
// PostgreSQL 15): created in a temporary folder, started on a loopback address and port, stopped and removed
// when the object goes away, also when the test fails. If the test process dies instead, the server stops by
// itself within a second (iniciar.sh watches the process).
//
//   TServidorMunicipalTeste servidor;            // one per test program, e.g. a member of the test class
//   QVERIFY2(servidor.criar({"lume_xapuri"}), qPrintable(servidor.erro()));
//   QVERIFY2(servidor.iniciar(TServidorMunicipalTeste::endereco(11), 5433), qPrintable(servidor.erro()));
//   servidor.configurarCliente();                // DbUserName, DbPassword, NoteSignatureConstant, TLS
//   servidor.administrar("UPDATE web.usuarios SET st_ativo = false");
//   servidor.iniciar(endereco, 5544);            // restarts on another address or port
//
// Addresses: each build tree gets a loopback network of its own (CMake passes it in TESSERA_TESTE_REDE as
// "127.a.b"), so that test servers never meet a distribution cluster on 127.0.0.1 nor the tests of another
// build tree; endereco(n) is host n of that network. Host names of municipalities are mapped to such
// addresses by nss_wrapper (see tests/CMakeLists.txt).
//
// The server speaks TLS with a certificate for every test host name and address, from a throwaway authority
// made once per build tree (CMake passes its folder in TESSERA_TESTE_TLS); the client verifies it fully.
//
// The scripts run as the postgres system user when the tests run as root (PostgreSQL refuses root).
class TServidorMunicipalTeste {
public:
    struct Credenciais {
        QString usuario;   // the client's login role
        QString senha;     // its password
        QString constante; // the note-signature constant of the server
        QString senhaDemo; // password of the demonstration users 1, 2 and 3
    };

    TServidorMunicipalTeste();
    ~TServidorMunicipalTeste();
    TServidorMunicipalTeste(const TServidorMunicipalTeste&) = delete;
    TServidorMunicipalTeste& operator=(const TServidorMunicipalTeste&) = delete;

    // Host n of this build tree's test network.
    static QString endereco(int n);

    // Starts the delay proxy of the benchmarks (tessera-proxy-atraso) in pProxy: it listens on pEscuta, port
    // 5432, and passes to pDestino:pPorta holding each direction for half of pIdaEVoltaMs. False, with the
    // reason in pProxy.errorString(), when it did not start.
    static bool iniciarProxyAtraso(QProcess& pProxy, const QString& pEscuta, const QString& pDestino,
                                   int pPorta, int pIdaEVoltaMs);

    // Creates the cluster with lume_homologacao and the further databases named. False with erro() set when
    // it fails.
    bool criar(const QStringList& bancosExtras = {});
    // Starts (or restarts) the server on that address and port.
    bool iniciar(const QString& endereco, int porta);
    // Stops the server (nothing when it is not running).
    void parar();

    // The certificate the server presents from its next iniciar(): "servidor" (the right one, the default),
    // "outro-nome" (trusted authority, another host's name) or "estranho" (right names, untrusted authority).
    void usarCertificado(const QString& nome) { fCertificado = nome; }
    // The file of the authority the client trusts.
    static QString autoridade();

    const QString& erro() const { return fErro; }
    QString pasta() const { return fPasta ? fPasta->path() : QString(); }
    const Credenciais& credenciais() const { return fCredenciais; }
    int porta() const { return fPorta; }

    // Writes the settings through which the client reaches this server: DbUserName, DbPassword,
    // NoteSignatureConstant, and DbSslMode verify-full with DbSslRootCert the test authority (the settings
    // file is the one of XDG_CONFIG_HOME).
    void configurarCliente() const;
    // The same settings in a configuration that no file holds.
    void configurarCliente(TConfiguracao& pConfiguracao) const;

    // The parameters with which the client's login role reaches this running server over TCP, verifying its
    // certificate against the test authority.
    BancoDados::TParametrosConexao parametrosCliente(const QString& banco = QStringLiteral("lume_homologacao")) const;

    // The login of the demonstration user of the seed data (company 501, CMC 123456, user 7001), at a fixed
    // server date, as a send receives it.
    static TDadosLogin loginDemonstracao();

    // Runs SQL as the cluster's administrator over the unix socket, on a running server, with the texts
    // bound to :t1, :t2 ...; the rows come back as text (a null as a null QString). Throws
    // BancoDados::EBancoDados when the statement fails.
    QList<QStringList> administrar(const QString& sql,
                                   const QString& banco = QStringLiteral("lume_homologacao"),
                                   const QStringList& textos = {});

private:
    bool rodar(const QString& script, const QStringList& argumentos);

    std::unique_ptr<QTemporaryDir> fPasta;
    Credenciais fCredenciais;
    QString fErro;
    int fPorta = 0;
    QString fEndereco;
    QString fCertificado = QStringLiteral("servidor");
    bool fAtivo = false;
};
