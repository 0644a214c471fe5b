#include "platform/Configuracao.h"
#include "platform/PastaPrograma.h"
#include "platform/VersaoPrograma.h"
#include "server/AtualizacaoClass.h"
#include "tests/CentralDeTeste.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Configuracao;

// The unattended update as a machine without a display runs it: the tool, copied into a program folder of its
// own, against the reference central service over HTTPS, with real signed installers.
class TstAtualizar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void casos_data();
    void casos();
    void argumentosInvalidos_data();
    void argumentosInvalidos();
    void servicoLento();

private:
    struct Saida {
        int codigo = -1;
        QByteArray saida;
        QByteArray erros;
        QJsonObject json;
    };
    // Runs the tool from a fresh program folder (returned in pasta).
    Saida rodar(const QStringList& args, QString& pasta);
    bool baixou() const;
    QString marca() const { return fCentral.arquivo(QStringLiteral("instalado.marca")); }

    TCentralDeTeste fCentral;
    QByteArray fConteudo;
    QString fPropria;
    int fPastas = 0;
};

namespace {

bool gravar(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly) && f.write(conteudo) == conteudo.size();
}

QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TstAtualizar::initTestCase() {
    QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fPropria = TAtualizacao::VersaoComoDigitos(VersaoPrograma::versao());

    // Municipality -> what the service states for it.
    const QString versoes = fCentral.dados() + QStringLiteral("/versoes/");
    const QList<QPair<int, QByteArray>> respostas = {
        {1, QStringLiteral(R"({"VersaoNfse":"%1","ID":1})").arg(fPropria).toUtf8()},
        {2, R"({"VersaoNfse":"9001","ID":1})"},
        {3, R"({"VersaoNfse":"90002","ID":2})"},
        {4, R"({"VersaoNfse":"90003","ID":3})"},
        {5, R"({"VersaoNfse":"90004","ID":4})"},
        {6, R"({"VersaoNfse":"90005","ID":7})"},
        {7, R"({"VersaoNfse":"90006","ID":5})"},
        {8, R"({"VersaoNfse":"90007","ID":6})"},
        {9, R"({"VersaoNfse":"90008","ID":99})"},
        {10, R"({"VersaoNfse":"90009","ID":8})"},
        {11, R"([{"VersaoNfse":"90010","ID":1}])"},
        {12, R"({"VersaoNfse":"../90011","ID":1})"},
        {13, R"({"VersaoNfse":"90012","ID":10})"},
        {14, R"({"VersaoNfse":"9002","ID":1})"},
    };
    for (const auto& [codigo, texto] : respostas)
        QVERIFY(gravar(versoes + QString::number(codigo) + QStringLiteral(".json"), texto));

    // The installers: a harmless script that leaves a mark, published in several ways.
    fConteudo =
        QStringLiteral("#!/bin/sh\n: <<'FIM'\nTESSERA-VERSAO=9.0.0.1\nFIM\necho instalado > '%1'\n").arg(marca()).toUtf8();
    erro = fCentral.publicarInstaladores(fConteudo);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    const QString inst = fCentral.dados() + QStringLiteral("/instaladores/");
    QVERIFY(gravar(inst + QStringLiteral("10.json"), R"(["IyEvYmluL3No"])"));

    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
}

void TstAtualizar::cleanupTestCase() {
    fCentral.parar();
}

void TstAtualizar::init() {
    fCentral.configurarCliente();
    fCentral.limparRegistros();
    QFile::remove(marca());
}

TstAtualizar::Saida TstAtualizar::rodar(const QStringList& args, QString& pasta) {
    pasta = fCentral.arquivo(QStringLiteral("programa-%1").arg(++fPastas));
    QDir().mkpath(pasta);
    const QString programa = pasta + QStringLiteral("/tessera-atualizar");
    QFile::copy(qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-atualizar"),
                programa);
    QFile::setPermissions(programa, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess p;
    p.start(programa, args);
    Saida s;
    if (!p.waitForFinished(120000)) qWarning("tessera-atualizar did not finish");
    s.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    s.saida = p.readAllStandardOutput();
    s.erros = p.readAllStandardError();
    if (args.contains(QStringLiteral("--json"))) s.json = QJsonDocument::fromJson(s.saida).object();
    return s;
}

bool TstAtualizar::baixou() const {
    for (const QJsonObject& r : fCentral.registros())
        if (r.value(QStringLiteral("caminho")).toString().contains(QStringLiteral("instaladornfse")))
            return true;
    return false;
}

void TstAtualizar::casos_data() {
    QTest::addColumn<int>("municipio");
    QTest::addColumn<QStringList>("opcoes");
    QTest::addColumn<QString>("ajuste"); // a setting emptied, or "fora" for a service that is down
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("acao");
    QTest::addColumn<bool>("baixa"); // asks for the installer

    const QStringList nada, verificar{QStringLiteral("--verificar")};
    QTest::newRow("versão atual") << 1 << nada << QString() << 0 << "nenhuma" << false;
    QTest::newRow("versão atual, só verificando") << 1 << verificar << QString() << 0 << "nenhuma" << false;
    QTest::newRow("nova versão com instalador válido") << 2 << nada << QString() << 0 << "iniciada" << true;
    QTest::newRow("nova versão, só verificando")
        << 2 << verificar << QString() << 10 << "disponivel" << false;
    QTest::newRow("conteúdo adulterado") << 3 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("autoridade não confiável") << 4 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("editor errado") << 5 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("certificado sem assinatura de código")
        << 6 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("sem assinatura") << 7 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("Base64 inválido") << 8 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("instalador inexistente") << 9 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("resposta sem InstaladorNfse") << 10 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("instalador autêntico de outra versão") << 14 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("resposta do instalador que não é objeto")
        << 13 << nada << QString() << 4 << "recusada" << true;
    QTest::newRow("resposta da versão que não é objeto")
        << 11 << nada << QString() << 3 << "nenhuma" << false;
    QTest::newRow("versão que é um caminho") << 12 << nada << QString() << 3 << "nenhuma" << false;
    QTest::newRow("município sem versão cadastrada") << 77 << nada << QString() << 3 << "nenhuma" << false;
    QTest::newRow("serviço fora do ar") << 2 << nada << "fora" << 3 << "nenhuma" << false;
    QTest::newRow("token recusado") << 2 << nada << nome(Chave::ApiToken) + QStringLiteral("=ffff") << 3
                                    << "nenhuma" << false;
    QTest::newRow("sem ApiHost") << 2 << nada << nome(Chave::ApiHost) << 2 << "nenhuma" << false;
    QTest::newRow("sem InstallerPublisher")
        << 2 << nada << nome(Chave::InstallerPublisher) << 2 << "nenhuma" << false;
}

void TstAtualizar::casos() {
    QFETCH(int, municipio);
    QFETCH(QStringList, opcoes);
    QFETCH(QString, ajuste);
    QFETCH(int, codigo);
    QFETCH(QString, acao);
    QFETCH(bool, baixa);
    if (ajuste == QLatin1String("fora"))
        definir(Chave::ApiHost,
                QStringLiteral("homologacao.localhost:%1").arg(TCentralDeTeste::portaFechada()));
    else if (!ajuste.isEmpty())
        for (const TDefinicao& d : definicoes())
            if (nome(d.chave) == ajuste.section(QLatin1Char('='), 0, 0))
                definir(d.chave, ajuste.section(QLatin1Char('='), 1));

    const QString versaoServico =
        QJsonDocument::fromJson(ler(fCentral.dados() + QStringLiteral("/versoes/%1.json").arg(municipio)))
            .object()
            .value(QStringLiteral("VersaoNfse"))
            .toString();
    const QString nomeInstalador = QStringLiteral("Tessera_%1_Install.exe").arg(versaoServico);
    const QStringList args =
        QStringList{QStringLiteral("--municipio"), QString::number(municipio), QStringLiteral("--json")} +
        opcoes;

    // The same run twice: as JSON, then as the one line for a person, which must say the same.
    for (const bool json : {true, false}) {
        fCentral.limparRegistros();
        QFile::remove(marca());
        QString pasta;
        QStringList semJson = args;
        semJson.removeAll(QStringLiteral("--json"));
        const Saida s = rodar(json ? args : semJson, pasta);
        const QByteArray tudo = s.saida + s.erros;
        QVERIFY2(s.codigo == codigo, tudo.constData());
        QVERIFY(!tudo.contains(fCentral.token().toUtf8()));
        QCOMPARE(baixou(), baixa);

        // Only a verified installer is left beside the program (with the folder's lock), and only it ran.
        QStringList esperados{QString::fromLatin1(PastaPrograma::kArquivoTrava), QStringLiteral("tessera-atualizar")};
        if (acao == QLatin1String("iniciada")) {
            esperados << nomeInstalador;
            QCOMPARE(ler(pasta + QLatin1Char('/') + nomeInstalador), fConteudo);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca()), 10000);
        } else {
            QTest::qWait(acao == QLatin1String("recusada") ? 300 : 0);
            QVERIFY(!QFile::exists(marca()));
        }
        QCOMPARE(QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs |
                                       QDir::NoDotAndDotDot),
                 esperados);

        if (json) {
            const QJsonObject& o = s.json;
            QVERIFY2(!o.isEmpty(), tudo.constData());
            QCOMPARE(s.saida.count('\n'), 1);
            QCOMPARE(o.value(QStringLiteral("ok")).toBool(), codigo == 0 || codigo == 10);
            QCOMPARE(o.value(QStringLiteral("acao")).toString(), acao);
            QCOMPARE(o.value(QStringLiteral("versao_atual")).toString(), fPropria);
            if (codigo == 0 || codigo == 4 || codigo == 10)
                QCOMPARE(o.value(QStringLiteral("versao_servico")).toString(), versaoServico);
            if (codigo == 3) QVERIFY(o.value(QStringLiteral("versao_servico")).isNull());
            if (acao == QLatin1String("iniciada"))
                QCOMPARE(o.value(QStringLiteral("instalador")).toString(),
                         pasta + QLatin1Char('/') + nomeInstalador);
            else
                QVERIFY(o.value(QStringLiteral("instalador")).isNull());
            const QString mensagem = o.value(QStringLiteral("mensagem")).toString();
            QVERIFY(!mensagem.isEmpty());
            if (codigo == 2) QVERIFY2(mensagem.contains(ajuste), qPrintable(mensagem));
        } else {
            // One line, on the standard output when nothing failed, on the error output otherwise.
            const bool ok = codigo == 0 || codigo == 10;
            const QByteArray linha = ok ? s.saida : s.erros;
            QVERIFY((ok ? s.erros : s.saida).isEmpty());
            QVERIFY2(linha.count('\n') == 1, linha.constData());
            QVERIFY(linha.endsWith('\n'));
            QVERIFY(linha.size() > 10);
        }
    }
}

void TstAtualizar::argumentosInvalidos_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("sem município") << QStringList{QStringLiteral("--json")};
    QTest::newRow("município sem valor") << QStringList{QStringLiteral("--municipio")};
    QTest::newRow("município que não é número")
        << QStringList{QStringLiteral("--municipio"), QStringLiteral("abc")};
    QTest::newRow("município negativo") << QStringList{QStringLiteral("--municipio=-1")};
    QTest::newRow("município zero") << QStringList{QStringLiteral("--municipio"), QStringLiteral("0")};
    QTest::newRow("município grande demais") << QStringList{QStringLiteral("--municipio=99999999999")};
    QTest::newRow("município com sinal") << QStringList{QStringLiteral("--municipio=+2")};
    QTest::newRow("opção desconhecida")
        << QStringList{QStringLiteral("--municipio=2"), QStringLiteral("--forcar")};
    QTest::newRow("argumento solto") << QStringList{QStringLiteral("--municipio=2"), QStringLiteral("2")};
}

void TstAtualizar::argumentosInvalidos() {
    QFETCH(QStringList, args);
    QString pasta;
    const Saida s = rodar(args, pasta);
    QCOMPARE(s.codigo, 2);
    QVERIFY(s.erros.contains("Uso: tessera-atualizar"));
    QVERIFY(fCentral.registros().isEmpty()); // nothing was asked
}

void TstAtualizar::servicoLento() {
    // A service that answers only after the client's time limit: the tool gives up on its own, before the
    // answer would come, and reports the service as not asked.
    const int atrasoMs = 50000;
    QVERIFY(fCentral.iniciar(atrasoMs).isEmpty());
    fCentral.configurarCliente();
    QElapsedTimer relogio;
    relogio.start();
    QString pasta;
    const Saida s =
        rodar({QStringLiteral("--municipio"), QStringLiteral("2"), QStringLiteral("--json")}, pasta);
    QVERIFY(relogio.elapsed() < atrasoMs);
    QCOMPARE(s.codigo, 3);
    QCOMPARE(s.json.value(QStringLiteral("acao")).toString(), QStringLiteral("nenhuma"));
    QVERIFY(!s.json.value(QStringLiteral("ok")).toBool());
    QVERIFY(!(s.saida + s.erros).contains(fCentral.token().toUtf8()));
}

QTEST_GUILESS_MAIN(TstAtualizar)
#include "tst_atualizar.moc"
