/*
 * Drives ConsumirServico against a local HTTPS service run by the fixture, then compares what that
 * service recorded with what the call returned and what the client objects hold afterwards. The
 * answers come from files that are written before the service starts. Before a test or data row
 * runs, the client settings are written again, the service's records are cleared and a new TDM is
 * built from the loaded settings. A test that changes a setting must therefore build its TDM again
 * for the change to reach the client.
 */
#include "platform/Configuracao.h"
#include "platform/rest/Rest.h"
#include "server/Module.h"
#include "tests/CentralDeTeste.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Configuracao;

namespace {
// A setting as the file holds it now.
QString valor(Chave chave) {
    // Loads the settings on every call instead of keeping a copy, so a value changed by definir or
    // configurarCliente is seen at once.
    return carregar().valor(chave);
}

// Threads of network sessions still alive in this process (the name the network module gives them, as the system
// keeps it).
int linhasDeRedeVivas() {
    // Each thread of the process has a directory under /proc/self/task, and its comm file holds
    // the thread's name, so this count needs Linux.
    int vivas = 0;
    const QDir tarefas(QStringLiteral("/proc/self/task"));
    for (const QString& t : tarefas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile nome(tarefas.filePath(t) + QStringLiteral("/comm"));
        // The kernel keeps 15 characters of a thread name, which is why the prefix stops at the M.
        // comm ends with a line break, so a comparison for equality would never match. A thread
        // that ends between the listing and the open is skipped, as it is no longer alive.
        if (nome.open(QIODevice::ReadOnly) && nome.readAll().startsWith("QNetworkAccessM")) ++vivas;
    }
    return vivas;
}
} // namespace

// Qt Test calls initTestCase once, init before each test function and each data row, and
// cleanupTestCase at the end. The service in fCentral is thus shared by the tests, while fDM is
// replaced every time.
class TstRest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void lerValorJson_data();
    void lerValorJson();

    void urlDoServicoDeVersao();
    void consultaEMetodo_data();
    void consultaEMetodo();
    void duasChamadasNaoCarregamNada();
    void erroComMessageVoltaComoVeio();
    void respostaQueNaoEJson();
    void servidorForaDoAr_data();
    void servidorForaDoAr();
    void textoSubstitutoEmOrdem();
    void tempoLimite();

private:
    TCentralDeTeste fCentral;
    std::unique_ptr<TDM> fDM;
};

void TstRest::initTestCase() {
    // The API host of homologation must reach loopback without touching system files.
    const QHostInfo nome = QHostInfo::fromName(QStringLiteral("api-homologacao.localhost"));
    // One loopback address among the results is enough. A failed lookup gives an empty list, so
    // the flag stays false and the check below stops the run.
    bool loopback = false;
    for (const QHostAddress& a : nome.addresses())
        loopback = loopback || a.isLoopback();
    QVERIFY2(loopback, "api-homologacao.localhost não resolve para loopback: instale libnss-myhostname "
                       "(tools/instalar-dependencias.sh)");

    // The fixture's calls report failure as a text, and an empty text means success.
    const QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // This is the answer for versaonfse/10: the tests below expect VersaoNfse 1001 and ID 3 from
    // it.
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/10.json"));
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(R"({"VersaoNfse":"1001","ID":3})");
    versao.close();
    // The answer for versaonfse/20 is deliberately not JSON, so that respostaQueNaoEJson gets a
    // successful status with a body that cannot be parsed.
    QFile lixo(fCentral.dados() + QStringLiteral("/versoes/20.json"));
    QVERIFY(lixo.open(QIODevice::WriteOnly));
    lixo.write("isto não é JSON");
    lixo.close();
    const QString erroInicio = fCentral.iniciar();
    QVERIFY2(erroInicio.isEmpty(), qPrintable(erroInicio));
}

void TstRest::cleanupTestCase() {
    fDM.reset();
    fCentral.parar();
}

void TstRest::init() {
    // The settings must be written before carregar reads them for the new TDM. servidorForaDoAr
    // changes ApiCaFile without putting it back, so what runs after it depends on this call for
    // its settings.
    fCentral.configurarCliente();
    fCentral.limparRegistros();
    fDM = std::make_unique<TDM>(Configuracao::carregar());
}

void TstRest::lerValorJson_data() {
    QTest::addColumn<QByteArray>("texto");
    QTest::addColumn<int>("tipo");
    // Undefined means that no single JSON value could be read. It is kept apart from Null, which
    // is the result for the valid text null.
    QTest::newRow("vazio") << QByteArray() << int(QJsonValue::Undefined);
    QTest::newRow("só brancos") << QByteArray(" \n\t") << int(QJsonValue::Undefined);
    QTest::newRow("objeto") << QByteArray(R"({"a":1})") << int(QJsonValue::Object);
    QTest::newRow("lista") << QByteArray("[1,2]") << int(QJsonValue::Array);
    QTest::newRow("texto") << QByteArray(R"("1001")") << int(QJsonValue::String);
    QTest::newRow("número") << QByteArray("42") << int(QJsonValue::Double);
    QTest::newRow("null") << QByteArray("null") << int(QJsonValue::Null);
    // Put between brackets, this text would be a valid array of two elements, so a reader that
    // wraps bare values that way must still refuse it.
    QTest::newRow("dois valores") << QByteArray("1,2") << int(QJsonValue::Undefined);
    QTest::newRow("objeto e sobra") << QByteArray("{} x") << int(QJsonValue::Undefined);
    QTest::newRow("fecha e reabre a lista") << QByteArray("1],[2") << int(QJsonValue::Undefined);
    QTest::newRow("texto solto") << QByteArray("Servidor Off-Line") << int(QJsonValue::Undefined);
}

void TstRest::lerValorJson() {
    QFETCH(QByteArray, texto);
    QFETCH(int, tipo);
    QCOMPARE(int(LerValorJson(texto).type()), tipo);
}

void TstRest::urlDoServicoDeVersao() {
    const QJsonValue& r =
        fDM->ConsumirServico(valor(Chave::ApiHost), QStringLiteral("versaonfse/10"), rmGET, {}, {});
    QCOMPARE(fDM->RestClient()->BaseURL,
             QStringLiteral("https://api-homologacao.localhost:%1/api_nfseversoes/api/versaonfse/10")
                 .arg(fCentral.porta()));
    QCOMPARE(r.toObject().value(QStringLiteral("VersaoNfse")).toString(), QStringLiteral("1001"));
    QCOMPARE(fDM->RestResponse()->StatusCode, 200);

    const QList<QJsonObject> reg = fCentral.registros();
    // A size of exactly one also shows that the call sent no second request, such as a retry.
    QCOMPARE(reg.size(), 1);
    QCOMPARE(reg[0].value(QStringLiteral("caminho")).toString(),
             QStringLiteral("/api_nfseversoes/api/versaonfse/10"));
    QCOMPARE(reg[0].value(QStringLiteral("host")).toString(),
             QStringLiteral("api-homologacao.localhost:%1").arg(fCentral.porta()));
    QCOMPARE(reg[0].value(QStringLiteral("temConsulta")).toBool(), false);
    // The headers are counted as well as compared, because a repeated authorization could still
    // carry the right value.
    QCOMPARE(reg[0].value(QStringLiteral("autorizacoes")).toInt(), 1);
    QVERIFY(reg[0].value(QStringLiteral("autorizacaoConfere")).toBool());
}

void TstRest::consultaEMetodo_data() {
    QTest::addColumn<int>("metodo");
    QTest::addColumn<QString>("corpo");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("verbo");
    QTest::addColumn<QString>("consultaEsperada"); // "-" for none
    QTest::addColumn<QString>("tipoEsperado");

    // The ç takes two bytes in UTF-8, so comparing the recorded body also checks how the text is
    // encoded.
    const QString json = QStringLiteral(R"({"x":"ç"})");
    const QString tipo = QStringLiteral("application/json");
    QTest::newRow("GET sem consulta") << int(rmGET) << QString() << QString() << "GET"
                                      << "-" << QString();
    // The parameters are already percent-encoded and must arrive untouched: x%20y must not become
    // x%2520y through a second encoding.
    QTest::newRow("GET com consulta codificada")
        << int(rmGET) << QString() << QStringLiteral("a=1&b=x%20y") << "GET"
        << "a=1&b=x%20y" << QString();
    QTest::newRow("POST com consulta não a envia") << int(rmPOST) << json << QStringLiteral("a=1") << "POST"
                                                   << "-" << tipo;
    QTest::newRow("PUT com corpo") << int(rmPUT) << json << QString() << "PUT"
                                   << "-" << tipo;
    // The parameters given here must be dropped, as in the POST row above: the expected query is
    // none.
    QTest::newRow("DELETE sem corpo") << int(rmDELETE) << QString() << QStringLiteral("a=1") << "DELETE"
                                      << "-" << QString();
    QTest::newRow("PATCH com corpo") << int(rmPATCH) << json << QString() << "PATCH"
                                     << "-" << tipo;
    // The content type follows the body, not the method: a POST without a body announces none.
    QTest::newRow("POST sem corpo não tem tipo") << int(rmPOST) << QString() << QString() << "POST"
                                                 << "-" << QString();
}

void TstRest::consultaEMetodo() {
    QFETCH(int, metodo);
    QFETCH(QString, corpo);
    QFETCH(QString, params);
    QFETCH(QString, verbo);
    QFETCH(QString, consultaEsperada);
    QFETCH(QString, tipoEsperado);

    fDM->ConsumirServico(valor(Chave::ApiHost), QStringLiteral("versaonfse/10"),
                         static_cast<TRESTRequestMethod>(metodo), corpo, params);
    const QList<QJsonObject> reg = fCentral.registros();
    QCOMPARE(reg.size(), 1);
    const QJsonObject& r = reg[0];
    QCOMPARE(r.value(QStringLiteral("metodo")).toString(), verbo);
    QCOMPARE(r.value(QStringLiteral("caminho")).toString(),
             QStringLiteral("/api_nfseversoes/api/versaonfse/10"));
    if (consultaEsperada == QLatin1String("-")) {
        QCOMPARE(r.value(QStringLiteral("temConsulta")).toBool(), false);
        // The query must be missing from the client's own address too, not just from what the
        // service received.
        QVERIFY(!fDM->RestClient()->BaseURL.contains(QLatin1Char('?')));
    } else {
        QCOMPARE(r.value(QStringLiteral("consulta")).toString(), consultaEsperada);
        QVERIFY(fDM->RestClient()->BaseURL.endsWith(QLatin1String("/versaonfse/10?") + consultaEsperada));
    }
    // QString compares null and empty as equal, so the rows without a body match an empty recorded
    // text.
    QCOMPARE(r.value(QStringLiteral("corpo")).toString(), corpo);
    QCOMPARE(r.value(QStringLiteral("tipoConteudo")).toString(), tipoEsperado);
    QCOMPARE(r.value(QStringLiteral("autorizacoes")).toInt(), 1);
    QVERIFY(r.value(QStringLiteral("autorizacaoConfere")).toBool());
}

void TstRest::duasChamadasNaoCarregamNada() {
    const QString host = valor(Chave::ApiHost);
    // The first call is a POST with a body so that it has something to leave behind: a body, a
    // content type and an authorization header. The GET on the same TDM must show none of these
    // left over.
    fDM->ConsumirServico(host, QStringLiteral("versaonfse/10"), rmPOST, QStringLiteral(R"({"a":1})"), {});
    const QJsonValue& r = fDM->ConsumirServico(host, QStringLiteral("versaonfse/10"), rmGET, {}, {});
    QCOMPARE(r.toObject().value(QStringLiteral("ID")).toInt(), 3);
    // If headers piled up between calls, there would be two here after the second one.
    QCOMPARE(fDM->RestRequest()->Cabecalhos().size(), 1);
    // Nor a thread: the exchange's network thread is gone when the call returns (a program that exits right after
    // a call must not race that thread's clean-up of the TLS library).
    QCOMPARE(linhasDeRedeVivas(), 0);

    const QList<QJsonObject> reg = fCentral.registros();
    QCOMPARE(reg.size(), 2);
    QCOMPARE(reg[1].value(QStringLiteral("metodo")).toString(), QStringLiteral("GET"));
    QCOMPARE(reg[1].value(QStringLiteral("autorizacoes")).toInt(), 1);
    QVERIFY(reg[1].value(QStringLiteral("autorizacaoConfere")).toBool());
    QCOMPARE(reg[1].value(QStringLiteral("corpo")).toString(), QString());
    QCOMPARE(reg[1].value(QStringLiteral("tipoConteudo")).toString(), QString());
}

void TstRest::erroComMessageVoltaComoVeio() {
    // A wrong token: the service answers 401 with its own "Message" object, which reaches the caller parsed.
    definir(Chave::ApiToken, QStringLiteral("0000"));
    // The TDM made in init was built from settings loaded before the token changed, so a new one
    // is needed.
    fDM = std::make_unique<TDM>(carregar());
    const QJsonValue& r =
        fDM->ConsumirServico(valor(Chave::ApiHost), QStringLiteral("versaonfse/10"), rmGET, {}, {});
    QCOMPARE(fDM->RestResponse()->StatusCode, 401);
    const QJsonObject m = r.toObject().value(QStringLiteral("Message")).toObject();
    QCOMPARE(m.value(QStringLiteral("Code")).toString(), QStringLiteral("CEN-E401"));

    // An unknown service: 404 with the service's text.
    definir(Chave::ApiToken, fCentral.token());
    // With the right token back in place, the request gets past the 401 and reaches the answer for
    // an unknown service.
    fDM = std::make_unique<TDM>(carregar());
    const QJsonValue& d =
        fDM->ConsumirServico(valor(Chave::ApiHost), QStringLiteral("naoexiste/1"), rmGET, {}, {});
    QCOMPARE(fDM->RestResponse()->StatusCode, 404);
    QCOMPARE(
        d.toObject().value(QStringLiteral("Message")).toObject().value(QStringLiteral("Code")).toString(),
        QStringLiteral("CEN-E404"));
}

void TstRest::respostaQueNaoEJson() {
    const QJsonValue& r =
        fDM->ConsumirServico(valor(Chave::ApiHost), QStringLiteral("versaonfse/20"), rmGET, {}, {});
    QCOMPARE(fDM->RestResponse()->StatusCode, 200);
    // The caller gets Undefined here, not the LIB-E205 object used when the server cannot be
    // reached, so the two cases can be told apart.
    QVERIFY(r.isUndefined());
}

void TstRest::servidorForaDoAr_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caExtra"); // "-" keeps the test authority
    // Nothing listens on the port.
    QTest::newRow("porta fechada")
        << QStringLiteral("homologacao.localhost:%1").arg(TCentralDeTeste::portaFechada()) << "-";
    // Certificate checks stay on: without the test authority the server is not trusted.
    QTest::newRow("autoridade não confiável") << QString() << QString();
    // The certificate does not name this host, although it resolves to the same server.
    QTest::newRow("nome fora do certificado") << QStringLiteral("outro.localhost:%1") << "-";
}

void TstRest::servidorForaDoAr() {
    QFETCH(QString, host);
    QFETCH(QString, caExtra);
    if (host.isEmpty()) host = fCentral.apiHost();
    // The port is filled in here for hosts that still hold %1. The closed-port row already carries
    // its own port and passes through unchanged.
    if (host.contains(QLatin1String("%1"))) host = host.arg(fCentral.porta());
    if (caExtra != QLatin1String("-")) definir(Chave::ApiCaFile, caExtra);
    // Built after definir, so that the changed authority setting is among the values it loads.
    fDM = std::make_unique<TDM>(carregar());

    const QJsonValue& r = fDM->ConsumirServico(host, QStringLiteral("versaonfse/10"), rmGET, {}, {});
    QVERIFY(r.isObject());
    const QJsonObject m = r.toObject().value(QStringLiteral("Message")).toObject();
    QCOMPARE(m.value(QStringLiteral("Kind")).toString(), QStringLiteral("Error"));
    QCOMPARE(m.value(QStringLiteral("Code")).toString(), QStringLiteral("LIB-E205"));
    QCOMPARE(m.value(QStringLiteral("Message")).toString(), QStringLiteral("Servidor Off-Line"));
    QCOMPARE(m.value(QStringLiteral("Detail")).toString(),
             QStringLiteral("Servidor Off-Line. Entre em contato com a prefeitura"));
    // toString gives an empty text for a missing member as well, so this does not prove that the
    // member exists. textoSubstitutoEmOrdem does that on the raw text.
    QCOMPARE(m.value(QStringLiteral("MessageDev")).toString(), QString());
    QCOMPARE(m.value(QStringLiteral("DetailDev")).toString(), QString());
    QVERIFY(!r.toObject().contains(QStringLiteral("VersaoNfse")));
}

// The order is checked on the bytes because QJsonObject keeps its members sorted by key and would
// lose it.
void TstRest::textoSubstitutoEmOrdem() {
    const QByteArray t = TDM::TextoServidorOffLine();
    // Starting at -1 lets the first member stand at position 0, while a member that is not found
    // also gives -1 and fails the comparison.
    qsizetype antes = -1;
    // The Message entry includes the colon and the opening quote of its value, so it matches the
    // inner text member and not the outer Message, whose value is an object.
    for (const char* membro :
         {"\"Kind\"", "\"Code\"", "\"Message\":\"", "\"Detail\"", "\"MessageDev\"", "\"DetailDev\""}) {
        const qsizetype pos = t.indexOf(membro);
        QVERIFY2(pos > antes, membro);
        antes = pos;
    }
}

void TstRest::tempoLimite() {
    // The service answers only after 4 s; the request gives up after 300 ms.
    QString erro = fCentral.iniciar(4000);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente();
    // Set on the request of the TDM that init built, so it lasts for this test alone.
    fDM->RestRequest()->Timeout = 300;
    QElapsedTimer relogio;
    relogio.start();
    const QJsonValue& r =
        fDM->ConsumirServico(fCentral.apiHost(), QStringLiteral("versaonfse/10"), rmGET, {}, {});
    // The limit lies between the two times: a call that waited for the answer would need at least
    // 4000 ms, while one that gives up at 300 ms has 2700 ms to spare on a slow machine.
    QVERIFY(relogio.elapsed() < 3000);
    QCOMPARE(
        r.toObject().value(QStringLiteral("Message")).toObject().value(QStringLiteral("Code")).toString(),
        QStringLiteral("LIB-E205"));
    // Starts the service again without the delay, so that it answers promptly from here on.
    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
}

// Creates a QCoreApplication, so the tests run without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstRest)
#include "tst_rest.moc"
