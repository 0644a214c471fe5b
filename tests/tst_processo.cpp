// The programs that hold secrets leave no core dump behind, unless TESSERA_CORE_DUMP=1 asks for one.
#include "platform/Processo.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>

class TstProcesso : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programasSemCoreDump_data();
    void programasSemCoreDump();
    void processoNaoAnexavel();

private:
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

QTEST_GUILESS_MAIN(TstProcesso)
#include "tst_processo.moc"
