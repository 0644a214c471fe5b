/*
 * Logs in through TTessera against a PostgreSQL server that the test starts itself, then checks
 * the status, the message and the connection that each login leaves. A login takes the
 * municipality code and the settings, works out host and database, tries ports 5432, 5433 and 5544
 * in turn, and calls the validation function whose row fills the fields. The server and one
 * connection are shared by the tests, while init() rebuilds the settings before each. A test that
 * moves the server, changes its certificate or alters a database object puts it back, because
 * later tests count on port 5432 and the original data.
 */
#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"
#include "server/TesseraClass.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Appended to the municipality's own label to form the host name: code 1 becomes
// acrelandia-ac.municipios.teste, the name that conexaoSegura expects in the certificate error.
const QString kDominio = QStringLiteral("municipios.teste");
// Shown when no port gave a connection. The login adds two carriage returns and the municipality's
// name to it, so tests compare it with that tail.
const QString kSemConexao =
    QStringLiteral("SEM CONEXÃO COM O SERVIDOR DO MUNICÍPIO, TENTE NOVAMENTE MAIS TARDE!");
// Shown when the connection was made but the validation call failed, timed out or returned an
// incomplete row. It stands alone, without the municipality's name.
const QString kNaoAutenticado =
    QStringLiteral("NÃO FOI POSSÍVEL AUTENTICAR O USUÁRIO, TENTE NOVAMENTE MAIS TARDE!");

// Municipality codes whose host names the test's hosts file maps: 1 and 22 to host 11 of the test network
// (the server), 798 to host 13 (nothing listens there).
constexpr qint32 kAcrelandia = 1;
// Shares the server with code 1 but has its own database, so a login here must choose lume_xapuri
// and not just reach the host.
constexpr qint32 kXapuri = 22;
constexpr qint32 kBrasilia = 798;

// Parameters that no login would write: they show that no connection was attempted.
BancoDados::TParametrosConexao marca() {
    BancoDados::TParametrosConexao p;
    p.servidor = QStringLiteral("marca");
    return p;
}

bool marcada(const BancoDados::TConexao& pConexao) {
    return pConexao.parametros().servidor == QLatin1String("marca");
}

// The port of the last attempt, successful or not, because the login leaves in the connection the
// parameters it tried last.
QString portaAtual(const BancoDados::TConexao& pConexao) {
    return QString::number(pConexao.parametros().porta);
}

} // namespace

// Holds the server, the connection and the settings for the whole run. Tests run in the order of
// the slots, and each login takes over the connection as the previous test left it.
class TstTesseraLogin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void md5_data();
    void md5();
    void construcaoComCamposVazios();

    void portaAlternativa_data();
    void portaAlternativa();
    void semServidorNomeiaMunicipio();
    void credenciaisRecusadasSaoSemConexao();
    void conexaoSegura_data();
    void conexaoSegura();
    void usuarioAceitoPreencheOsNoveCampos();
    void usuarioRecusadoTrazTextoDoServidor_data();
    void usuarioRecusadoTrazTextoDoServidor();
    void senhaAlemDeLatin1ViraInterrogacao();
    void consultaQueFalhaDaTextoDeAutenticacao();
    void colunaFaltandoGuardaOQueJaFoiLido();
    void loginSemRespostaDesisteNoLimite();
    void segundoLoginFechaAPrimeiraConexao();
    void municipioSemServidorOuForaDaTabela();
    void configuracaoVaziaENomeada_data();
    void configuracaoVaziaENomeada();

private:
    // Makes the server listen on this port and restarts it only if it is elsewhere. False means
    // that it did not start, with the reason already printed.
    bool servidorEm(int porta);
    bool loginComOutraValidacao(const QString& banco, const QString& definicao, TTessera& t);

    // Stands in for the user's configuration folder, so that settings of the machine running the
    // test do not leak into the logins.
    QTemporaryDir fConfiguracao;
    TServidorMunicipalTeste fServidor;
    // Passed to each Login, which replaces what it held. It belongs to the test and not to
    // TTessera, so it can stay open after the object that opened it is gone.
    BancoDados::TConexao fConexao;
    // The settings the logins read: no file holds them.
    TConfiguracao fCfg;
    // The address that the hosts file gives to codes 1 and 22. Every restart must use it again, or
    // the logins would look for the server where it is not.
    QString fEndereco;
};

void TstTesseraLogin::initTestCase() {
    QVERIFY(fConfiguracao.isValid());
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    fEndereco = TServidorMunicipalTeste::endereco(11);
    // One database per municipality used for successful logins. The names must match those that
    // the login derives from the codes.
    QVERIFY2(fServidor.criar({QStringLiteral("lume_acrelandia"), QStringLiteral("lume_xapuri")}),
             qPrintable(fServidor.erro()));
    QVERIFY(servidorEm(5432));
}

// Qt Test runs this before every test function and every data row, so a setting changed by one row
// does not reach the next. configuracaoVaziaENomeada also calls it by hand.
void TstTesseraLogin::init() {
    // Every test starts from a complete, correct configuration.
    fCfg = TConfiguracao();
    // Comes before the values below, so that they win if both set the same key.
    fServidor.configurarCliente(fCfg);
    fCfg.definir(Configuracao::Chave::MunicipalHostDomain, kDominio);
    // Used for code 9999. It is filled here so that only the row that blanks it sees it missing.
    fCfg.definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao.teste"));
    fCfg.definir(Configuracao::Chave::DbConnectTimeout, QStringLiteral("5"));
}

// Closes the connection while the server is still there, before the members are destroyed.
void TstTesseraLogin::cleanupTestCase() {
    fConexao.fechar();
}

// Reports through its result because QVERIFY returns without a value and cannot be used in a
// function that returns bool. Callers wrap the call in QVERIFY instead.
bool TstTesseraLogin::servidorEm(int porta) {
    if (fServidor.porta() == porta) return true;
    const bool ok = fServidor.iniciar(fEndereco, porta);
    if (!ok) qWarning("%s", qPrintable(fServidor.erro()));
    return ok;
}

// ------------------------------------------------------------------------------------------- digest

void TstTesseraLogin::md5_data() {
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("esperado");
    // Empty text is still hashed: this is the MD5 of zero bytes, not an empty result.
    QTest::newRow("vazio") << QString() << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("abc") << "abc"
                         << "900150983CD24FB0D6963F7D28E17F72";
    // One byte per character below U+0100: "ç" is the byte E7, not its two UTF-8 bytes.
    QTest::newRow("latin-1 em um byte")
        << QStringLiteral("ç")
        << QString::fromLatin1(
               QCryptographicHash::hash(QByteArray("\xE7"), QCryptographicHash::Md5).toHex().toUpper());
    // The expected value comes from the same function, so this row proves only that "Ω" is hashed
    // as "?". That the digest itself is right rests on the rows with fixed or independently
    // computed values.
    QTest::newRow("acima de U+00FF vira ?") << QStringLiteral("aΩb") << TTessera::MD5(QStringLiteral("a?b"));
    // The emoji lies beyond U+FFFF and takes two UTF-16 units in a QString. Each unit becomes its
    // own "?", so one visible character gives two.
    QTest::newRow("par substituto vira ??") << QStringLiteral("a😀b") << TTessera::MD5(QStringLiteral("a??b"));
    // Nothing is trimmed before hashing, so a password typed with spaces around it is a different
    // password.
    QTest::newRow("brancos contam")
        << QStringLiteral(" abc ")
        << QString::fromLatin1(QCryptographicHash::hash(" abc ", QCryptographicHash::Md5).toHex().toUpper());
}

void TstTesseraLogin::md5() {
    QFETCH(QString, texto);
    QFETCH(QString, esperado);
    QCOMPARE(TTessera::MD5(texto), esperado);
    const QString minusculo = TTessera::MD5Minusculo(texto);
    QCOMPARE(minusculo, esperado.toLower());
    // An MD5 has 16 bytes, hence exactly 32 digits. A byte below 16 written without its leading
    // zero would fail here.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(minusculo).hasMatch());
}

// Before any login the numbers are 0, the texts empty and the date invalid, while the
// municipality's name is already known from the code alone.
void TstTesseraLogin::construcaoComCamposVazios() {
    const TTessera t(kAcrelandia, fCfg);
    QCOMPARE(t.GetStValidacao(), 0);
    QCOMPARE(t.GetTpPessoa(), QString());
    QCOMPARE(t.GetIdCadastrosMobiliarios(), 0);
    QCOMPARE(t.GetCdCMC(), 0);
    QCOMPARE(t.GetNmRazaoSocialNomeFantasia(), QString());
    QCOMPARE(t.GetNrCNPJ_CPF(), QString());
    QCOMPARE(t.GetDsOBS(), QString());
    QVERIFY(!t.GetDtHoje().isValid());
    QCOMPARE(t.GetIdUsuario(), 0);
    QCOMPARE(t.GetStrNomeMunicipio(), QStringLiteral("ACRELÂNDIA - AC"));
}

// ------------------------------------------------------------------------------------------- connection

void TstTesseraLogin::portaAlternativa_data() {
    QTest::addColumn<int>("porta");
    QTest::addColumn<qint32>("municipio");
    // With the server on 5433 nothing answers on 5432, so the login must pass over one failure.
    // The 5544 row makes it pass over two.
    QTest::newRow("5433 na segunda tentativa") << 5433 << kAcrelandia;
    QTest::newRow("5544 na terceira tentativa") << 5544 << kXapuri;
    QTest::newRow("5432 na primeira tentativa") << 5432 << kAcrelandia;
}

void TstTesseraLogin::portaAlternativa() {
    QFETCH(int, porta);
    QFETCH(qint32, municipio);
    QVERIFY(servidorEm(porta));
    TTessera t(municipio, fCfg);
    QVERIFY2(t.Login(fConexao, 1, fServidor.credenciais().senhaDemo), qPrintable(t.GetDsOBS()));
    QVERIFY(fConexao.conectada());
    // The list describes the attempt that connected: the earlier ports failed, the later were not tried.
    QCOMPARE(portaAtual(fConexao), QString::number(porta));
    // Both codes reach the same host, so the database name shows that the municipality was told
    // apart.
    const QString banco =
        municipio == kAcrelandia ? QStringLiteral("lume_acrelandia") : QStringLiteral("lume_xapuri");
    QCOMPARE(fConexao.parametros().banco, banco);
    // The tests that follow expect the server on the first port.
    QVERIFY(servidorEm(5432));
}

void TstTesseraLogin::semServidorNomeiaMunicipio() {
    TTessera t(kBrasilia, fCfg);
    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(!t.Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    // The name comes with its state and in capitals, after the fixed text and two carriage
    // returns.
    QCOMPARE(t.GetDsOBS(), kSemConexao + QStringLiteral("\r\rMUNICÍPIO: BRASÍLIA - DF"));
    QCOMPARE(t.GetStValidacao(), 0);
    QVERIFY(!fConexao.conectada());
    QCOMPARE(portaAtual(fConexao), QStringLiteral("5544")); // all three tried; the list keeps the last
    // The notice is for a code outside the table. A known municipality whose server is down is
    // reported only in the message.
    QCOMPARE(t.GetAviso(), QString());
}

// Here the server does answer and refuses the database account, not the user. The person logging
// in reads the same text as if there were no server.
void TstTesseraLogin::credenciaisRecusadasSaoSemConexao() {
    fCfg.definir(Configuracao::Chave::DbPassword, QStringLiteral("nao-e-esta"));
    TTessera t(kAcrelandia, fCfg);
    QVERIFY(!t.Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    QCOMPARE(t.GetDsOBS(), kSemConexao + QStringLiteral("\r\rMUNICÍPIO: ACRELÂNDIA - AC"));
    // The refused password must not appear in what is shown on screen.
    QVERIFY(!t.GetDsOBS().contains(QStringLiteral("nao-e-esta")));
}

// The server presents one of the test certificates (see ServidorMunicipalTeste.h) and the client runs with a
// TLS mode and an authority file; a refused link names the setting to look at, stops at the first port and
// reaches no login: the server's log shows no authorized connection (log_connections is on for this test).
void TstTesseraLogin::conexaoSegura_data() {
    QTest::addColumn<QString>("certificado");
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("raizes"); // empty: the test authority
    QTest::addColumn<QStringList>("trechos"); // empty: the login goes through

    const QString nome = QStringLiteral("não foi emitido para o nome \"acrelandia-ac.municipios.teste\"");
    const QString autoridade = QStringLiteral("não foi emitido por uma autoridade confiável");
    // This certificate comes from the accepted authority but names another host. verify-full
    // checks both, so only the name fails.
    QTest::newRow("nome errado") << "outro-nome" << "verify-full" << QString()
                                 << QStringList{nome, QStringLiteral("\"DbSslMode\"")};
    // Here the authority itself is unknown, so the message points to the authority file's setting
    // instead of the TLS mode.
    QTest::newRow("autoridade estranha") << "estranho" << "verify-full" << QString()
                                         << QStringList{autoridade, QStringLiteral("\"DbSslRootCert\"")};
    QTest::newRow("autoridade estranha com verify-ca") << "estranho" << "verify-ca" << QString()
                                                       << QStringList{autoridade};
    // The same certificate as in the first row now passes, because verify-ca checks the authority
    // and leaves the host name out.
    QTest::newRow("verify-ca não confere o nome") << "outro-nome" << "verify-ca" << QString() << QStringList{};
    // The certificate is good and the client's own file is missing, so the message must give both
    // the setting and the path.
    QTest::newRow("arquivo de autoridades inexistente")
        << "servidor" << "verify-full" << "/nao/existe/ac.pem"
        << QStringList{QStringLiteral("\"DbSslRootCert\""), QStringLiteral("/nao/existe/ac.pem")};
}

void TstTesseraLogin::conexaoSegura() {
    QFETCH(QString, certificado);
    QFETCH(QString, modo);
    QFETCH(QString, raizes);
    QFETCH(QStringList, trechos);
    // Runs on every way out, including a failed check that returns early, so the next row or test
    // finds the usual certificate again.
    const auto restaurar = qScopeGuard([this] {
        fServidor.usarCertificado(QStringLiteral("servidor"));
        QVERIFY(fServidor.iniciar(fEndereco, 5432));
    });
    // The server is restarted with iniciar() and not servidorEm(), which would return at once
    // because the port is already 5432 and leave the old certificate in use.
    fServidor.usarCertificado(certificado);
    QVERIFY2(fServidor.iniciar(fEndereco, 5432), qPrintable(fServidor.erro()));
    fServidor.administrar(QStringLiteral("alter system set log_connections = on"), QStringLiteral("postgres"));
    // ALTER SYSTEM only writes the setting. The running server takes it up when its configuration
    // is reloaded.
    fServidor.administrar(QStringLiteral("select pg_reload_conf()"), QStringLiteral("postgres"));
    // Counts the connections that the server authorized for the application's database user. An
    // unreadable log gives -1, so it is not mistaken for a log without connections.
    const auto autorizadas = [this] {
        QFile log(fServidor.pasta() + QStringLiteral("/servidor.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("connection authorized: user=nfse") : -1;
    };
    // The count is a starting point: what matters below is whether it grew during this login, not
    // its value.
    const qsizetype antes = autorizadas();
    QVERIFY(antes >= 0);

    fCfg.definir(Configuracao::Chave::DbSslMode, modo);
    // An empty column keeps the authority file that init() configured.
    if (!raizes.isEmpty()) fCfg.definir(Configuracao::Chave::DbSslRootCert, raizes);
    TTessera t(kAcrelandia, fCfg);
    const bool ok = t.Login(fConexao, 1, fServidor.credenciais().senhaDemo);
    if (trechos.isEmpty()) {
        QVERIFY2(ok, qPrintable(t.GetDsOBS()));
        // Also shows that the log counter works, without which the unchanged count expected of
        // refused links would prove nothing.
        QVERIFY(autorizadas() > antes);
        return;
    }
    QVERIFY(!ok);
    for (const QString& trecho : trechos)
        QVERIFY2(t.GetDsOBS().contains(trecho), qPrintable(t.GetDsOBS()));
    QVERIFY(t.GetDsOBS().endsWith(QStringLiteral("\r\rMUNICÍPIO: ACRELÂNDIA - AC")));
    // A certificate problem replaces the general text, which would tell the user to try later when
    // waiting does not help.
    QVERIFY(!t.GetDsOBS().contains(kSemConexao));
    QCOMPARE(portaAtual(fConexao), QStringLiteral("5432")); // no other port tried
    QCOMPARE(autorizadas(), antes);
}

// ------------------------------------------------------------------------------------------- validation

void TstTesseraLogin::usuarioAceitoPreencheOsNoveCampos() {
    TTessera t(kAcrelandia, fCfg);
    QVERIFY(t.Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    QCOMPARE(t.GetStValidacao(), 1);
    QCOMPARE(t.GetTpPessoa(), QStringLiteral("J"));
    QCOMPARE(t.GetIdCadastrosMobiliarios(), 501);
    QCOMPARE(t.GetCdCMC(), 123456);
    QCOMPARE(t.GetNmRazaoSocialNomeFantasia(), QStringLiteral("EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA"));
    QCOMPARE(t.GetNrCNPJ_CPF(), QStringLiteral("11222333000181"));
    QCOMPARE(t.GetDsOBS(), QStringLiteral("USUÁRIO AUTENTICADO."));
    // The identifier comes from the returned row and is not the user code 1 given to Login.
    QCOMPARE(t.GetIdUsuario(), 7001);
    // The server's own clock.
    const QString servidor = fServidor.administrar(QStringLiteral("select to_char(localtimestamp, "
                                                                  "'YYYY-MM-DD HH24:MI:SS')"))[0][0];
    const QDateTime agora = QDateTime::fromString(servidor, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(t.GetDtHoje().isValid());
    // Compared with the server's clock, not the client's. The 60 seconds leave room for the time
    // between the two queries.
    QVERIFY2(qAbs(t.GetDtHoje().secsTo(agora)) < 60, qPrintable(t.GetDtHoje().toString(Qt::ISODateWithMs)));
    // What later steps rely on: the connection stays open.
    QVERIFY(fConexao.conectada());
}

void TstTesseraLogin::usuarioRecusadoTrazTextoDoServidor_data() {
    QTest::addColumn<qint32>("usuario");
    QTest::addColumn<QString>("senha"); // empty: the demonstration password
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("obs");
    // The status tells the refusals apart: 3 for a blocked user, 2 for a wrong password, 0 for an
    // unknown user. Each brings its own text from the server.
    QTest::newRow("usuário bloqueado")
        << 2 << QString() << 3 << "USUÁRIO BLOQUEADO! ACESSO SUSPENSO A PEDIDO DA EMPRESA.";
    QTest::newRow("senha errada") << 1 << "outra" << 2
                                  << "SENHA INCORRETA! VERIFIQUE O CÓDIGO DO USUÁRIO E A SENHA.";
    // The same password with spaces around it is refused, so Login does not trim what was typed.
    QTest::newRow("senha com brancos em volta")
        << 1 << " demo-senha " << 2 << "SENHA INCORRETA! VERIFIQUE O CÓDIGO DO USUÁRIO E A SENHA.";
    // Status 0 is also the value before any answer, so here only the text shows that the server
    // replied.
    QTest::newRow("maior código, não cadastrado")
        << 999999999 << QString() << 0 << "USUÁRIO NÃO CADASTRADO NO SISTEMA DA PREFEITURA!";
}

void TstTesseraLogin::usuarioRecusadoTrazTextoDoServidor() {
    QFETCH(qint32, usuario);
    QFETCH(QString, senha);
    QFETCH(qint32, status);
    QFETCH(QString, obs);
    TTessera t(kAcrelandia, fCfg);
    QVERIFY(!t.Login(fConexao, usuario, senha.isEmpty() ? fServidor.credenciais().senhaDemo : senha));
    QCOMPARE(t.GetStValidacao(), status);
    QCOMPARE(t.GetDsOBS(), obs);
    // A refusal must leave no company registration behind that a later step could use.
    QCOMPARE(t.GetIdCadastrosMobiliarios(), 0);
}

void TstTesseraLogin::senhaAlemDeLatin1ViraInterrogacao() {
    // A user whose stored digest is the server's own single-byte digest of a password with "Ω" and "é".
    fServidor.administrar(QStringLiteral("update web.usuarios set ds_senha_md5 = web.fnc_md5_octetos('sé Ω') "
                                         "where cd_usuario = 1"),
                          QStringLiteral("lume_acrelandia"));
    TTessera t1(kAcrelandia, fCfg);
    // The client turns "Ω" into "?" and keeps "é" as the byte E9, so it hashes 73 E9 20 3F. The
    // stored digest must come from these same four bytes.
    QVERIFY2(t1.Login(fConexao, 1, QStringLiteral("sé Ω")), qPrintable(t1.GetDsOBS()));
    TTessera t2(kAcrelandia, fCfg);
    QVERIFY(t2.Login(fConexao, 1, QStringLiteral("sé ?"))); // the same bytes
    TTessera t3(kAcrelandia, fCfg);
    QVERIFY(!t3.Login(fConexao, 1, QStringLiteral("se Ω"))); // é is one byte of its own, not folded
    // Gives user 1 the demonstration password again, which the other tests log in with.
    fServidor.administrar(QStringLiteral("update web.usuarios set ds_senha_md5 = web.fnc_md5_octetos(:t1) "
                                         "where cd_usuario = 1"),
                          QStringLiteral("lume_acrelandia"), {fServidor.credenciais().senhaDemo});
}

void TstTesseraLogin::consultaQueFalhaDaTextoDeAutenticacao() {
    // Without this permission the connection still succeeds and only the validation call fails,
    // which separates this message from the one for a missing server.
    fServidor.administrar(
        QStringLiteral("revoke execute on function web.fnc_tessera_validausuario(integer, text) "
                       "from nfse"),
        QStringLiteral("lume_acrelandia"));
    TTessera t(kAcrelandia, fCfg);
    const bool ok = t.Login(fConexao, 1, fServidor.credenciais().senhaDemo);
    // Granted again before the first check: a failed QVERIFY leaves the test at once and would
    // keep the permission revoked for those that follow.
    fServidor.administrar(
        QStringLiteral("grant execute on function web.fnc_tessera_validausuario(integer, text) "
                       "to nfse"),
        QStringLiteral("lume_acrelandia"));
    QVERIFY(!ok);
    QCOMPARE(t.GetDsOBS(), kNaoAutenticado);
    QCOMPARE(t.GetStValidacao(), 0);
}

// Logs in as user 1 while the server's validation function is replaced by one with this signature tail and
// body; the original is back afterwards.
bool TstTesseraLogin::loginComOutraValidacao(const QString& banco, const QString& definicao, TTessera& t) {
    // The original is renamed, not dropped, so it can come back unchanged. The replacement needs
    // its own grant to nfse, and banco must be the database that the municipality of t connects
    // to.
    fServidor.administrar(
        QStringLiteral("alter function web.fnc_tessera_validausuario(integer, text) rename to "
                       "fnc_validausuario_original; create function web.fnc_tessera_validausuario(integer, text) ") +
            definicao +
            QStringLiteral("; grant execute on function web.fnc_tessera_validausuario(integer, text) to nfse;"),
        banco);
    // The result is only kept here. Callers check it once the original function is back, so a
    // failed check cannot leave the replacement in place.
    const bool ok = t.Login(fConexao, 1, fServidor.credenciais().senhaDemo);
    // The replacement is dropped first because the original cannot take its name back while a
    // function with the same name and arguments exists.
    fServidor.administrar(QStringLiteral("drop function web.fnc_tessera_validausuario(integer, text); alter "
                                         "function web.fnc_validausuario_original(integer, text) rename to "
                                         "fnc_tessera_validausuario;"),
                          banco);
    return ok;
}

void TstTesseraLogin::colunaFaltandoGuardaOQueJaFoiLido() {
    // A server whose function lacks the last column: the fields read before it keep their new values.
    TTessera t(kXapuri, fCfg);
    const bool ok = loginComOutraValidacao(
        QStringLiteral("lume_xapuri"),
        QStringLiteral("returns table (st_validacao integer, tp_pessoa text, id_cadastrosmobiliarios integer, "
                       "cd_cmc integer, nm_razaosocial_nomefantasia text, nr_cnpj_cpf text, ds_obs text, "
                       "dt_hoje timestamp) language sql as $$ select 1, 'F', 9, 8, 'PARCIAL', '1', 'obs', "
                       "localtimestamp $$"),
        t);
    QVERIFY(!ok);
    QCOMPARE(t.GetDsOBS(), kNaoAutenticado);
    // The row said 1, accepted, yet Login returned false. A caller must go by the result of Login
    // and not by the status alone.
    QCOMPARE(t.GetStValidacao(), 1);
    QCOMPARE(t.GetCdCMC(), 8);
    QCOMPARE(t.GetNmRazaoSocialNomeFantasia(), QStringLiteral("PARCIAL"));
    // The missing column keeps its initial value, 0.
    QCOMPARE(t.GetIdUsuario(), 0);
}

// A login that the server never answers (held by a lock, say) is given up at DbCallTimeout with the usual
// text, and the connection is closed.
void TstTesseraLogin::loginSemRespostaDesisteNoLimite() {
    fCfg.definir(Configuracao::Chave::DbCallTimeout, QStringLiteral("1"));
    TTessera t(kAcrelandia, fCfg);
    QElapsedTimer relogio;
    relogio.start();
    // The function would hold its answer for 30 seconds, far beyond the limit set above.
    const bool ok = loginComOutraValidacao(
        QStringLiteral("lume_acrelandia"),
        QStringLiteral("returns table (st_validacao integer) language sql as $$ select 1 from pg_sleep(30) $$"),
        t);
    const qint64 decorrido = relogio.elapsed();
    fCfg.definir(Configuracao::Chave::DbCallTimeout, QString());
    QVERIFY(!ok);
    QCOMPARE(t.GetDsOBS(), kNaoAutenticado);
    // The time includes swapping the function and restoring it. 15000 ms is half of the 30
    // seconds, so a login that waited for the answer cannot pass.
    QVERIFY2(decorrido < 15000, qPrintable(QString::number(decorrido)));
    QVERIFY(!fConexao.conectada());
}

void TstTesseraLogin::segundoLoginFechaAPrimeiraConexao() {
    auto t1 = std::make_unique<TTessera>(kAcrelandia, fCfg);
    QVERIFY(t1->Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    t1.reset(); // the connection outlives the object that opened it
    QVERIFY(fConexao.conectada());
    // PostgreSQL serves each connection with its own process, so the process number identifies the
    // connection on the server's side.
    const int primeiro = fConexao.pidServidor();
    QVERIFY(primeiro > 0);

    TTessera t2(kXapuri, fCfg);
    QVERIFY(t2.Login(fConexao, 3, fServidor.credenciais().senhaDemo));
    const int segundo = fConexao.pidServidor();
    QVERIFY(segundo != primeiro);
    const QString contar =
        QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(primeiro);
    QElapsedTimer relogio;
    relogio.start();
    // The server's process may take a moment to end after the client closes, so it is looked for
    // every 20 ms for up to 5 seconds.
    while (fServidor.administrar(contar)[0][0] != QLatin1String("0") && relogio.elapsed() < 5000)
        QThread::msleep(20);
    QCOMPARE(fServidor.administrar(contar)[0][0], QStringLiteral("0"));
    // The second connection must still be listed, which also shows that the count of 0 above comes
    // from the closing and not from a query that finds nothing.
    QCOMPARE(fServidor.administrar(
                 QStringLiteral("select count(*) from pg_stat_activity where pid = %1").arg(segundo))[0][0],
             QStringLiteral("1"));
}

// ------------------------------------------------------------------------------------------- no server

void TstTesseraLogin::municipioSemServidorOuForaDaTabela() {
    // Any attempt to connect would overwrite this mark, so finding it at the end shows that both
    // codes were turned away first.
    fConexao.parametros() = marca();
    // An empty slot: false without text, nothing touched.
    TTessera vazio(0, fCfg);
    QVERIFY(!vazio.Login(fConexao, 1, QStringLiteral("x")));
    QCOMPARE(vazio.GetDsOBS(), QString());
    QCOMPARE(vazio.GetAviso(), QString());
    // Outside the table: the directory's information box for the front end, then the same.
    TTessera fora(10000, fCfg);
    QVERIFY(!fora.Login(fConexao, 1, QStringLiteral("x")));
    QCOMPARE(fora.GetDsOBS(), QString());
    // Only the ending is compared: the code as it was given.
    QVERIFY2(fora.GetAviso().endsWith(QStringLiteral("Município informado: 10000")), qPrintable(fora.GetAviso()));
    QVERIFY(marcada(fConexao)); // no connection attempt
}

void TstTesseraLogin::configuracaoVaziaENomeada_data() {
    using Configuracao::Chave;
    QTest::addColumn<Chave>("chave");
    QTest::addColumn<qint32>("municipio");
    QTest::addColumn<QString>("texto");
    // Two spaces and not an empty text: a setting with only blanks counts as unfilled.
    const QString vazio = QStringLiteral("  ");
    QTest::newRow("domínio dos municípios") << Chave::MunicipalHostDomain << kAcrelandia << vazio;
    // Code 9999 takes its host from this setting and not from the municipalities' domain, so its
    // row blanks this one.
    QTest::newRow("servidor de homologação") << Chave::HomologationHost << qint32(9999) << vazio;
    QTest::newRow("senha do banco") << Chave::DbPassword << kAcrelandia << vazio;
    QTest::newRow("usuário do banco") << Chave::DbUserName << kAcrelandia << vazio;
    // A connection setting the connection cannot use is named too, instead of blaming the server.
    QTest::newRow("espera de conexão em letras") << Chave::DbConnectTimeout << kAcrelandia << "abc";
    // A valid number that is out of range, whereas the row above is not a number at all. Both must
    // name the setting.
    QTest::newRow("espera de chamada acima do máximo") << Chave::DbCallTimeout << kAcrelandia << "3601";
    QTest::newRow("modo TLS desconhecido") << Chave::DbSslMode << kAcrelandia << "talvez";
}

void TstTesseraLogin::configuracaoVaziaENomeada() {
    QFETCH(Configuracao::Chave, chave);
    QFETCH(qint32, municipio);
    QFETCH(QString, texto);
    fCfg.definir(chave, texto);
    fConexao.parametros() = marca();
    TTessera t(municipio, fCfg);
    QVERIFY(!t.Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    // The setting's name must appear in quotes, as it is written in the configuration, so that
    // whoever reads the message can find it.
    QVERIFY2(t.GetDsOBS().contains(QLatin1Char('"') + Configuracao::nome(chave) + QLatin1Char('"')),
             qPrintable(t.GetDsOBS()));
    // Holds for every row, the one about the password included: the message names the setting and
    // never shows the database password.
    QVERIFY(!t.GetDsOBS().contains(fServidor.credenciais().senha));
    // The settings are checked before the first attempt, so the connection's parameters are still
    // the mark.
    QVERIFY(marcada(fConexao));
    // With the setting filled the same login goes through.
    fCfg.definir(chave, QString());
    // Rebuilds the complete settings within the same test. The second login uses a new object and
    // succeeds, so the refusal came from that one setting.
    init();
    TTessera t2(municipio, fCfg);
    QVERIFY2(t2.Login(fConexao, 1, fServidor.credenciais().senhaDemo), qPrintable(t2.GetDsOBS()));
}

// Runs without a graphical session, since nothing here opens a window.
QTEST_GUILESS_MAIN(TstTesseraLogin)
#include "tst_tessera_login.moc"
