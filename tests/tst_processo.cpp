// The programs that hold secrets leave no core dump behind, unless TESSERA_CORE_DUMP=1 asks for one; every program
// holds its folder's lock while it runs.
#include "platform/PastaPrograma.h"
#include "platform/Processo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

class TstProcesso : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programasSemCoreDump_data();
    void programasSemCoreDump();
    void processoNaoAnexavel();
    void travaSeguraEnquantoRoda_data();
    void travaSeguraEnquantoRoda();
    void travaDoInstaladorFazEsperar();

private:
    // The program copied into a program folder of its own (the lock file lies beside it), started there.
    QString copiar(const QString& programa, const QString& pasta);
    // Takes the lock of the folder exclusively now, as the installer takes it: the descriptor that holds it,
    // or -1 when a program holds it.
    static int tomar(const QString& pasta);
    // Whether it could be taken now (it is let go at once).
    static bool livre(const QString& pasta);
    QTemporaryDir fPasta;
    rlimit fLimite{};
};

void TstProcesso::initTestCase() {
    QVERIFY(fPasta.isValid());
    // Whatever the test runner allows, the programs start with the largest core size they may have, so that
    // a limit of 0 can only come from them.
    QVERIFY(getrlimit(RLIMIT_CORE, &fLimite) == 0);
    fLimite.rlim_cur = fLimite.rlim_max;
    QVERIFY(setrlimit(RLIMIT_CORE, &fLimite) == 0);
}

void TstProcesso::programasSemCoreDump_data() {
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<bool>("manter"); // TESSERA_CORE_DUMP=1

    const QStringList enviar = {QStringLiteral("--usuario"), QStringLiteral("1"),
                                fPasta.filePath(QStringLiteral("lote.txt"))};
    // tessera-enviar waits for the password on its standard input; the window waits for its user.
    QTest::newRow("tessera-enviar") << "tools/tessera-enviar" << enviar << false;
    QTest::newRow("tessera") << "app/tessera" << QStringList{} << false;
    QTest::newRow("tessera-enviar com TESSERA_CORE_DUMP=1") << "tools/tessera-enviar" << enviar << true;
}

void TstProcesso::programasSemCoreDump() {
    QFETCH(QString, programa);
    QFETCH(QStringList, argumentos);
    QFETCH(bool, manter);
    if (manter && fLimite.rlim_max == 0) QSKIP("the test runner allows no core dump at all");

    QProcess p;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QStringLiteral("XDG_CONFIG_HOME"), fPasta.filePath(QStringLiteral("config")));
    if (manter) amb.insert(QString::fromLatin1(Processo::kVariavelCoreDump), QStringLiteral("1"));
    // AddressSanitizer's runtime sets the core size to 0 on its own unless told not to.
    const QString asan = amb.value(QStringLiteral("ASAN_OPTIONS"));
    amb.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? QString() : QStringLiteral(":")) + QStringLiteral("disable_coredump=0"));
    p.setProcessEnvironment(amb);
    p.start(qEnvironmentVariable("TESSERA_BINARY_DIR") + u'/' + programa, argumentos);
    QVERIFY(p.waitForStarted());
    const QString limites = QStringLiteral("/proc/%1/limits").arg(p.processId());
    const QRegularExpression linha(QStringLiteral("^Max core file size +(\\S+) +(\\S+)"),
                                   QRegularExpression::MultilineOption);
    // The limit changes at the very start of main(); wait for the program to get there.
    QString atual;
    for (int i = 0; i < 200; ++i) {
        QFile f(limites);
        QVERIFY(f.open(QIODevice::ReadOnly));
        atual = linha.match(QString::fromLatin1(f.readAll())).captured(1);
        if (atual == QLatin1String("0") || (manter && i >= 20)) break;
        QThread::msleep(25);
    }
    p.kill();
    p.waitForFinished();
    if (manter)
        QVERIFY2(atual != QLatin1String("0"), qPrintable(atual));
    else
        QCOMPARE(atual, QStringLiteral("0"));
}

void TstProcesso::processoNaoAnexavel() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("kept attachable under AddressSanitizer, whose leak check attaches at exit");
#else
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    Processo::protegerSegredos();
    QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit r{};
    QVERIFY(getrlimit(RLIMIT_CORE, &r) == 0);
    QCOMPARE(r.rlim_cur, rlim_t(0));
#endif
}

QString TstProcesso::copiar(const QString& programa, const QString& pasta) {
    const QString destino = fPasta.filePath(pasta);
    if (!QDir().mkpath(destino)) return {};
    const QString copia = destino + u'/' + QFileInfo(programa).fileName();
    QFile::remove(copia);
    if (!QFile::copy(qEnvironmentVariable("TESSERA_BINARY_DIR") + u'/' + programa, copia)) return {};
    return copia;
}

int TstProcesso::tomar(const QString& pasta) {
    const QByteArray trava = QFile::encodeName(pasta + u'/' + QLatin1String(PastaPrograma::kArquivoTrava));
    const int fd = ::open(trava.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
}

bool TstProcesso::livre(const QString& pasta) {
    const int fd = tomar(pasta);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void TstProcesso::travaSeguraEnquantoRoda_data() {
    QTest::addColumn<QString>("programa");
    QTest::addColumn<QStringList>("argumentos");
    // tessera-enviar waits for the password on its standard input; the window waits for its user.
    QTest::newRow("tessera-enviar") << "tools/tessera-enviar"
                                    << QStringList{QStringLiteral("--usuario"), QStringLiteral("1"),
                                                   fPasta.filePath(QStringLiteral("lote.txt"))};
    QTest::newRow("tessera") << "app/tessera" << QStringList{};
}

void TstProcesso::travaSeguraEnquantoRoda() {
    QFETCH(QString, programa);
    QFETCH(QStringList, argumentos);
    const QString copia = copiar(programa, QStringLiteral("trava-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(!copia.isEmpty());
    const QString pasta = QFileInfo(copia).absolutePath();

    QProcess p;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QStringLiteral("XDG_CONFIG_HOME"), fPasta.filePath(QStringLiteral("config")));
    amb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(amb);
    // tessera-enviar names the missing settings before it asks for the password: every one it needs is set.
    QVERIFY(QDir().mkpath(fPasta.filePath(QStringLiteral("config/tessera"))));
    QFile ini(fPasta.filePath(QStringLiteral("config/tessera/tessera.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[General]\nDbPassword=x\nApiHost=central.teste\nApiToken=x\nNoteSignatureConstant=x\n");
    ini.close();
    QVERIFY(ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    p.start(copia, argumentos);
    QVERIFY(p.waitForStarted());
    // An installer that comes while the program runs cannot take the folder.
    QTRY_VERIFY_WITH_TIMEOUT(!livre(pasta), 10000);
    QTest::qWait(300);
    QVERIFY(!livre(pasta));
    p.kill();
    p.waitForFinished();
    // Once it has ended, the folder is free.
    QVERIFY(livre(pasta));
}

void TstProcesso::travaDoInstaladorFazEsperar() {
    // While an installer holds the folder, a program that starts there waits for it (tessera-validar without
    // arguments would end at once with its usage); the programs the installer runs itself to check a new
    // version do not wait.
    const QString copia = copiar(QStringLiteral("tools/tessera-validar"), QStringLiteral("instalando"));
    QVERIFY(!copia.isEmpty());
    const int fd = tomar(QFileInfo(copia).absolutePath());
    QVERIFY(fd >= 0);

    QProcess conferindo;
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    amb.insert(QString::fromLatin1(PastaPrograma::kVariavelSemTrava), QStringLiteral("1"));
    conferindo.setProcessEnvironment(amb);
    conferindo.start(copia, {});
    QVERIFY(conferindo.waitForFinished(10000));

    QProcess p;
    p.start(copia, {});
    QVERIFY(p.waitForStarted());
    QVERIFY(!p.waitForFinished(1500));
    ::close(fd);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), conferindo.exitCode());
}

QTEST_GUILESS_MAIN(TstProcesso)
#include "tst_processo.moc"
