#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The headless sender against the reference municipal server and the reference central service: its steps,
// its outputs and its exit codes.
class TstEnviar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void casos_data();
    void casos();
    void saidaSimples();

private:
    struct Saida {
        int codigo;
        QJsonObject json;
        QByteArray texto;
    };
    Saida rodar(const QStringList& args, const QByteArray& senha);
    QString lote(const QList<QByteArray>& linhas);

    QTemporaryDir fConfiguracao;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    TCentralDeTeste fCentral;
};

void TstEnviar::initTestCase() {
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(41), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    Configuracao::definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao-envio.teste"));
    const QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QDir().mkpath(fCentral.dados() + QStringLiteral("/versoes"));
    QVERIFY2(fCentral.iniciar().isEmpty(), "central service");
    fCentral.configurarCliente();
}

void TstEnviar::init() {
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/9999.json"));
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(QJsonDocument(QJsonObject{{QStringLiteral("VersaoNfse"), QStringLiteral("1001")},
                                           {QStringLiteral("ID"), 1}})
                     .toJson());
}

QString TstEnviar::lote(const QList<QByteArray>& linhas) {
    return fLotes.grava(LinhaTeste::arquivo(linhas));
}

TstEnviar::Saida TstEnviar::rodar(const QStringList& args, const QByteArray& senha) {
    QProcess p;
    p.start(QString::fromLocal8Bit(qgetenv("TESSERA_BINARY_DIR")) + QStringLiteral("/tools/tessera-enviar"),
            args);
    p.write(senha + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) qWarning("tessera-enviar did not finish");
    Saida s{p.exitCode(), {}, p.readAllStandardOutput() + p.readAllStandardError()};
    // A crash shows as a negative code, with its signal, so that it can never pass for one of the tool's
    // codes.
    if (p.exitStatus() != QProcess::NormalExit) {
        s.codigo = -p.exitCode();
        qWarning("tessera-enviar ended by signal %d:\n%s", p.exitCode(), s.texto.constData());
    }
    if (args.contains(QStringLiteral("--json")))
        s.json = QJsonDocument::fromJson(s.texto.split('\n').first()).object();
    return s;
}

void TstEnviar::casos_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("etapa");
    QTest::newRow("todas aceitas") << "aceitas" << 0 << "concluido";
    QTest::newRow("uma recusada") << "recusada" << 1 << "concluido";
    QTest::newRow("senha errada") << "senha" << 4 << "login";
    QTest::newRow("empresa impedida") << "empresa" << 5 << "empresa";
    QTest::newRow("versão desatualizada") << "versao" << 3 << "versao";
    QTest::newRow("lote com falha") << "lote" << 2 << "carga";
}

void TstEnviar::casos() {
    QFETCH(QString, caso);
    QFETCH(int, codigo);
    QFETCH(QString, etapa);
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();
    QList<QByteArray> linhas = {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(1, 15)),
                                LinhaTeste().set("pnr_rps", LinhaTeste::zeros(2, 15))};
    if (caso == QLatin1String("recusada")) linhas << linhas.first();
    if (caso == QLatin1String("lote")) linhas << LinhaTeste().set("pnr_rps", "12345678901234X");
    if (caso == QLatin1String("versao")) {
        QFile versao(fCentral.dados() + QStringLiteral("/versoes/9999.json"));
        QVERIFY(versao.open(QIODevice::WriteOnly));
        versao.write(R"({"VersaoNfse": "2000", "ID": 7})");
    }
    const QString usuario = caso == QLatin1String("empresa") ? QStringLiteral("3") : QStringLiteral("1");
    const Saida s = rodar({QStringLiteral("--usuario"), usuario, QStringLiteral("--json"), lote(linhas)},
                          caso == QLatin1String("senha") ? QByteArray("errada") : senha);
    QVERIFY2(!s.json.isEmpty(), s.texto.constData());
    QCOMPARE(s.codigo, codigo);
    QCOMPARE(s.json.value(QStringLiteral("etapa")).toString(), etapa);
    QCOMPARE(s.json.value(QStringLiteral("ok")).toBool(), codigo == 0);
    QVERIFY(!s.texto.contains(senha));
    QVERIFY(!s.texto.contains(fServidor.credenciais().senha.toUtf8()));
    const QJsonArray notas = s.json.value(QStringLiteral("notas")).toArray();
    const auto gravadas = fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"));
    if (etapa == QLatin1String("concluido")) {
        QCOMPARE(notas.size(), linhas.size());
        QCOMPARE(gravadas[0][0], QString::number(linhas.size()));
        const QString retorno = s.json.value(QStringLiteral("retorno")).toString();
        QVERIFY(QFile::exists(retorno));
        QVERIFY(notas[0].toObject().value(QStringLiteral("aceita")).toBool());
        QCOMPARE(notas[0].toObject().value(QStringLiteral("situacao")).toString(), QStringLiteral("aceita"));
        QVERIFY(notas[0].toObject().value(QStringLiteral("nr_nfse")).toInt() > 0);
        if (codigo == 1) {
            const QJsonObject ultima = notas.last().toObject();
            QVERIFY(!ultima.value(QStringLiteral("aceita")).toBool());
            QVERIFY(ultima.value(QStringLiteral("pst_retorno")).toString().startsWith(QStringLiteral("ERR")));
            QCOMPARE(ultima.value(QStringLiteral("linha")).toInt(), 3);
            QCOMPARE(ultima.value(QStringLiteral("situacao")).toString(), QStringLiteral("recusada"));
        }
    } else {
        QVERIFY(notas.isEmpty());
        QCOMPARE(gravadas[0][0], QStringLiteral("0")); // nothing was sent
        QVERIFY(s.json.value(QStringLiteral("retorno")).isNull());
        QVERIFY(!s.json.value(QStringLiteral("mensagem")).toString().isEmpty());
    }
    if (caso == QLatin1String("versao")) {
        QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("2000")));
        QVERIFY(
            s.json.value(QStringLiteral("mensagem"))
                .toString()
                .endsWith(QStringLiteral("\rPara atualizar o Tessera: tessera-atualizar --municipio 9999")));
    }
    if (caso == QLatin1String("lote"))
        QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Posição 59")));
}

void TstEnviar::saidaSimples() {
    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"),
                           lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(10, 15))})},
                          fServidor.credenciais().senhaDemo.toUtf8());
    QCOMPARE(s.codigo, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^linha 1: aceita nº \\d+ OK!"))
                 .match(QString::fromUtf8(s.texto))
                 .hasMatch(),
             s.texto.constData());
    QVERIFY(s.texto.contains("Arquivo de retorno: "));
    QCOMPARE(rodar({QStringLiteral("--json")}, {}).codigo, 2); // no file, no user
    QCOMPARE(rodar({QStringLiteral("--usuario"), QStringLiteral("x1"), QStringLiteral("a.txt")}, {}).codigo,
             2);
}

QTEST_GUILESS_MAIN(TstEnviar)
#include "tst_enviar.moc"
