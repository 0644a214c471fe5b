/*
 * Runs a throwaway PostgreSQL server for a test by means of shell scripts, and gives the test ways
 * to reach it as administrator or as the client. criar() makes the temporary folder, iniciar()
 * needs that folder and records the address and port, and parar() acts only after a start was
 * attempted. The scripts all go through rodar(), which passes credentials and certificate in the
 * environment and leaves the output of a failure in fErro. The client's settings are built from
 * the same credentials, so both sides agree.
 */
#include "tests/apoio/ServidorMunicipalTeste.h"

#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace {

QString pastaScripts() {
    return qEnvironmentVariable("TESSERA_SOURCE_DIR") + QStringLiteral("/homologacao/municipal");
}

// The scripts run without the test's library interposers (nss_wrapper) and with fixed credentials.
QProcessEnvironment ambienteScripts(const TServidorMunicipalTeste::Credenciais& c) {
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries from amb does not disturb the loop.
    for (const QString& chave : amb.keys())
        if (chave == QLatin1String("LD_PRELOAD") || chave.startsWith(QLatin1String("NSS_WRAPPER_")))
            amb.remove(chave);
    // These must be the values that ajustesCliente() gives the client, which is why both read the
    // same Credenciais.
    amb.insert(QStringLiteral("DbUserName"), c.usuario);
    amb.insert(QStringLiteral("DbPassword"), c.senha);
    amb.insert(QStringLiteral("NoteSignatureConstant"), c.constante);
    amb.insert(QStringLiteral("DemoUserPassword"), c.senhaDemo);
    // The PID is that of the test process, not of the bash that runs the script.
    amb.insert(QStringLiteral("TESSERA_VIGIAR_PID"), QString::number(QCoreApplication::applicationPid()));
    amb.insert(QStringLiteral("TESSERA_VIGIAR_REMOVER"), QStringLiteral("1"));
    // A throwaway server: its commits need not wait for the disk.
    amb.insert(QStringLiteral("TESSERA_SEM_DURABILIDADE"), QStringLiteral("1"));
    return amb;
}

} // namespace

TServidorMunicipalTeste::TServidorMunicipalTeste() {
    // Fixed per fixture, distinct from anything a developer would use; the constant carries a character
    // outside ASCII so that the signature's single-byte digest is exercised.
    fCredenciais.usuario = QStringLiteral("nfse");
    // Process 4321 uses "teste-4321": the password differs between test processes running at once,
    // but not between objects of one process.
    fCredenciais.senha = QStringLiteral("teste-%1").arg(QCoreApplication::applicationPid());
    fCredenciais.constante = QStringLiteral("T§s");
    fCredenciais.senhaDemo = QStringLiteral("demo-senha");
}

TServidorMunicipalTeste::~TServidorMunicipalTeste() {
    // Runs before fPasta is destroyed, so the stop script still finds the server's folder.
    parar();
}

QString TServidorMunicipalTeste::endereco(int n) {
    QString rede = qEnvironmentVariable("TESSERA_TESTE_REDE");
    if (rede.isEmpty()) rede = QStringLiteral("127.0.0");
    return rede + u'.' + QString::number(n);
}

// The caller owns pProxy and has to end it. False means that the process did not start; true comes
// after a fixed wait of 300 ms.
bool TServidorMunicipalTeste::iniciarProxyAtraso(QProcess& pProxy, const QString& pEscuta,
                                                 const QString& pDestino, int pPorta, int pIdaEVoltaMs) {
    pProxy.setProgram(qEnvironmentVariable("TESSERA_BINARY_DIR") +
                      QStringLiteral("/bench/tessera-proxy-atraso"));
    // The proxy listens on 5432 whatever pPorta is; pPorta is only the port of the destination.
    pProxy.setArguments({pEscuta + QStringLiteral(":5432"), pDestino, QString::number(pPorta),
                         QString::number(pIdaEVoltaMs)});
    pProxy.start();
    if (!pProxy.waitForStarted()) return false;
    // The time it takes to listen, the caller's events going on meanwhile.
    QDeadlineTimer espera(300);
    // Each turn handles events for up to 10 ms and then sleeps 10 ms, so the caller's timers and
    // slots can run before this function returns.
    while (!espera.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

QString TServidorMunicipalTeste::autoridade() {
    return qEnvironmentVariable("TESSERA_TESTE_TLS") + QStringLiteral("/ac/ac.pem");
}

// Blocks until the script ends, for up to 180 seconds. On false, fErro holds the script's name and
// what it printed on both channels.
bool TServidorMunicipalTeste::rodar(const QString& script, const QStringList& argumentos) {
    QProcess p;
    QProcessEnvironment amb = ambienteScripts(fCredenciais);
    // The folder is worked out at each run, so the certificate in use is the one fCertificado
    // names when the script starts.
    const QString tls = qEnvironmentVariable("TESSERA_TESTE_TLS") + u'/' + fCertificado;
    amb.insert(QStringLiteral("TESSERA_TLS_CERTIFICADO"), tls + QStringLiteral("/servidor.pem"));
    amb.insert(QStringLiteral("TESSERA_TLS_CHAVE"), tls + QStringLiteral("/servidor.key"));
    p.setProcessEnvironment(amb);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList{pastaScripts() + u'/' + script} + argumentos);
    // The wait also fails when bash cannot be started, and the exit code is looked at only after a
    // normal exit, as it means nothing after a crash.
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fErro = QStringLiteral("%1 falhou: %2").arg(script, QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}

bool TServidorMunicipalTeste::criar(const QStringList& bancosExtras) {
    // /tmp rather than a private TMPDIR: the postgres system user must reach the folder when we are root.
    fPasta = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tessera-municipal-XXXXXX"));
    // QTemporaryDir reports a failed creation through isValid(), not by an exception, so it is
    // checked before the path goes to a script.
    if (!fPasta->isValid()) {
        fErro = QStringLiteral("não foi possível criar a pasta temporária: %1").arg(fPasta->errorString());
        return false;
    }
    // The folder is the first argument, and each extra database name follows as an argument of its
    // own.
    return rodar(QStringLiteral("criar.sh"), QStringList{fPasta->path()} + bancosExtras);
}

bool TServidorMunicipalTeste::iniciar(const QString& endereco, int porta) {
    // No folder means that criar() has not run, and the script would have no server to start.
    if (!fPasta) {
        fErro = QStringLiteral("servidor não criado");
        return false;
    }
    fAtivo = true; // also when starting fails half-way, parar() must try
    if (!rodar(QStringLiteral("iniciar.sh"), {fPasta->path(), endereco, QString::number(porta)}))
        return false;
    // Recorded only once the script succeeds, so a failed start leaves the earlier address and
    // port in place.
    fPorta = porta;
    fEndereco = endereco;
    return true;
}

void TServidorMunicipalTeste::parar() {
    if (fPasta && fAtivo) {
        // The result is not examined and the flag is cleared either way, so a parar() in the test
        // followed by the destructor's runs the script once.
        rodar(QStringLiteral("parar.sh"), {fPasta->path()});
        fAtivo = false;
    }
}

namespace {

// The settings through which the client reaches the test server, as pairs of key and value.
std::vector<std::pair<Configuracao::Chave, QString>> ajustesCliente(const TServidorMunicipalTeste::Credenciais& c) {
    using Configuracao::Chave;
    return {{Chave::DbUserName, c.usuario},
            {Chave::DbPassword, c.senha},
            {Chave::NoteSignatureConstant, c.constante},
            {Chave::DbSslMode, QStringLiteral("verify-full")},
            {Chave::DbSslRootCert, TServidorMunicipalTeste::autoridade()}};
}

} // namespace

void TServidorMunicipalTeste::configurarCliente() const {
    for (const auto& [chave, valor] : ajustesCliente(fCredenciais))
        Configuracao::definir(chave, valor);
}

// Fills the object the caller passes, from the same list as the other overload, so a setting added
// to ajustesCliente() reaches both.
void TServidorMunicipalTeste::configurarCliente(TConfiguracao& pConfiguracao) const {
    for (const auto& [chave, valor] : ajustesCliente(fCredenciais))
        pConfiguracao.definir(chave, valor);
}

// Opens a connection of its own at each call. Without textos the SQL runs as a script; with them
// it is one query whose parameters are named t1, t2 and so on, so {"a", "b"} sets t1 to "a" and t2
// to "b".
QList<QStringList> TServidorMunicipalTeste::administrar(const QString& sql, const QString& banco,
                                                        const QStringList& textos) {
    BancoDados::TConexao c;
    BancoDados::TParametrosConexao& p = c.parametros();
    // The administrator's connection names the server by pasta(), not by fEndereco as
    // parametrosCliente() does, and sets no password.
    p.servidor = pasta();
    p.porta = fPorta;
    p.banco = banco;
    p.usuario = QStringLiteral("postgres");
    p.raizesTls = autoridade();
    c.abrir();
    BancoDados::TConsulta q(c);
    BancoDados::TResultado script;
    if (textos.isEmpty()) {
        script = c.executarScript(sql); // several statements may come in one text
    } else {
        q.definirSQL(sql);
        // The parameters are set after the SQL that names them and before the query is opened;
        // their numbers start at 1, the list at 0.
        for (qsizetype i = 0; i < textos.size(); ++i)
            q.parametro(QStringLiteral("t%1").arg(i + 1)).definirTexto(textos[i]);
        q.abrir();
    }
    // A reference into script or q, both declared outside the branches so that they live until the
    // rows are copied.
    const BancoDados::TResultado& r = textos.isEmpty() ? script : q.resultado();
    QList<QStringList> linhas;
    // A NULL comes out as an empty string, like an empty text, so a test that must tell them apart
    // has to do it in the SQL. No rows give an empty list.
    for (int i = 0; i < r.linhas(); ++i) {
        QStringList linha;
        for (int k = 0; k < r.colunas(); ++k)
            linha << (r.nulo(i, k) ? QString() : QString::fromUtf8(r.valor(i, k)));
        linhas << linha;
    }
    return linhas;
}

// Uses the address and port recorded by iniciar(), so it is of use only after a successful start,
// and the client's user instead of the administrator.
BancoDados::TParametrosConexao TServidorMunicipalTeste::parametrosCliente(const QString& banco) const {
    BancoDados::TParametrosConexao p;
    p.servidor = fEndereco;
    p.porta = fPorta;
    p.banco = banco;
    p.usuario = fCredenciais.usuario;
    p.senha = fCredenciais.senha;
    p.raizesTls = autoridade();
    return p;
}

TDadosLogin TServidorMunicipalTeste::loginDemonstracao() {
    TDadosLogin login;
    login.idCadMob = 501;
    login.idUsuario = 7001;
    login.cmc = 123456;
    // A fixed moment, 14:05:09 on 20 March 2024, so what is derived from this login does not
    // follow the clock.
    login.dtHoje = QDateTime(QDate(2024, 3, 20), QTime(14, 5, 9));
    return login;
}
