#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "server/RetornoClass.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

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
    void interrompidoEDepoisPendentes_data();
    void interrompidoEDepoisPendentes();
    void terminalMostraAndamentoEPedeSenha();
    void retornoSemGravacaoNadaEnvia();
    void pendentesDeOutroMunicipioOuEmpresa();
    void conexaoCaiResumoNoFim();

private:
    struct Saida {
        int codigo;
        QJsonObject json;
        QByteArray texto;
    };
    Saida rodar(const QStringList& args, const QByteArray& senha, const QString& programa = {});
    static QString programa();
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

QString TstEnviar::programa() {
    return QString::fromLocal8Bit(qgetenv("TESSERA_BINARY_DIR")) + QStringLiteral("/tools/tessera-enviar");
}

TstEnviar::Saida TstEnviar::rodar(const QStringList& args, const QByteArray& senha, const QString& outro) {
    QProcess p;
    p.start(outro.isEmpty() ? programa() : outro, args);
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
    // Neither a prompt nor a progress line when the standard streams are not a terminal.
    QVERIFY(!s.texto.contains("Senha:"));
    QVERIFY(!s.texto.contains("Enviadas "));
    QCOMPARE(rodar({QStringLiteral("--json")}, {}).codigo, 2); // no file, no user
    QCOMPARE(rodar({QStringLiteral("--usuario"), QStringLiteral("x1"), QStringLiteral("a.txt")}, {}).codigo,
             2);
}

void TstEnviar::interrompidoEDepoisPendentes_data() {
    QTest::addColumn<int>("sinal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A signal with notes in flight: the tool stops queuing, waits for the answers on their way and ends with
// code 6; every note has one of the four outcomes, what the server issued is exactly what the output and the
// return file call accepted, and the notes never sent say so. Then --pendentes with that return file sends
// exactly the rest: in the end every note was issued once.
void TstEnviar::interrompidoEDepoisPendentes() {
    QFETCH(int, sinal);
    const int total = 5000;
    QList<QByteArray> linhas;
    for (int i = 1; i <= total; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(20000 + i, 15)).bytes();
    const QString arquivo = lote(linhas);
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();

    QProcess p;
    p.start(programa(),
            {QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"), arquivo});
    QVERIFY(p.waitForStarted());
    p.write(senha + '\n');
    p.closeWriteChannel();
    QVERIFY(p.waitForBytesWritten());
    QElapsedTimer espera;
    espera.start();
    while (espera.elapsed() < 120000 &&
           fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0].toInt() <
               100)
        QThread::msleep(10);
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), sinal), 0);
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("sinal %1: %2")
                            .arg(p.exitCode())
                            .arg(QString::fromUtf8(p.readAllStandardError()))));
    QCOMPARE(p.exitCode(), 6);
    const QJsonObject json = QJsonDocument::fromJson(p.readAllStandardOutput().split('\n').first()).object();
    QCOMPARE(json.value(QStringLiteral("etapa")).toString(), QStringLiteral("interrompido"));
    const QJsonArray notas = json.value(QStringLiteral("notas")).toArray();
    QCOMPARE(notas.size(), total);

    auto emitidas = [this] {
        QSet<QString> rps;
        for (const QStringList& l : fServidor.administrar(QStringLiteral("SELECT nr_rps FROM web.nfse")))
            rps.insert(l[0]);
        return rps;
    };
    const QSet<QString> doServidor = emitidas();
    const QString retorno = json.value(QStringLiteral("retorno")).toString();
    QFile f(retorno);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> doRetorno = f.readAll().split('\n');
    QCOMPARE(doRetorno.size(), total + 1);
    int aceitas = 0, naoEnviadas = 0;
    for (int i = 0; i < total; ++i) {
        const QJsonObject n = notas[i].toObject();
        const QString situacao = n.value(QStringLiteral("situacao")).toString();
        const QString texto = n.value(QStringLiteral("pst_retorno")).toString();
        QVERIFY2(doRetorno[i].endsWith(Codificacao::codificar(texto) + '\r'), qPrintable(texto));
        const bool emitida = doServidor.contains(QString::number(20001 + i));
        if (situacao == QLatin1String("aceita")) {
            ++aceitas;
            QVERIFY(emitida);
        } else {
            QVERIFY2(!emitida, qPrintable(QStringLiteral("nota %1 emitida: %2").arg(i + 1).arg(texto)));
            QCOMPARE(situacao, QStringLiteral("nao_enviada"));
            QCOMPARE(texto, TArquivoRetorno::MensagemEnvioInterrompido);
            ++naoEnviadas;
        }
    }
    QCOMPARE(aceitas, static_cast<int>(doServidor.size()));
    QVERIFY(naoEnviadas > 0);

    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                           QStringLiteral("--pendentes"), retorno, arquivo},
                          senha);
    QCOMPARE(s.codigo, 0);
    QCOMPARE(s.json.value(QStringLiteral("notas")).toArray().size(), naoEnviadas);
    QVERIFY(s.json.value(QStringLiteral("retorno")).toString() != retorno);
    QCOMPARE(emitidas().size(), total);
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse"))[0][0],
             QString::number(total));
}

// On a terminal: the password is asked for with "Senha: " and not echoed, and standard error shows the
// progress, which ends at the total.
void TstEnviar::terminalMostraAndamentoEPedeSenha() {
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();
    const QString arquivo = lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(31, 15)),
                                  LinhaTeste().set("pnr_rps", LinhaTeste::zeros(32, 15))});
    QProcess p;
    p.start(QStringLiteral("script"),
            {QStringLiteral("-qefc"), QStringLiteral("'%1' --usuario 1 '%2'").arg(programa(), arquivo),
             QStringLiteral("/dev/null")});
    QVERIFY(p.waitForStarted());
    QElapsedTimer espera;
    espera.start();
    QByteArray saida;
    while (!saida.contains("Senha: ") && espera.elapsed() < 30000 && p.waitForReadyRead(1000))
        saida += p.readAll();
    QVERIFY2(saida.contains("Senha: "), saida.constData());
    p.write(senha + '\n');
    QVERIFY(p.waitForFinished(60000));
    saida += p.readAll();
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(!saida.contains(senha), "a senha apareceu na tela");
    QVERIFY2(saida.contains("Enviadas 2/2, aceitas 2"), saida.constData());
    QVERIFY(saida.contains("linha 2: aceita"));
}

// The Retornos folder cannot be made (a file holds its name): nothing is sent, and the code is 7.
void TstEnviar::retornoSemGravacaoNadaEnvia() {
    QTemporaryDir pasta;
    const QString copia = pasta.filePath(QStringLiteral("tessera-enviar"));
    QVERIFY(QFile::copy(programa(), copia));
    QFile bloqueio(pasta.filePath(QStringLiteral("Retornos")));
    QVERIFY(bloqueio.open(QIODevice::WriteOnly));
    bloqueio.close();
    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                           lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(41, 15))})},
                          fServidor.credenciais().senhaDemo.toUtf8(), copia);
    QCOMPARE(s.codigo, 7);
    QVERIFY(s.json.value(QStringLiteral("retorno")).isNull());
    QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Retornos")));
    QVERIFY(!s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Unknown error")));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

// A return file of another municipality or another provider is refused before anything is sent.
void TstEnviar::pendentesDeOutroMunicipioOuEmpresa() {
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();
    const LinhaTeste nota = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(51, 15));
    struct Caso {
        LinhaTeste linha;
        const char* palavra;
    };
    const Caso casos[] = {{LinhaTeste(nota).set("pnr_cnpjprestador", "11222333000181"), "outra empresa"},
                          {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(52, 15)),
                           "não tem nenhuma nota deste lote"},
                          {LinhaTeste(22)
                               .set("pnr_rps", LinhaTeste::zeros(51, 15))
                               .set("pnm_cidadeprestador", LinhaTeste::zeros(22, 15)),
                           "outro município"}};
    for (const Caso& c : casos) {
        const QString retorno = lote({c.linha.bytes() + "OK! NFS-e Nº 1 GERADA COM SUCESSO."});
        const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                               QStringLiteral("--pendentes"), retorno, lote({nota})},
                              senha);
        QCOMPARE(s.codigo, 2);
        QVERIFY2(s.json.value(QStringLiteral("mensagem")).toString().contains(QString::fromUtf8(c.palavra)),
                 s.texto.constData());
    }
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

// The server ends the connection while notes are on their way: the plain output ends with how many notes
// got no answer, the texts they carry and the command that sends them once the server is back.
void TstEnviar::conexaoCaiResumoNoFim() {
    const int total = 5000;
    QList<QByteArray> linhas;
    for (int i = 1; i <= total; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(60000 + i, 15)).bytes();
    const QString arquivo = lote(linhas);
    QProcess p;
    p.start(programa(), {QStringLiteral("--usuario"), QStringLiteral("1"), arquivo});
    p.write(fServidor.credenciais().senhaDemo.toUtf8() + '\n');
    p.closeWriteChannel();
    QByteArray saida;
    bool derrubada = false;
    QElapsedTimer relogio;
    relogio.start();
    while (p.state() != QProcess::NotRunning && relogio.elapsed() < 120000) {
        p.waitForReadyRead(20);
        saida += p.readAllStandardOutput();
        if (!derrubada && saida.count("\nlinha ") >= 100) {
            fServidor.administrar(
                QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = :t1"),
                QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario});
            derrubada = true;
        }
    }
    p.waitForFinished(1000);
    saida += p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY(derrubada);
    QCOMPARE(p.exitCode(), 1);
    const QString texto = QString::fromUtf8(saida);
    const QString naoAceita = QStringLiteral("não aceita ");
    const int semResposta = int(texto.count(naoAceita + TArquivoRetorno::MensagemErroEnvio) +
                                texto.count(naoAceita + TArquivoRetorno::MensagemSituacaoDesconhecida));
    QVERIFY2(semResposta > 0, "a conexão caiu depois da última nota: nada foi posto à prova");
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    const qsizetype resumo =
        texto.indexOf(QStringLiteral("A conexão com o servidor do município caiu durante o envio: %1 notas ficaram "
                                     "sem resposta.")
                          .arg(local.toString(semResposta)));
    QVERIFY2(resumo > 0, qPrintable(texto.right(1500)));
    QVERIFY2(texto.trimmed().endsWith(QStringLiteral("--pendentes \"%1\" \"%2\"")
                                          .arg(texto.section(QStringLiteral("Arquivo de retorno: "), 1)
                                                   .section(QLatin1Char('\n'), 0, 0),
                                               arquivo)),
             qPrintable(texto.right(1500)));
}

QTEST_GUILESS_MAIN(TstEnviar)
#include "tst_enviar.moc"
