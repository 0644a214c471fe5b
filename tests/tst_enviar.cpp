/*
 * Starts the built tessera-enviar as a child process and judges it from outside: exit code,
 * output, return file and the calls recorded by the municipal test server. Both services start
 * once for the whole run, and before each row the server's tables are emptied and the version file
 * rewritten, so counts begin at zero. Most tests go through rodar, which feeds the password on
 * standard input and parses the JSON line; those that must act while the program runs drive
 * QProcess themselves. Changed settings are put back by local objects whose destructors also run
 * when a failed check leaves the function early.
 */
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "batch/NFSeValidateClass.h"
#include "server/RelatorioEnvio.h"
#include "server/RetornoClass.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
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
    void sinalAntesDasNotas_data();
    void sinalAntesDasNotas();
    void retornosLidosDeVolta_data();
    void retornosLidosDeVolta();
    void configuracaoRecusada();
    void avisosDoServidorEscapados();

private:
    // What one run left behind. The code is negative after a crash, json stays empty unless --json
    // was given, and texto holds standard output followed by standard error.
    struct Saida {
        int codigo;
        QJsonObject json;
        QByteArray texto;
    };
    // An empty programa means the built tool; retornoSemGravacaoNadaEnvia passes a copy instead.
    Saida rodar(const QStringList& args, const QByteArray& senha, const QString& programa = {});
    static QString programa();
    // Writes the lines as a batch file and returns its path.
    QString lote(const QList<QByteArray>& linhas);

    QTemporaryDir fConfiguracao;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    TCentralDeTeste fCentral;
};

void TstEnviar::initTestCase() {
    // Set before the first setting is written, so that the settings land in the temporary folder.
    // The child processes inherit the variable and read the same ones.
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    // The delay proxy in sinalAntesDasNotas forwards to this same address and port, so change both
    // together.
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(41), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    Configuracao::definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao-envio.teste"));
    const QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // QFile creates no folders, so this one must exist before init opens the version file inside
    // it.
    QDir().mkpath(fCentral.dados() + QStringLiteral("/versoes"));
    QVERIFY2(fCentral.iniciar().isEmpty(), "central service");
    fCentral.configurarCliente();
}

void TstEnviar::init() {
    // The first table holds the issued notes and the second the calls received. Without this, RPS
    // numbers left by one row could be refused as duplicates in the next.
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/9999.json"));
    // Opening for writing empties the file, which undoes the version 2000 that the "versao" case
    // leaves behind. The file is closed when init returns.
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(QJsonDocument(QJsonObject{{QStringLiteral("VersaoNfse"), QStringLiteral("1001")},
                                           {QStringLiteral("ID"), 1}})
                     .toJson());
}

QString TstEnviar::lote(const QList<QByteArray>& linhas) {
    return fLotes.grava(LinhaTeste::arquivo(linhas));
}

QString TstEnviar::programa() {
    // The variable must name the build folder; without it the path would start at "/tools".
    return QString::fromLocal8Bit(qgetenv("TESSERA_BINARY_DIR")) + QStringLiteral("/tools/tessera-enviar");
}

// Runs the tool to its end, so it suits only tests that need nothing from it while it works.
TstEnviar::Saida TstEnviar::rodar(const QStringList& args, const QByteArray& senha, const QString& outro) {
    QProcess p;
    p.start(outro.isEmpty() ? programa() : outro, args);
    // The password goes in as one line and the channel is then closed, so a tool that reads
    // further meets the end of input instead of waiting.
    p.write(senha + '\n');
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) qWarning("tessera-enviar did not finish");
    // Standard output comes first because the JSON object is looked for in the first line of this
    // text.
    Saida s{p.exitCode(), {}, p.readAllStandardOutput() + p.readAllStandardError()};
    // A crash shows as a negative code, with its signal, so that it can never pass for one of the tool's
    // codes.
    if (p.exitStatus() != QProcess::NormalExit) {
        // For example, a segmentation fault, signal 11, is reported as -11.
        s.codigo = -p.exitCode();
        qWarning("tessera-enviar ended by signal %d:\n%s", p.exitCode(), s.texto.constData());
    }
    // Whatever follows the first line is ignored here. A line that is not JSON gives an empty
    // object, and the text remains for the failure message.
    if (args.contains(QStringLiteral("--json")))
        s.json = QJsonDocument::fromJson(s.texto.split('\n').first()).object();
    return s;
}

void TstEnviar::casos_data() {
    QTest::addColumn<QString>("caso");
    QTest::addColumn<int>("codigo");
    // The stage at which the tool stopped, as its JSON names it. Codes 0 and 1 share "concluido":
    // a refused note does not stop the run.
    QTest::addColumn<QString>("etapa");
    QTest::newRow("todas aceitas") << "aceitas" << 0 << "concluido";
    QTest::newRow("uma recusada") << "recusada" << 1 << "concluido";
    QTest::newRow("senha errada") << "senha" << 4 << "login";
    QTest::newRow("empresa impedida") << "empresa" << 5 << "empresa";
    // An outdated client and a silent central service share code 3 and the stage, so only the
    // message tells them apart.
    QTest::newRow("versão desatualizada") << "versao" << 3 << "versao";
    QTest::newRow("serviço central fora do ar") << "central" << 3 << "versao";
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
    // A letter in a numeric field makes the batch fail while it is being loaded, so no note goes
    // out, not even the two good ones.
    if (caso == QLatin1String("lote")) linhas << LinhaTeste().set("pnr_rps", "12345678901234X");
    if (caso == QLatin1String("versao")) {
        QFile versao(fCentral.dados() + QStringLiteral("/versoes/9999.json"));
        QVERIFY(versao.open(QIODevice::WriteOnly));
        versao.write(R"({"VersaoNfse": "2000", "ID": 7})");
    }
    // Puts the central service's address back when the test ends, also when a check fails and
    // returns early. It has to be declared before the address is changed.
    struct TVolta {
        TCentralDeTeste& central;
        ~TVolta() { central.configurarCliente(); }
    } volta{fCentral};
    // Nothing is expected to listen on port 1, so the central service appears to be down.
    if (caso == QLatin1String("central"))
        Configuracao::definir(Configuracao::Chave::ApiHost, QStringLiteral("homologacao.localhost:1"));
    // User 3 logs in with the right password and is stopped at the next step, so the code is 5 and
    // not the 4 of a failed login.
    const QString usuario = caso == QLatin1String("empresa") ? QStringLiteral("3") : QStringLiteral("1");
    const Saida s = rodar({QStringLiteral("--usuario"), usuario, QStringLiteral("--json"), lote(linhas)},
                          caso == QLatin1String("senha") ? QByteArray("errada") : senha);
    QVERIFY2(!s.json.isEmpty(), s.texto.constData());
    QCOMPARE(s.codigo, codigo);
    QCOMPARE(s.json.value(QStringLiteral("etapa")).toString(), etapa);
    QCOMPARE(s.json.value(QStringLiteral("ok")).toBool(), codigo == 0);
    // Neither the password typed by the user nor the server's other credential may show up in the
    // output, whatever the case.
    QVERIFY(!s.texto.contains(senha));
    QVERIFY(!s.texto.contains(fServidor.credenciais().senha.toUtf8()));
    const QJsonArray notas = s.json.value(QStringLiteral("notas")).toArray();
    // Counts calls, not issued notes: with one note refused there are still three calls for three
    // lines.
    const auto gravadas = fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"));
    if (etapa == QLatin1String("concluido")) {
        QCOMPARE(notas.size(), linhas.size());
        QCOMPARE(gravadas[0][0], QString::number(linhas.size()));
        const QString retorno = s.json.value(QStringLiteral("retorno")).toString();
        QVERIFY(QFile::exists(retorno));
        QVERIFY(notas[0].toObject().value(QStringLiteral("aceita")).toBool());
        QCOMPARE(notas[0].toObject().value(QStringLiteral("situacao")).toString(), QStringLiteral("aceita"));
        QVERIFY(notas[0].toObject().value(QStringLiteral("nr_nfse")).toInt() > 0);
        // Only the "recusada" case ends here. The duplicate is the last note, and its line number
        // is its place in the batch file, counted from 1.
        if (codigo == 1) {
            const QJsonObject ultima = notas.last().toObject();
            QVERIFY(!ultima.value(QStringLiteral("aceita")).toBool());
            QVERIFY(ultima.value(QStringLiteral("pst_retorno")).toString().startsWith(QStringLiteral("ERR")));
            QCOMPARE(ultima.value(QStringLiteral("linha")).toInt(), 3);
            QCOMPARE(ultima.value(QStringLiteral("situacao")).toString(), QStringLiteral("recusada"));
        }
    } else {
        // These cases stop at version, login, company or load, all of them before the first note
        // is sent.
        QVERIFY(notas.isEmpty());
        QCOMPARE(gravadas[0][0], QStringLiteral("0")); // nothing was sent
        QVERIFY(s.json.value(QStringLiteral("retorno")).isNull());
        QVERIFY(!s.json.value(QStringLiteral("mensagem")).toString().isEmpty());
    }
    if (caso == QLatin1String("versao")) {
        QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("2000")));
        // The command must be the last thing in the message, after a carriage return that sets it
        // apart.
        QVERIFY(
            s.json.value(QStringLiteral("mensagem"))
                .toString()
                .endsWith(QStringLiteral("\rPara atualizar o Tessera: tessera-atualizar --municipio 9999")));
    }
    if (caso == QLatin1String("lote"))
        QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Posição 59")));
    // Only an outdated client is told to update; a service that does not answer is not helped by it.
    if (caso == QLatin1String("central"))
        QVERIFY2(!s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("tessera-atualizar")),
                 s.texto.constData());
}

void TstEnviar::saidaSimples() {
    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"),
                           lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(10, 15))})},
                          fServidor.credenciais().senhaDemo.toUtf8());
    QCOMPARE(s.codigo, 0);
    // Anchored at the start of the text, so nothing may be printed before the line of the first
    // note.
    QVERIFY2(QRegularExpression(QStringLiteral("^linha 1: aceita nº \\d+ OK!"))
                 .match(QString::fromUtf8(s.texto))
                 .hasMatch(),
             s.texto.constData());
    QVERIFY(s.texto.contains("Arquivo de retorno: "));
    // Neither a prompt nor a progress line when the standard streams are not a terminal.
    QVERIFY(!s.texto.contains("Senha:"));
    QVERIFY(!s.texto.contains("Enviadas "));
    // Wrong arguments share code 2 with a batch that cannot be loaded.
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
    // Large enough that many notes are still unsent when the signal arrives after about a hundred
    // calls; the check on naoEnviadas relies on it.
    const int total = 5000;
    QList<QByteArray> linhas;
    // The RPS numbers run from 20001 to 25000, so the note at index i has number 20001 + i.
    for (int i = 1; i <= total; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(20000 + i, 15)).bytes();
    const QString arquivo = lote(linhas);
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();

    // Driven by hand because rodar returns only once the tool has ended, and the signal must
    // arrive in the middle of the sending.
    QProcess p;
    p.start(programa(),
            {QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"), arquivo});
    QVERIFY(p.waitForStarted());
    p.write(senha + '\n');
    p.closeWriteChannel();
    // The loop below does not serve this process, so the password must be fully written before it
    // starts.
    QVERIFY(p.waitForBytesWritten());
    // Waits up to two minutes for the server to record 100 calls, asking it every 10 ms, so that
    // the signal falls in the sending and not in an earlier step.
    QElapsedTimer espera;
    espera.start();
    while (espera.elapsed() < 120000 &&
           fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0].toInt() <
               100)
        QThread::msleep(10);
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), sinal), 0);
    QVERIFY(p.waitForFinished(120000));
    // The tool must catch the signal and end by itself; the default action of either signal would
    // show here as a crash.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("sinal %1: %2")
                            .arg(p.exitCode())
                            .arg(QString::fromUtf8(p.readAllStandardError()))));
    QCOMPARE(p.exitCode(), 6);
    const QJsonObject json = QJsonDocument::fromJson(p.readAllStandardOutput().split('\n').first()).object();
    QCOMPARE(json.value(QStringLiteral("etapa")).toString(), QStringLiteral("interrompido"));
    const QJsonArray notas = json.value(QStringLiteral("notas")).toArray();
    QCOMPARE(notas.size(), total);

    // Reads the RPS numbers the server has issued. A set hides repeats, so the end of the test
    // also counts the rows.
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
    // Each line ends in a line feed, so the split leaves one empty piece at the end: 5000 notes
    // give 5001 pieces.
    QCOMPARE(doRetorno.size(), total + 1);
    int aceitas = 0, naoEnviadas = 0;
    for (int i = 0; i < total; ++i) {
        const QJsonObject n = notas[i].toObject();
        const QString situacao = n.value(QStringLiteral("situacao")).toString();
        const QString texto = n.value(QStringLiteral("pst_retorno")).toString();
        // The split removed the line feed but not the carriage return. The text is encoded first,
        // because the file does not hold it as the JSON does.
        QVERIFY2(doRetorno[i].endsWith(Codificacao::codificar(texto) + '\r'), qPrintable(texto));
        const bool emitida = doServidor.contains(QString::number(20001 + i));
        if (situacao == QLatin1String("aceita")) {
            ++aceitas;
            QVERIFY(emitida);
        } else {
            // Of the four outcomes only two are allowed here: a note in flight gets its answer,
            // and the rest are never sent. A refused note or one of unknown fate would fail.
            QVERIFY2(!emitida, qPrintable(QStringLiteral("nota %1 emitida: %2").arg(i + 1).arg(texto)));
            QCOMPARE(situacao, QStringLiteral("nao_enviada"));
            QCOMPARE(texto, TArquivoRetorno::MensagemEnvioInterrompido);
            ++naoEnviadas;
        }
    }
    // Each accepted note was found on the server, so equal counts also prove the reverse: the
    // server issued nothing that the tool failed to report.
    QCOMPARE(aceitas, static_cast<int>(doServidor.size()));
    // With zero here the signal came too late, and the second run would have nothing to send.
    QVERIFY(naoEnviadas > 0);

    // Sends the same batch again with the first return file. Only the notes that file does not
    // show as accepted may go.
    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                           QStringLiteral("--pendentes"), retorno, arquivo},
                          senha);
    QCOMPARE(s.codigo, 0);
    QCOMPARE(s.json.value(QStringLiteral("notas")).toArray().size(), naoEnviadas);
    // The second run must write a return file of its own and leave the first one in place.
    QVERIFY(s.json.value(QStringLiteral("retorno")).toString() != retorno);
    // 5000 distinct numbers show that no note is missing, and 5000 rows show that none was issued
    // twice.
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
    // The script command gives the tool a pseudo-terminal. Its options suppress its own messages,
    // return the tool's exit code, flush at each write and name the command; the recording goes to
    // /dev/null. The single quotes keep paths with spaces whole.
    p.start(QStringLiteral("script"),
            {QStringLiteral("-qefc"), QStringLiteral("'%1' --usuario 1 '%2'").arg(programa(), arquivo),
             QStringLiteral("/dev/null")});
    QVERIFY(p.waitForStarted());
    QElapsedTimer espera;
    espera.start();
    QByteArray saida;
    // Reads until the prompt appears, and gives up after a second of silence or 30 seconds in all.
    while (!saida.contains("Senha: ") && espera.elapsed() < 30000 && p.waitForReadyRead(1000))
        saida += p.readAll();
    QVERIFY2(saida.contains("Senha: "), saida.constData());
    // Written only after the prompt: the terminal would echo a password that arrived before the
    // tool had turned echo off.
    p.write(senha + '\n');
    QVERIFY(p.waitForFinished(60000));
    saida += p.readAll();
    QCOMPARE(p.exitCode(), 0);
    // The terminal carries standard output and standard error together, so this check covers both.
    QVERIFY2(!saida.contains(senha), "a senha apareceu na tela");
    QVERIFY2(saida.contains("Enviadas 2/2, aceitas 2"), saida.constData());
    QVERIFY(saida.contains("linha 2: aceita"));
}

// The Retornos folder cannot be made (a file holds its name): nothing is sent, and the code is 7.
void TstEnviar::retornoSemGravacaoNadaEnvia() {
    QTemporaryDir pasta;
    // The tool looks for Retornos beside its own program file. Running a copy puts the obstacle in
    // the temporary folder and leaves the build folder alone.
    const QString copia = pasta.filePath(QStringLiteral("tessera-enviar"));
    QVERIFY(QFile::copy(programa(), copia));
    QFile bloqueio(pasta.filePath(QStringLiteral("Retornos")));
    // An empty file is enough, since no folder can be created under a name already taken.
    QVERIFY(bloqueio.open(QIODevice::WriteOnly));
    bloqueio.close();
    const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                           lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(41, 15))})},
                          fServidor.credenciais().senhaDemo.toUtf8(), copia);
    QCOMPARE(s.codigo, 7);
    QVERIFY(s.json.value(QStringLiteral("retorno")).isNull());
    QVERIFY(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Retornos")));
    // "Unknown error" is what Qt returns when no error was recorded, so the message must carry the
    // real reason.
    QVERIFY(!s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("Unknown error")));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

// A return file of another municipality or another provider is refused before anything is sent.
void TstEnviar::pendentesDeOutroMunicipioOuEmpresa() {
    const QByteArray senha = fServidor.credenciais().senhaDemo.toUtf8();
    const LinhaTeste nota = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(51, 15));
    // The single note of a return file, and words that the refusal must contain.
    struct Caso {
        LinhaTeste linha;
        const char* palavra;
    };
    // The batch holds RPS 51. The first return has that number under another provider, the second
    // has the same provider but RPS 52, and the third has RPS 51 in municipality 22. Each must be
    // refused for its own reason.
    const Caso casos[] = {{LinhaTeste(nota).set("pnr_cnpjprestador", "11222333000181"), "outra empresa"},
                          {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(52, 15)),
                           "não tem nenhuma nota deste lote"},
                          {LinhaTeste(22)
                               .set("pnr_rps", LinhaTeste::zeros(51, 15))
                               .set("pnm_cidadeprestador", LinhaTeste::zeros(22, 15)),
                           "outro município"}};
    for (const Caso& c : casos) {
        // A return line is the batch line followed by the server's text, so appending an
        // acceptance is enough to make one.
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
    // Enough notes that many are still waiting when the connection is cut after about a hundred
    // printed lines.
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
    // Plain output prints the notes while they are being sent, so it tells when to act. Reading
    // must go on afterwards too, or the tool could block on a full pipe.
    while (p.state() != QProcess::NotRunning && relogio.elapsed() < 120000) {
        p.waitForReadyRead(20);
        saida += p.readAllStandardOutput();
        if (!derrubada && saida.count("\nlinha ") >= 100) {
            // Ends the server sessions of the database user the tool logs in with. The flag keeps
            // it to one time, so that a later connection would be left alone.
            fServidor.administrar(
                QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = :t1"),
                QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario});
            derrubada = true;
        }
    }
    p.waitForFinished(1000);
    // Standard error is added last, so a summary written there is at the end of the text, where
    // the checks below expect it.
    saida += p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY(derrubada);
    QCOMPARE(p.exitCode(), 1);
    const QString texto = QString::fromUtf8(saida);
    // Two texts count as unanswered: the sending error and the unknown outcome. The prefix
    // restricts the count to the notes' own lines and leaves out the closing summary, which quotes
    // the same texts.
    const QString naoAceita = QStringLiteral("não aceita ");
    const int semResposta = int(texto.count(naoAceita + TArquivoRetorno::MensagemErroEnvio) +
                                texto.count(naoAceita + TArquivoRetorno::MensagemSituacaoDesconhecida));
    QVERIFY2(semResposta > 0, "a conexão caiu depois da última nota: nada foi posto à prova");
    // The summary groups digits in the Brazilian way, so 1234 notes must read 1.234.
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    const qsizetype resumo =
        texto.indexOf(QStringLiteral("A conexão com o servidor do município caiu durante o envio: %1 notas ficaram "
                                     "sem resposta.")
                          .arg(local.toString(semResposta)));
    QVERIFY2(resumo > 0, qPrintable(texto.right(1500)));
    // The path of the return file is cut from the output itself: what follows "Arquivo de retorno:
    // " up to the end of that line. The command must name that file first and then the batch, both
    // in quotes.
    QVERIFY2(texto.trimmed().endsWith(QStringLiteral("--pendentes \"%1\" \"%2\"")
                                          .arg(texto.section(QStringLiteral("Arquivo de retorno: "), 1)
                                                   .section(QLatin1Char('\n'), 0, 0),
                                               arquivo)),
             qPrintable(texto.right(1500)));
}

void TstEnviar::sinalAntesDasNotas_data() {
    QTest::addColumn<QString>("etapa");
    QTest::addColumn<int>("sinal");
    QTest::newRow("serviço central parado") << "central" << int(SIGINT);
    QTest::newRow("conexão") << "conexao" << int(SIGTERM);
    QTest::newRow("login") << "login" << int(SIGHUP);
    QTest::newRow("empresa") << "empresa" << int(SIGINT);
    QTest::newRow("estado") << "estado" << int(SIGTERM);
    QTest::newRow("preparação") << "preparacao" << int(SIGINT);
}

// A stop that arrives before the notes ends the step it arrives in: the tool ends within 2 s with code 6,
// stage "interrompido", no return file and no note; the server saw no call of its save function. The steps
// are made long by a link of 600 ms round trip (a delay proxy in front of the server), by a server that takes
// the connection and never answers, or by a central service that never answers; the signal goes out when the
// server shows the step's statement (or a later one) or when the silent server takes the connection.
void TstEnviar::sinalAntesDasNotas() {
    QFETCH(QString, etapa);
    QFETCH(int, sinal);
    // The tool is pointed at this second address, where either a silent server or the delay proxy
    // listens. The real server stays at its own.
    const QString endereco = TServidorMunicipalTeste::endereco(49);
    // Restores both services' addresses on any way out; the tests that follow would otherwise look
    // for a server that has gone.
    struct TVolta {
        TServidorMunicipalTeste& servidor;
        TCentralDeTeste& central;
        ~TVolta() {
            Configuracao::definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao-envio.teste"));
            central.configurarCliente();
        }
    } volta{fServidor, fCentral};
    Configuracao::definir(Configuracao::Chave::HomologationHost, endereco);

    // The silent peer: takes connections (municipal or central) and never says a word.
    QTcpServer mudo;
    // Keeps the accepted connections open and unanswered. The first entry is also the cue for the
    // signal in the two silent cases.
    QList<QTcpSocket*> tomadas;
    // This runs only while events are processed, so the waits below use qWait and not a plain
    // sleep.
    connect(&mudo, &QTcpServer::newConnection, &mudo, [&] { tomadas << mudo.nextPendingConnection(); });
    QProcess proxy;
    if (etapa == QLatin1String("central")) {
        // No port is given, so the system picks a free one, which then goes into the central
        // service's address.
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        Configuracao::definir(Configuracao::Chave::ApiHost,
                              QStringLiteral("homologacao.localhost:%1").arg(mudo.serverPort()));
    } else if (etapa == QLatin1String("conexao")) {
        // The tool connects to the municipal server on port 5432, so here the port cannot be left
        // to the system.
        QVERIFY(mudo.listen(QHostAddress(endereco), 5432));
    } else {
        QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(
                     proxy, endereco, TServidorMunicipalTeste::endereco(41), 5432, 600),
                 qPrintable(proxy.errorString()));
    }
    // The statements of the steps in their order: the signal goes when the server shows this step's or a later
    // one (steps that share a round trip then still count).
    const QStringList marcas = {QStringLiteral("fnc_tessera_validausuario"),
                                QStringLiteral("fnc_tessera_validaempresa"), QStringLiteral("vw_municipios"),
                                QStringLiteral("fnc_nfse_save")};
    const QStringList etapas = {QStringLiteral("login"), QStringLiteral("empresa"), QStringLiteral("estado"),
                                QStringLiteral("preparacao")};
    // Tells whether the tool has reached the step. In the silent cases a taken connection decides;
    // otherwise the statement that the server shows for the sessions named Tessera does.
    const auto chegou = [&] {
        if (etapa == QLatin1String("central") || etapa == QLatin1String("conexao")) return !tomadas.isEmpty();
        const QList<QStringList> r = fServidor.administrar(
            QStringLiteral("SELECT query FROM pg_stat_activity WHERE application_name = 'Tessera'"));
        for (const QStringList& l : r)
            for (qsizetype i = etapas.indexOf(etapa); i < marcas.size(); ++i)
                if (l.value(0).contains(marcas[i])) return true;
        return false;
    };

    // Other tests leave return files in this folder, so the number of files is compared before and
    // after instead of being expected to be zero.
    const QDir retornos(QString::fromLocal8Bit(qgetenv("TESSERA_BINARY_DIR")) + QStringLiteral("/tools/Retornos"));
    const qsizetype retornosAntes = retornos.entryList(QDir::Files).size();
    QProcess p;
    p.start(programa(), {QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"),
                         lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(61, 15)),
                               LinhaTeste().set("pnr_rps", LinhaTeste::zeros(62, 15))})});
    QVERIFY(p.waitForStarted());
    p.write(fServidor.credenciais().senhaDemo.toUtf8() + '\n');
    p.closeWriteChannel();
    QElapsedTimer espera;
    espera.start();
    // Also stops when the tool ends early or a minute passes, and the two checks that follow tell
    // these apart. Asking chegou again is harmless: a step already passed still counts.
    while (!chegou() && p.state() == QProcess::Running && espera.elapsed() < 60000)
        QTest::qWait(10);
    QVERIFY2(p.state() == QProcess::Running, p.readAllStandardOutput().constData());
    QVERIFY2(chegou(), "a etapa não foi alcançada");
    QCOMPARE(::kill(static_cast<pid_t>(p.processId()), sinal), 0);
    // Waits up to 10 s although only 2 s are allowed, so a late end is reported with its real
    // duration.
    QElapsedTimer fim;
    fim.start();
    while (p.state() == QProcess::Running && fim.elapsed() < 10000)
        QTest::qWait(10);
    // Taken before the proxy is stopped, so that the tool's end cannot be put down to the proxy
    // closing the connection. In the silent cases the proxy was never started and the next two
    // calls do nothing.
    const qint64 ms = fim.elapsed();
    proxy.kill();
    proxy.waitForFinished();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit, "o programa não terminou sozinho");
    const QByteArray saida = p.readAllStandardOutput();
    QVERIFY2(ms <= 2000, qPrintable(QStringLiteral("%1 ms após o sinal").arg(ms)));
    QCOMPARE(p.exitCode(), 6);
    const QJsonObject json = QJsonDocument::fromJson(saida.split('\n').first()).object();
    QCOMPARE(json.value(QStringLiteral("etapa")).toString(), QStringLiteral("interrompido"));
    QVERIFY(json.value(QStringLiteral("retorno")).isNull());
    QVERIFY(json.value(QStringLiteral("notas")).toArray().isEmpty());
    const QString mensagem = json.value(QStringLiteral("mensagem")).toString();
    // The message must say that nothing was sent and must not mention a return file, since none
    // was written.
    QVERIFY2(mensagem.contains(QStringLiteral("nenhuma nota foi enviada")), qPrintable(mensagem));
    QVERIFY(!mensagem.contains(QStringLiteral("arquivo de retorno")));
    QCOMPARE(retornos.entryList(QDir::Files).size(), retornosAntes);
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

void TstEnviar::retornosLidosDeVolta_data() {
    QTest::addColumn<QString>("caso");
    // Line numbers in the batch, counted from 1, that must be sent again; empty when the file is
    // refused.
    QTest::addColumn<QList<int>>("pendentes");
    QTest::newRow("retorno inteiro") << "inteiro" << QList<int>{7, 8, 10};
    // The last note's line cut by a crash, wherever the cut falls: left out with a warning, and sent again.
    QTest::newRow("última linha cortada na nota") << "cortada" << QList<int>{7, 8, 10, 11};
    QTest::newRow("última linha cortada na resposta") << "cortada na resposta" << QList<int>{7, 8, 10, 11};
    QTest::newRow("última linha sem o fim de linha") << "sem fim de linha" << QList<int>{7, 8, 10, 11};
    // A note never sent keeps the batch's emission date at 17-35; its text, cut, no longer says so.
    QTest::newRow("não enviada com data de emissão, cortada no texto") << "nao enviada cortada"
                                                                      << QList<int>{7, 8, 10, 11};
    QTest::newRow("não enviada com data de emissão, inteira") << "nao enviada" << QList<int>{7, 8, 10, 11};
    QTest::newRow("linha em branco no fim") << "branca" << QList<int>{7, 8, 10};
    QTest::newRow("lote no lugar do retorno") << "lote" << QList<int>{};
    QTest::newRow("lote com datas de emissão no lugar do retorno") << "lote com datas" << QList<int>{};
    // The batch now cancels NFS-e 556; the return cancelled 555.
    QTest::newRow("cancelamento de outra NFS-e") << "outro cancelamento" << QList<int>{2, 7, 8, 10};
    // A second return: note 1 refused as already issued there, note 7 accepted.
    QTest::newRow("aceita num retorno e recusada noutro") << "dois retornos" << QList<int>{8, 10};
}

// Return files as the program writes them, with what servers, crashes and mistakes put in them: an accepted
// referencing note (status 2 and its cancellation date), server texts with a line feed, 0x1A, ESC and BEL, no
// text at all, an acceptance without "OK!", the program's own error text, a key that the batch repeats (two
// customers, the second refused as a duplicate); a cut or blank end, the batch itself, a cancellation of
// another NFS-e, a second return. Every reader of return files tells the same notes pending: tessera-validar
// --retorno, the spreadsheet of the return, and --pendentes, which sends exactly those, as the server's own
// record of calls shows; nothing when the file is a batch.
void TstEnviar::retornosLidosDeVolta() {
    QFETCH(QString, caso);
    QFETCH(QList<int>, pendentes);
    const QByteArray emissao = "15/03/2024 10:00:00";
    // lote: what is sent now; enviado: the batch of the earlier send that wrote the return.
    QList<QByteArray> lote, enviado;
    for (int i = 1; i <= 11; ++i) {
        LinhaTeste l;
        l.set("pnr_rps", LinhaTeste::zeros(70 + (i == 10 ? 9 : i == 11 ? 12 : i), 15));
        if (i == 2) l.set("pst_sincronizacao", "4").set("pnr_nfse", LinhaTeste::zeros(555, 15)).set("pdt_emissao", emissao);
        if (i == 10) l.set("pnm_razaosocialtomador", QStringLiteral("Outro Cliente Ltda"));
        if ((caso == QLatin1String("lote com datas") && i <= 6) || (caso.startsWith(QLatin1String("nao enviada")) && i == 11))
            l.set("pdt_emissao", emissao);
        enviado << l.bytes();
        if (caso == QLatin1String("outro cancelamento") && i == 2) l.set("pnr_nfse", LinhaTeste::zeros(556, 15));
        lote << l.bytes();
    }
    const QDateTime login(QDate(2024, 3, 20), QTime(9, 30, 0));
    const auto linha = [&](int n, bool aceita, const QString& texto, qint64 status = 1, QDate cancelamento = {}) {
        return TArquivoRetorno::PecasNota(aceita ? (n == 2 ? 555 : 1000 + n) : 0, status, aceita, login, "202403",
                                          enviado[n - 1], cancelamento, texto)
            .join();
    };
    QList<QByteArray> retorno = {
        linha(1, true, QStringLiteral("OK! NFS-e Nº 1001 GERADA COM SUCESSO.")),
        linha(2, true, QStringLiteral("OK! NFS-e Nº 555 CANCELADA."), 2, QDate(2024, 3, 20)),
        linha(3, true, QStringLiteral("OK! NFS-e\nGERADA\r\nCOM SUCESSO.")),
        linha(4, true, QStringLiteral("OK! NFS-e \x1a GERADA.")),
        linha(5, true, QString()),
        linha(6, true, QStringLiteral("NFS-e 1006 GERADA.")),
        linha(7, false, QStringLiteral("ERRO! \x1b[31mRPS INVÁLIDO\x07")),
        TArquivoRetorno::LinhaErro(enviado[7]),
        linha(9, true, QStringLiteral("OK! NFS-e Nº 1009 GERADA COM SUCESSO.")),
        linha(10, false, QStringLiteral("ERRO! RPS JÁ INFORMADO.")),
        caso.startsWith(QLatin1String("nao enviada"))
            ? TArquivoRetorno::LinhaErro(enviado[10], TArquivoRetorno::MensagemEnvioInterrompido)
            : linha(11, true, QStringLiteral("OK! NFS-e Nº 1011 GERADA COM SUCESSO."))};
    // Each line is one line: no control character but its own CR LF.
    for (const QByteArray& l : retorno) {
        QVERIFY(l.endsWith("\r\n"));
        for (char c : l.chopped(2))
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20, l.right(80).constData());
    }
    QByteArray conteudo = retorno.join();
    // The length of the batch part of the last line, without its CR LF. The cuts below are
    // measured from it.
    const qsizetype dadosUltima = TArquivoRetorno::ParteLote(retorno.last().chopped(2)).size();
    // Leaves the first 2000 bytes of the last line.
    if (caso == QLatin1String("cortada")) conteudo.chop(retorno.last().size() - 2000);
    // Leaves the batch part and 10 bytes more, so the note is whole and its answer is not.
    if (caso == QLatin1String("cortada na resposta")) conteudo.chop(retorno.last().size() - dadosUltima - 10);
    // The text is complete, but without a line end nobody can tell that it is, so the note counts
    // as cut.
    if (caso == QLatin1String("sem fim de linha")) conteudo.chop(2);
    // Leaves 30 bytes after the batch part, too few for the text that says the note was not sent.
    if (caso == QLatin1String("nao enviada cortada")) conteudo.chop(retorno.last().size() - dadosUltima - 30);
    if (caso == QLatin1String("branca")) conteudo += "\r\n";
    if (caso.startsWith(QLatin1String("lote"))) conteudo = LinhaTeste::arquivo(lote);
    const QString arquivoRetorno = fLotes.grava(conteudo);
    QStringList retornos{arquivoRetorno};
    if (caso == QLatin1String("dois retornos"))
        retornos << fLotes.grava(linha(1, false, QStringLiteral("ERRO! O RPS Nº 71 SÉRIE 1 JÁ FOI CONVERTIDO.")) +
                                 linha(7, true, QStringLiteral("OK! NFS-e Nº 1007 GERADA COM SUCESSO.")));
    // The local list hides the method of the same name, hence the explicit this.
    const QString arquivoLote = this->lote(lote);
    const bool recusado = caso.startsWith(QLatin1String("lote"));
    // Marks the cases that need a warning about the end of the file. The batch cases come out true
    // as well, but they return before the value is used.
    const bool cortado = caso != QLatin1String("inteiro") && caso != QLatin1String("nao enviada") &&
                         caso != QLatin1String("outro cancelamento") && caso != QLatin1String("dois retornos");

    // tessera-validar --retorno, in words and in JSON.
    const auto validar = [&](const QStringList& args) {
        QProcess p;
        p.start(QString::fromLocal8Bit(qgetenv("TESSERA_BINARY_DIR")) + QStringLiteral("/tools/tessera-validar"),
                args);
        p.waitForFinished(60000);
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    const auto [codigo, saida, erros] = validar({QStringLiteral("--retorno"), arquivoRetorno});
    const auto [codigoJson, saidaJson, errosJson] =
        validar({QStringLiteral("--retorno"), QStringLiteral("--json"), arquivoRetorno});
    // The spreadsheet of the return file, as the window writes it: its first column tells each note's outcome.
    TClientDataSet notas;
    CriaCDSNotas(notas);
    // Only a failure caught below clears it, and that failure is acceptable only when the file is
    // a batch given as a return.
    bool carregou = true;
    try {
        TNFSeValidate(arquivoRetorno).Validate(notas, true);
    } catch (const EFalha& f) {
        carregou = false;
        QVERIFY2(recusado && f.texto().contains(QStringLiteral("não é um arquivo de retorno")), qPrintable(f.texto()));
    }
    // The option is repeated once for each return file, and the batch comes last.
    const Saida s = rodar(QStringList{QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json")} +
                              [&] {
                                  QStringList a;
                                  for (const QString& r : retornos)
                                      a << QStringLiteral("--pendentes") << r;
                                  return a;
                              }() + QStringList{arquivoLote},
                          fServidor.credenciais().senhaDemo.toUtf8());
    const auto chamadas = fServidor.administrar(QStringLiteral("SELECT pnr_rps FROM web.nfse_chamadas ORDER BY 1"));
    if (recusado) {
        // For the same refused file tessera-validar ends with 1 and tessera-enviar with 2.
        QCOMPARE(codigo, 1);
        QVERIFY2(saida.contains(QStringLiteral("não é um arquivo de retorno")), qPrintable(saida));
        QVERIFY(!carregou);
        QCOMPARE(s.codigo, 2);
        QVERIFY2(s.json.value(QStringLiteral("mensagem")).toString().contains(QStringLiteral("não é um arquivo de retorno")),
                 s.texto.constData());
        QVERIFY(chamadas.isEmpty());
        return;
    }
    QVERIFY(carregou);
    const int notasNoArquivo = cortado && caso != QLatin1String("branca") ? 10 : 11;
    QCOMPARE(codigo, 0);
    QVERIFY2(saida.startsWith(QStringLiteral("Arquivo válido: %1 notas").arg(notasNoArquivo)), qPrintable(saida + erros));
    if (cortado)
        QVERIFY2(erros.contains(QStringLiteral("Aviso: A linha %1").arg(caso == QLatin1String("branca") ? 12 : 11)),
                 qPrintable(erros));
    // Either code will do, since this test is about which notes are sent and not about whether the
    // server accepts them.
    QVERIFY2(s.codigo == 0 || s.codigo == 1, s.texto.constData());
    // The line reported is the place in the whole batch, not among the notes sent, so it can be
    // compared with the expected list directly.
    QList<int> enviadas;
    for (const QJsonValue& n : s.json.value(QStringLiteral("notas")).toArray())
        enviadas << n.toObject().value(QStringLiteral("linha")).toInt();
    QCOMPARE(enviadas, pendentes);
    QStringList esperadas;
    for (int n : pendentes)
        esperadas << QString::number(70 + (n == 10 ? 9 : n == 11 ? 12 : n));
    // Both lists are sorted as text, so the order of sending does not matter, but a note sent
    // twice does.
    std::sort(esperadas.begin(), esperadas.end());
    QStringList vistas;
    for (const QStringList& c : chamadas)
        vistas << c.value(0);
    std::sort(vistas.begin(), vistas.end());
    QCOMPARE(vistas, esperadas);
    // The line that the batch repeats is named.
    QVERIFY2(s.texto.contains("As linhas 9, 10 do lote repetem"), s.texto.constData());

    if (caso == QLatin1String("dois retornos")) return; // one return file's readers answer for that file alone
    // What the first return file alone leaves pending: the lines it does not hold, or holds not accepted.
    QList<int> doArquivo = pendentes;
    if (caso == QLatin1String("outro cancelamento")) doArquivo.removeOne(2); // the file holds 555's acceptance
    QList<int> daValidacao;
    for (const QJsonValue& n : QJsonDocument::fromJson(saidaJson.toUtf8()).object().value(QStringLiteral("pendentes")).toArray())
        daValidacao << n.toInt();
    QList<int> esperadasNoArquivo;
    for (int n : doArquivo)
        if (n <= notasNoArquivo) esperadasNoArquivo << n;
    QCOMPARE(daValidacao, esperadasNoArquivo);
    // The whole file gives 11 - 3 = 8 accepted notes, and the file with its last line cut gives 10
    // - 3 = 7.
    QCOMPARE(QJsonDocument::fromJson(saidaJson.toUtf8()).object().value(QStringLiteral("aceitas")).toInt(),
             notasNoArquivo - static_cast<int>(esperadasNoArquivo.size()));
    const QString planilha = fLotes.caminho() + QStringLiteral("/planilha.csv");
    TRelatorioEnvio::DoRetorno(notas, 9999, arquivoRetorno).GravarPlanilha(notas, planilha);
    QFile csv(planilha);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhasCsv = csv.readAll().split('\n');
    QList<int> daPlanilha;
    // Piece 0 is the header, so the index of a row is also its note's line number. A row that does
    // not begin with "Aceita;" is a pending note.
    for (qsizetype i = 1; i < linhasCsv.size(); ++i)
        if (!linhasCsv[i].trimmed().isEmpty() && !linhasCsv[i].startsWith("Aceita;")) daPlanilha << static_cast<int>(i);
    QCOMPARE(daPlanilha, esperadasNoArquivo);
}

// Settings that cannot be used end tessera-enviar with code 2 and one JSON object naming the key or the file,
// before anything is sent.
void TstEnviar::configuracaoRecusada() {
    const QString arquivo = Configuracao::caminhoArquivo();
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Kept as raw bytes, so that the file can be put back exactly between cases and at the end.
    const QByteArray original = f.readAll();
    f.close();
    // Gives the file back its permissions and contents on any way out, because the tests that
    // follow read the same settings.
    struct TVolta {
        QString arquivo;
        QByteArray original;
        ~TVolta() {
            QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QFile g(arquivo);
            if (g.open(QIODevice::WriteOnly | QIODevice::Truncate)) g.write(original);
        }
    } volta{arquivo, original};
    const QString lote = this->lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(91, 15))});
    // Three values the window setting must refuse: two out of range and one that is no number. A
    // null value stands for the other fault, a file that other users can write.
    const struct {
        const char* valor;
        const char* palavra;
    } casos[] = {{"0", "SendWindow"}, {"abc", "SendWindow"}, {"2000", "SendWindow"}, {nullptr, "outros usuários"}};
    for (const auto& c : casos) {
        QFile g(arquivo);
        QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Each case starts from the original contents; otherwise the last SendWindow value would
        // still be there when the permissions are tested, and the wrong fault could be reported.
        g.write(original);
        // Closed before definir writes the same file, or bytes still in the buffer could overwrite
        // its change.
        g.close();
        if (c.valor)
            Configuracao::definir(Configuracao::Chave::SendWindow, QString::fromLatin1(c.valor));
        else
            QVERIFY(QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ReadOther | QFileDevice::WriteOther));
        const Saida s = rodar({QStringLiteral("--usuario"), QStringLiteral("1"), QStringLiteral("--json"), lote},
                              fServidor.credenciais().senhaDemo.toUtf8());
        QCOMPARE(s.codigo, 2);
        // The text joins both outputs, so a single line feed also shows that standard error stayed
        // empty.
        QCOMPARE(s.texto.count('\n'), 1); // one JSON object and nothing else
        QCOMPARE(s.json.value(QStringLiteral("etapa")).toString(), QStringLiteral("configuracao"));
        QVERIFY2(s.json.value(QStringLiteral("mensagem")).toString().contains(QString::fromUtf8(c.palavra)),
                 s.texto.constData());
        QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

// A trigger that raises a WARNING with terminal escape sequences while the server saves one note: the warning
// reaches the error output escaped, with that note's line, and no escape character leaves the tool, with or
// without --json.
void TstEnviar::avisosDoServidorEscapados() {
    // The backslashes are doubled for C++; PostgreSQL then reads \x1b in the E'' string as a real
    // ESC character. The percent sign is replaced by the RPS number, and only number 20 raises the
    // warning.
    fServidor.administrar(QStringLiteral(
        "CREATE OR REPLACE FUNCTION web.aviso_teste() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.pnr_rps = 20 THEN RAISE WARNING E'\\x1b[31mvermelho %\\x1b[0m', NEW.pnr_rps; END IF; "
        "RETURN NEW; END $$"));
    // The trigger fires as the server records a call, so the warning arrives during the save of
    // that very note. Returning NEW lets the row be stored as usual.
    fServidor.administrar(QStringLiteral(
        "CREATE TRIGGER aviso_teste BEFORE INSERT ON web.nfse_chamadas FOR EACH ROW EXECUTE FUNCTION "
        "web.aviso_teste()"));
    // Removes the trigger on any way out, since it would otherwise stay in the server's database
    // and warn about any later RPS 20.
    struct TApagar {
        TServidorMunicipalTeste& servidor;
        ~TApagar() { servidor.administrar(QStringLiteral("DROP TRIGGER aviso_teste ON web.nfse_chamadas")); }
    } apagar{fServidor};
    for (const bool json : {false, true}) {
        // init runs once for this whole test, and both rounds send RPS 10, 20 and 30, so without
        // this the second round would be refused as duplicates.
        fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
        const QString arquivo = lote({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(10, 15)),
                                      LinhaTeste().set("pnr_rps", LinhaTeste::zeros(20, 15)),
                                      LinhaTeste().set("pnr_rps", LinhaTeste::zeros(30, 15))});
        QStringList args{QStringLiteral("--usuario"), QStringLiteral("1"), arquivo};
        if (json) args.prepend(QStringLiteral("--json"));
        const Saida s = rodar(args, fServidor.credenciais().senhaDemo.toUtf8());
        QVERIFY2(s.codigo == 0, s.texto.constData());
        QVERIFY2(!s.texto.contains('\x1b'), s.texto.constData());
        // The ESC character must arrive as the four visible characters \x1B. RPS 20 is the second
        // line of the batch, which is the line the notice names.
        QVERIFY2(s.texto.contains("linha 2: aviso do servidor (WARNING): \\x1B[31mvermelho 20\\x1B[0m\n"),
                 s.texto.constData());
        // The notice must appear once only, in the JSON round too, where the same warning is also
        // part of the object.
        QCOMPARE(s.texto.count("aviso do servidor"), 1);
        if (!json) continue;
        // In the JSON, the notice is the detail of the note that raised it, and of no other.
        const QJsonArray notas = s.json.value(QStringLiteral("notas")).toArray();
        QCOMPARE(notas.size(), 3);
        for (const QJsonValue& v : notas) {
            const QJsonObject nota = v.toObject();
            const QJsonArray avisos =
                nota.value(QStringLiteral("detalhe")).toObject().value(QStringLiteral("avisos")).toArray();
            // The notes sent before and after the one with the warning must carry no notice of
            // their own.
            if (nota.value(QStringLiteral("linha")).toInt() != 2) {
                QVERIFY(avisos.isEmpty());
                continue;
            }
            QCOMPARE(avisos.size(), 1);
            QCOMPARE(avisos[0].toObject().value(QStringLiteral("gravidade")).toString(), QStringLiteral("WARNING"));
            QCOMPARE(avisos[0].toObject().value(QStringLiteral("mensagem")).toString(),
                     QStringLiteral("\\x1B[31mvermelho 20\\x1B[0m"));
        }
    }
}

// Creates an application object without a display, which gives the local servers and qWait the
// event processing they need.
QTEST_GUILESS_MAIN(TstEnviar)
#include "tst_enviar.moc"
