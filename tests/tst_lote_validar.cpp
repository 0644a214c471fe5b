/*
 * Writes small batch files to a test folder, runs the validator on them as a child process and
 * compares its exit code, plain text and JSON with exact expectations. Most tests call roda() for
 * the plain streams and json() for the parsed object; the memory test starts the program itself,
 * because it needs the kernel's usage figures. The exit codes form one contract across the tests:
 * 0 for a valid file or a request for help, 1 for faults in the content, 2 for wrong arguments or
 * a path that cannot be read. TESSERA_BINARY_DIR must point at the build before anything runs.
 */
#include "tests/LinhaTeste.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

// The command-line validator, run as the built executable.
class TstLoteValidar : public QObject {
    Q_OBJECT

private:
    // One folder serves every test of the run. Its own path is also used, as a path that is a
    // folder and as the parent of missing files, links and a FIFO.
    PastaDeLotes fLotes;

    QString grava(const QByteArray& conteudo) { return fLotes.grava(conteudo); }

    // One finished run: the exit code and the two streams, decoded as UTF-8 and kept apart so that
    // a test can require one of them to be empty.
    struct Saida {
        int codigo;
        QString out;
        QString err;
    };

    // With the variable unset this becomes an absolute path under /tools, and roda() then stops
    // the run because the process does not start.
    static QString programa() {
        return qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-validar");
    }

    // Waits up to 60 seconds. A run that does not start, hangs or crashes ends the whole test
    // program through qFatal(), since the QCOMPARE and QVERIFY macros cannot be used in a function
    // that returns a value. The exit code means something only after a normal exit, hence the
    // order of the checks.
    static Saida roda(const QStringList& args) {
        QProcess p;
        p.start(programa(), args);
        if (!p.waitForFinished(60000)) qFatal("the validator did not finish");
        if (p.exitStatus() != QProcess::NormalExit) qFatal("the validator crashed");
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Runs with --json and checks that the output is exactly one JSON object with the four members.
    static QJsonObject json(const QStringList& args, int codigoEsperado) {
        const Saida s = roda(QStringList{QStringLiteral("--json")} + args);
        if (s.codigo != codigoEsperado)
            qWarning("exit %d, expected %d: %s", s.codigo, codigoEsperado, qPrintable(s.out + s.err));
        QJsonParseError erro{};
        const QJsonDocument doc = QJsonDocument::fromJson(s.out.toUtf8(), &erro);
        if (erro.error != QJsonParseError::NoError || !doc.isObject())
            qWarning("not one JSON object: %s", qPrintable(s.out));
        const QJsonObject o = doc.object();
        // keys() returns the names sorted, so the expected list has to stay in alphabetical order.
        if (o.keys() != QStringList({u"falhas"_s, u"municipio"_s, u"notas"_s, u"ok"_s}))
            qWarning("unexpected members");
        // A wrong exit code yields an empty object, so comparisons with members that must be
        // present fail in the calling test as well.
        return s.codigo == codigoEsperado ? o : QJsonObject();
    }

    // Runs the validator with its output thrown away; its peak resident memory, in kB.
    static long picoDeMemoriaKb(const QStringList& args) {
        // These byte arrays own the argument text that argv points into, so they must stay alive
        // and unchanged until execv().
        QList<QByteArray> argumentos{QFile::encodeName(programa())};
        for (const QString& a : args)
            argumentos << QFile::encodeName(a);
        std::vector<char*> argv;
        // The reference must not be const: data() then gives a writable pointer into the list's
        // own element, the type execv() asks for.
        for (QByteArray& a : argumentos)
            argv.push_back(a.data());
        // execv() finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Started by hand rather than with QProcess, because wait4() reports the resource usage of
        // exactly this child. The argument list is built before the fork, which leaves the child
        // only plain system calls to make.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Both streams go to /dev/null, so a large report needs no reader and cannot block on
            // a full pipe. If execv() fails, the child leaves with 127, which the parent rejects.
            const int nulo = ::open("/dev/null", O_WRONLY);
            ::dup2(nulo, 1);
            ::dup2(nulo, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int situacao = 0;
        rusage uso{};
        // Only exit code 1, faults found, is a usable measurement. A failed fork, a signal or
        // another code gives -1, which the caller must test for.
        if (pid < 0 || ::wait4(pid, &situacao, 0, &uso) != pid || !WIFEXITED(situacao) ||
            WEXITSTATUS(situacao) != 1)
            return -1;
        // Linux gives this figure in kilobytes, which the limit in the memory test relies on.
        return uso.ru_maxrss;
    }

private slots:
    // Qt Test runs these slots in the order declared. A slot whose name ends in _data is not a
    // test: it fills the table of rows for the slot of the same name.
    void valido();
    void primeiraFalha();
    void todasAsFalhas();
    void cortaSequenciasDoMesmoTipo();
    void sequenciasSeparadasPorLinhasValidas();
    void memoriaPlanaComMuitasFalhas();
    void controleVisivel_data();
    void controleVisivel();
    void arquivoVazioEAusente();
    void caminhoQueNaoEArquivoComum_data();
    void caminhoQueNaoEArquivoComum();
    void retorno();
    void uso_data();
    void uso();
};

void TstLoteValidar::valido() {
    const QString arq = grava(LinhaTeste::arquivo({LinhaTeste(4205), LinhaTeste(4205).curta()}));
    const Saida s = roda({arq});
    QCOMPARE(s.codigo, 0);
    QCOMPARE(s.out, QStringLiteral("Arquivo válido: 2 notas, município 4205.\n"));
    const QJsonObject o = json({arq}, 0);
    // The default is the opposite of the expected value, so a missing member fails instead of
    // passing by chance.
    QCOMPARE(o.value(u"ok"_s).toBool(false), true);
    QCOMPARE(o.value(u"notas"_s).toInt(), 2);
    QCOMPARE(o.value(u"municipio"_s).toInt(), 4205);
    QCOMPARE(o.value(u"falhas"_s).toArray().size(), 0);
    QCOMPARE(roda({QStringLiteral("--todos"), arq}).codigo, 0);
}

void TstLoteValidar::primeiraFalha() {
    const QString texto =
        QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: "
                       "\"0000000001x3456\" na Linha 3");
    const QString arq =
        grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste().set("pnr_rps", "0000000001x3456"),
                                   LinhaTeste().set("pst_nfse", "2")}));
    const Saida s = roda({arq});
    QCOMPARE(s.codigo, 1);
    // Plain output turns each carriage return of the message into a line feed and adds one at the
    // end. The replacement works on a copy, because the JSON check below needs the original.
    QCOMPARE(s.out, QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n')) + QLatin1Char('\n'));
    const QJsonObject o = json({arq}, 1);
    QCOMPARE(o.value(u"ok"_s).toBool(true), false);
    // Rows 1 and 2 were accepted; row 3, with its malformed field, is not counted.
    QCOMPARE(o.value(u"notas"_s).toInt(), 2);
    QCOMPARE(o.value(u"municipio"_s).toInt(), 9999);
    const QJsonArray falhas = o.value(u"falhas"_s).toArray();
    QCOMPARE(falhas.size(), 1);
    QCOMPARE(falhas[0].toObject().value(u"linha"_s).toInt(), 3);
    QCOMPARE(falhas[0].toObject().value(u"tipo"_s).toString(), QStringLiteral("alerta"));
    QCOMPARE(falhas[0].toObject().value(u"texto"_s).toString(), texto); // carriage returns kept
    // A rule of the row keeps the partial row, as the window does.
    const QJsonObject status =
        json({grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste().set("pst_nfse", "2")}))}, 1);
    // Row 2 breaks the rule yet is counted, giving 2, unlike the malformed field above, which left
    // its row out.
    QCOMPARE(status.value(u"notas"_s).toInt(), 2);
    // The rows carry different municipalities, 1 and 2. The second is refused as an "erro" and not
    // counted, so one note remains.
    const QJsonObject municipio = json({grava(LinhaTeste::arquivo({LinhaTeste(1), LinhaTeste(2)}))}, 1);
    QCOMPARE(municipio.value(u"notas"_s).toInt(), 1);
    QCOMPARE(municipio.value(u"falhas"_s).toArray()[0].toObject().value(u"tipo"_s).toString(),
             QStringLiteral("erro"));
}

void TstLoteValidar::todasAsFalhas() {
    const QString arq = grava(LinhaTeste::arquivo({
                                  LinhaTeste(),
                                  LinhaTeste().set("pdt_emissaorps", "31/02/2024").set("pst_nfse", "2"),
                                  LinhaTeste(),
                                  LinhaTeste().bytes().left(3443 - 1),
                                  LinhaTeste().set("ptp_pessoa", "09"),
                              }) +
                              "\r\n");
    const QJsonObject o = json({QStringLiteral("--todos"), arq}, 1);
    QCOMPARE(o.value(u"notas"_s).toInt(), 2);
    const QJsonArray falhas = o.value(u"falhas"_s).toArray();
    QList<int> linhas;
    QStringList tipos;
    for (const auto& f : falhas) {
        linhas << f.toObject().value(u"linha"_s).toInt();
        tipos << f.toObject().value(u"tipo"_s).toString();
    }
    QCOMPARE(linhas, (QList<int>{2, 4, 5, 6}));
    QCOMPARE(tipos, (QStringList{u"erro"_s, u"alerta"_s, u"alerta"_s, u"alerta"_s}));
    QCOMPARE(falhas[0].toObject().value(u"texto"_s).toString(),
             QStringLiteral("Data Inválida na posição 80\rEncontrado \"31/02/2024\" na linha 2"));
    // The length found is 0, so the line ending itself is not counted as part of the line.
    QCOMPARE(falhas[3].toObject().value(u"texto"_s).toString(),
             QStringLiteral(
                 "Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: 0 na linha 6"));

    const Saida s = roda({QStringLiteral("--todos"), arq});
    QCOMPARE(s.codigo, 1);
    // Plain output puts a heading with line and kind before each message, and a total after the
    // last one.
    QVERIFY(s.out.startsWith(QStringLiteral("Linha 2 (erro):\nData Inválida na posição 80\nEncontrado")));
    QVERIFY(
        s.out.contains(QStringLiteral("\nLinha 5 (alerta):\nTipo de Pessoa do Tomador não Informado.\n")));
    QVERIFY(s.out.endsWith(QStringLiteral("\nFalhas: 4. Notas sem falha: 2.\n")));
}

// A file of 2,500 short lines: the first 1,000 faults, then one line for the other 1,500.
void TstLoteValidar::cortaSequenciasDoMesmoTipo() {
    const QString arq = grava(LinhaTeste::arquivo({LinhaTeste()}) + QByteArray(2500, '\n'));
    const Saida s = roda({QStringLiteral("--todos"), arq});
    QCOMPARE(s.codigo, 1);
    // The heading's colon is part of the pattern on purpose: the summary quotes the same message
    // but begins with "E mais", so it is not counted here.
    QCOMPARE(s.out.count(QStringLiteral(":\nTamanho do arquivo incompatível!")), 1000);
    QVERIFY(s.out.contains(QStringLiteral("\nLinha 1001 (alerta):\nTamanho")));
    // The capital L and the final space keep this from matching the summary, which has "Linhas
    // 1002" and "da linha 1002".
    QVERIFY(!s.out.contains(QStringLiteral("Linha 1002 ")));
    QVERIFY2(s.out.endsWith(QStringLiteral(
                 "\nLinhas 1002 a 2501 (alerta):\nE mais 1500 falhas do mesmo tipo (\"Tamanho do arquivo "
                 "incompatível!\"), da linha 1002 à linha 2501.\n\nFalhas: 2500. Notas sem falha: 1.\n")),
             qPrintable(s.out.right(300)));

    const QJsonObject o = json({QStringLiteral("--todos"), arq}, 1);
    QCOMPARE(o.value(u"notas"_s).toInt(), 1);
    const QJsonArray falhas = o.value(u"falhas"_s).toArray();
    // 1,000 separate faults plus one summary entry. The summary covers 1002 to 2501, which is 2501
    // - 1002 + 1 = 1500 lines.
    QCOMPARE(falhas.size(), 1001);
    const QJsonObject resumo = falhas.last().toObject();
    QCOMPARE(resumo.value(u"linha"_s).toInt(), 1002);
    QCOMPARE(resumo.value(u"ate_linha"_s).toInt(), 2501);
    QCOMPARE(resumo.value(u"repetidas"_s).toInt(), 1500);
    QCOMPARE(resumo.value(u"tipo"_s).toString(), QStringLiteral("alerta"));
    QVERIFY(resumo.value(u"texto"_s).toString().startsWith(QStringLiteral("E mais 1500 falhas")));
    // Only the summary has this member, so a reader of the JSON can tell it from an ordinary
    // fault.
    QVERIFY(!falhas.first().toObject().contains(u"repetidas"_s));
}

// Faults of one kind on lines 2-1501 and 2002-2101, valid lines between: the summary names lines 1002 to 1501
// only, and the second run is written line by line.
void TstLoteValidar::sequenciasSeparadasPorLinhasValidas() {
    QList<QByteArray> lote{LinhaTeste().bytes()};
    for (int n = 2; n <= 2101; ++n)
        lote << ((n <= 1501 || n >= 2002) ? QByteArray() : LinhaTeste().bytes());
    const QString arq = grava(LinhaTeste::arquivo(lote));
    const Saida s = roda({QStringLiteral("--todos"), arq});
    QCOMPARE(s.codigo, 1);
    QVERIFY2(s.out.contains(QStringLiteral(
                 "\nLinhas 1002 a 1501 (alerta):\nE mais 500 falhas do mesmo tipo (\"Tamanho do arquivo "
                 "incompatível!\"), da linha 1002 à linha 1501.\n")),
             qPrintable(s.out.right(300)));
    QVERIFY(s.out.contains(QStringLiteral("\nLinha 2002 (alerta):\nTamanho")));
    QVERIFY(s.out.contains(QStringLiteral("\nLinha 2101 (alerta):\nTamanho")));
    // The limit of 1,000 starts again with each run: 1,000 from the first and all 100 of the
    // second. The totals still count everything: 1500 + 100 = 1600 faults, and 1 + 500 = 501 valid
    // lines.
    QCOMPARE(s.out.count(QStringLiteral(":\nTamanho do arquivo incompatível!")), 1100);
    QVERIFY(s.out.endsWith(QStringLiteral("\nFalhas: 1600. Notas sem falha: 501.\n")));
}

// Faults are written as they are found, not kept: four times as many faulty lines take no more memory.
void TstLoteValidar::memoriaPlanaComMuitasFalhas() {
    // Under the address sanitizer, freed memory is held back for a while: not here, where it would hide
    // what is measured.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=0:malloc_context_size=2");
    // Every line is empty and therefore faulty, so the number of bytes is also the number of
    // faults.
    const QString poucas = grava(QByteArray(50000, '\n'));
    const QString muitas = grava(QByteArray(200000, '\n'));
    // Plain text and JSON are both measured, so that neither form of output may collect the faults
    // first.
    for (const QStringList& opcoes : {QStringList{QStringLiteral("--todos")},
                                      QStringList{QStringLiteral("--todos"), QStringLiteral("--json")}}) {
        const long base = picoDeMemoriaKb(opcoes + QStringList{poucas});
        const long pico = picoDeMemoriaKb(opcoes + QStringList{muitas});
        // Checked before the difference, since two failed runs would give -1 - (-1) = 0 and look
        // like flat memory.
        QVERIFY2(base > 0 && pico > 0, "the validator did not run");
        // The allowance is 20 MB for 150,000 more faults, about 140 bytes for each.
        QVERIFY2(pico - base < 20 * 1024,
                 qPrintable(QStringLiteral("%1: %2 kB for 50,000 faults, %3 kB for 200,000")
                                .arg(opcoes.join(QLatin1Char(' ')))
                                .arg(base)
                                .arg(pico)));
    }
}

// Control characters from a line (here a terminal's "clear screen") are shown as visible escapes in plain
// output; the JSON output carries them escaped in its own way.
void TstLoteValidar::controleVisivel_data() {
    QTest::addColumn<QStringList>("opcoes");
    // Tells the test which form of escape to look for in the output.
    QTest::addColumn<bool>("json");
    QTest::newRow("primeira falha") << QStringList{} << false;
    QTest::newRow("todas as falhas") << QStringList{QStringLiteral("--todos")} << false;
    QTest::newRow("json") << QStringList{QStringLiteral("--json")} << true;
    QTest::newRow("todas em json") << QStringList{QStringLiteral("--todos"), QStringLiteral("--json")}
                                   << true;
}

void TstLoteValidar::controleVisivel() {
    QFETCH(QStringList, opcoes);
    QFETCH(bool, json);
    // The two escape sequences and eight digits make 4 + 3 + 8 = 15 characters, the width of the
    // field, so the line keeps its length and the message quotes the value.
    const QString arq = grava(LinhaTeste::arquivo({LinhaTeste().set("pnr_rps", "\x1b[2J\x1b[H00000001")}));
    const Saida s = roda(opcoes << arq);
    QCOMPARE(s.codigo, 1);
    // The raw escape byte must be absent from both forms of output; only the way it is written
    // differs.
    QVERIFY2(!s.out.contains(QChar(0x1B)), qPrintable(s.out));
    if (json) {
        // Parsing undoes the JSON escapes, so the text must hold the original control characters
        // again, not the visible \x1B form.
        const QJsonObject o = QJsonDocument::fromJson(s.out.toUtf8()).object();
        QVERIFY(o.value(u"falhas"_s)
                    .toArray()[0]
                    .toObject()
                    .value(u"texto"_s)
                    .toString()
                    .contains(QStringLiteral("\"\x1b[2J\x1b[H00000001\"")));
    } else {
        QVERIFY2(s.out.contains(QStringLiteral("Encontrado: \"\\x1B[2J\\x1B[H00000001\" na Linha 1")),
                 qPrintable(s.out));
    }
    // What the user typed is shown the same way.
    const Saida opcao = roda({QStringLiteral("--\x1b]0;x\x07"), arq});
    // An unknown option is a usage error, so the code is 2 and the message goes to the error
    // stream.
    QCOMPARE(opcao.codigo, 2);
    QVERIFY(opcao.err.startsWith(QStringLiteral("tessera-validar: opção desconhecida: --\\x1B]0;x\\x07\n")));
}

void TstLoteValidar::arquivoVazioEAusente() {
    const QJsonObject vazio = json({grava("\x1a")}, 1);
    QCOMPARE(vazio.value(u"falhas"_s).toArray()[0].toObject().value(u"linha"_s).toInt(), 0);
    QCOMPARE(vazio.value(u"falhas"_s).toArray()[0].toObject().value(u"texto"_s).toString(),
             QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!"));
    QCOMPARE(vazio.value(u"municipio"_s).toInt(), 0);
    QCOMPARE(json({QStringLiteral("--todos"), grava({})}, 1).value(u"falhas"_s).toArray().size(), 1);

    const QString ausente = fLotes.caminho() + QStringLiteral("/nao-existe.txt");
    // With --json even a file that cannot be opened yields the usual object on standard output; in
    // plain form the message goes to the error stream and standard output stays empty.
    const QJsonObject o = json({ausente}, 2);
    QCOMPARE(o.value(u"falhas"_s).toArray()[0].toObject().value(u"texto"_s).toString(),
             QStringLiteral("Arquivo não Encontrado!"));
    const Saida s = roda({ausente});
    QCOMPARE(s.codigo, 2);
    QVERIFY(s.out.isEmpty());
    // The whole stream is compared, so a file that is simply missing must not get a "Motivo" line.
    QCOMPARE(s.err, QStringLiteral("tessera-validar: Arquivo não Encontrado!\n"));
    QCOMPARE(roda({fLotes.caminho()}).codigo, 2); // a folder cannot be read as a file
}

// Nothing but a regular file is read: a device would never end, a FIFO would wait for a writer forever; they
// get the text of a file that cannot be opened and say why. Paths that do not lead to a file keep the text
// "Arquivo não Encontrado!" and add the system's reason.
void TstLoteValidar::caminhoQueNaoEArquivoComum_data() {
    QTest::addColumn<QString>("caminho");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("motivo");

    const QString pasta = fLotes.caminho();
    const QByteArray fifo = QFile::encodeName(pasta + QStringLiteral("/canal.txt"));
    // A FIFO already in the folder is accepted, so building the table again does not fail.
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 || errno == EEXIST);
    // Each link points to the other, so following either one never reaches a file and the system
    // answers ELOOP.
    QFile::link(pasta + QStringLiteral("/laco-a.txt"), pasta + QStringLiteral("/laco-b.txt"));
    QFile::link(pasta + QStringLiteral("/laco-b.txt"), pasta + QStringLiteral("/laco-a.txt"));
    // A valid batch, used below as if it were a folder: a path that goes on beyond a regular file
    // gives ENOTDIR.
    const QString arquivo = grava(LinhaTeste::arquivo({LinhaTeste()}));
    const auto naoAbre = [](const QString& c) { return QStringLiteral("Não foi possível abrir o arquivo \"%1\"!").arg(c); };
    const auto naoComum = [](const char* tipo) {
        return QStringLiteral("O caminho indicado é %1, não um arquivo comum. Escolha o arquivo de notas (.txt).")
            .arg(QString::fromUtf8(tipo));
    };

    QTest::newRow("pasta") << pasta << naoAbre(pasta) << naoComum("uma pasta");
    QTest::newRow("dispositivo sem fim")
        << "/dev/zero" << naoAbre(u"/dev/zero"_s) << naoComum("um dispositivo");
    QTest::newRow("FIFO sem escritor") << QString::fromLocal8Bit(fifo) << naoAbre(QString::fromLocal8Bit(fifo))
                                       << naoComum("um canal (FIFO)");
    // The expected reason comes from strerror(), so the test does not fix the system's wording.
    QTest::newRow("laço de links simbólicos") << pasta + QStringLiteral("/laco-a.txt") << "Arquivo não Encontrado!"
                                              << QString::fromLocal8Bit(strerror(ELOOP));
    QTest::newRow("arquivo no lugar de pasta") << arquivo + QStringLiteral("/lote.txt") << "Arquivo não Encontrado!"
                                               << QString::fromLocal8Bit(strerror(ENOTDIR));
}

void TstLoteValidar::caminhoQueNaoEArquivoComum() {
    QFETCH(QString, caminho);
    QFETCH(QString, texto);
    QFETCH(QString, motivo);
    const Saida s = roda({caminho});
    QCOMPARE(s.codigo, 2);
    QVERIFY(s.out.isEmpty());
    // Both values go into one arg() call, so a percent sign in a path cannot be taken for a
    // placeholder by a second one.
    QCOMPARE(s.err, QStringLiteral("tessera-validar: %1\nMotivo: %2\n").arg(texto, motivo));
    const QJsonObject o = json({caminho}, 2);
    // The JSON text holds the message alone, without the reason.
    QCOMPARE(o.value(u"falhas"_s).toArray()[0].toObject().value(u"texto"_s).toString(), texto);
}

// The same file is judged twice: the appended messages make it invalid as a batch, while --retorno
// accepts both rows, the full and the short.
void TstLoteValidar::retorno() {
    const QString arq =
        grava(LinhaTeste::arquivo({LinhaTeste().mensagem(QStringLiteral("OK! inserida")),
                                   LinhaTeste().curta().mensagem(QStringLiteral("ERRO: recusada"))}));
    QCOMPARE(roda({arq}).codigo, 1); // as a batch the lengths are wrong
    const QJsonObject o = json({QStringLiteral("--retorno"), arq}, 0);
    QCOMPARE(o.value(u"notas"_s).toInt(), 2);
}

void TstLoteValidar::uso_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("codigo");
    QTest::newRow("sem arquivo") << QStringList{} << 2;
    QTest::newRow("só opções") << QStringList{u"--json"_s, u"--todos"_s} << 2;
    QTest::newRow("dois arquivos") << QStringList{u"a.txt"_s, u"b.txt"_s} << 2;
    QTest::newRow("opção desconhecida") << QStringList{u"--tudo"_s, u"a.txt"_s} << 2;
    QTest::newRow("ajuda") << QStringList{u"--ajuda"_s} << 0;
    // A request for help wins over a file name given with it, and still ends with 0.
    QTest::newRow("-h") << QStringList{u"-h"_s, u"a.txt"_s} << 0;
}

void TstLoteValidar::uso() {
    QFETCH(QStringList, args);
    QFETCH(int, codigo);
    const Saida s = roda(args);
    QCOMPARE(s.codigo, codigo);
    // Help that was asked for goes to standard output, help after a mistake to the error stream.
    // Code 2 also stands for an unreadable file, so this text is what shows that the arguments
    // were refused.
    QVERIFY((codigo == 0 ? s.out : s.err)
                .contains(QStringLiteral("Uso: tessera-validar [--retorno] [--todos] [--json] ARQUIVO")));
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstLoteValidar)
#include "tst_lote_validar.moc"
