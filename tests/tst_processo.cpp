// The programs that hold secrets leave no core dump behind, unless TESSERA_CORE_DUMP=1 asks for one; every program
// holds its folder's lock while it runs, and none runs, and no script of the folder changes it, when the lock is
// not a regular file of the folder's owner.
#include "platform/PastaPrograma.h"
#include "platform/Processo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    void travaRecusada_data();
    void travaRecusada();
    void removerEnquantoProgramaSegura();
    void pastaSemEscritaSemTrava();
    void travaDoAdministradorFicaDoDono();

private:
    // The user without privileges that runs the programs and scripts of the lock tests (when the test runs as
    // root; otherwise the test's own user is that user).
    static constexpr uid_t kUsuario = 4242;
    static bool root() { return ::geteuid() == 0; }
    // A program folder laid out as the installer leaves it (versoes/1.0.0.1 reached through atual, the programs
    // and scripts linked at the top, the installer's mark, a return file), the user's, made once; its lock is
    // what each test puts there.
    QString instalacao();
    // The programs of the folder that take the lock, with arguments that get them past it.
    QList<QPair<QString, QStringList>> programas() const;
    // Prepares p to run programa as the user without privileges, with a home of its own.
    void comoUsuario(QProcess& p, const QString& programa, const QStringList& argumentos);
    struct TExecucao {
        bool terminou = false;
        int codigo = -1;
        QByteArray saida;
        QByteArray erros;
    };
    // Runs it and waits at most 20 s (a program that hangs is killed and reported as not finished).
    TExecucao rodarComoUsuario(const QString& programa, const QStringList& argumentos);
    // Names, kinds, link targets, sizes and contents of everything under pasta, to show that nothing changed.
    static QByteArray retrato(const QString& pasta);
    QString fInstalacao;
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
    // The user without privileges of the lock tests reaches its folder through this one.
    QVERIFY(QFile::setPermissions(fPasta.path(), QFile::permissions(fPasta.path()) | QFileDevice::ExeOther |
                                                     QFileDevice::ExeGroup));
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

QString TstProcesso::instalacao() {
    const QString pasta = fPasta.filePath(QStringLiteral("usuario/Tessera"));
    // Laid out again after a test that failed has left it changed.
    if (!fInstalacao.isEmpty() && QFile::exists(pasta + QStringLiteral("/.tessera-instalacao")) &&
        QFile::exists(pasta + QStringLiteral("/Retornos/NFSE1-1.RET")) &&
        QFile::exists(pasta + QStringLiteral("/versoes/1.0.0.1/tessera-enviar")))
        return fInstalacao;
    fInstalacao.clear();
    if (QFileInfo::exists(pasta) && !QDir(pasta).removeRecursively()) return {};
    const QString versao = pasta + QStringLiteral("/versoes/1.0.0.1");
    const QString binarios = qEnvironmentVariable("TESSERA_BINARY_DIR") + u'/';
    const QString scripts = qEnvironmentVariable("TESSERA_SOURCE_DIR") + QStringLiteral("/empacotamento/");
    if (!QDir().mkpath(versao + QStringLiteral("/instalacao")) || !QDir().mkpath(pasta + QStringLiteral("/Retornos")))
        return {};
    QStringList marca = {QStringLiteral(".tessera-instalacao"), QStringLiteral(".tessera.trava"),
                         QStringLiteral("Retornos"), QStringLiteral("versoes"), QStringLiteral("atual"),
                         QStringLiteral("anterior"), QStringLiteral("atualizacao.log")};
    QStringList arquivos = {binarios + QStringLiteral("tools/tessera-enviar"),
                            binarios + QStringLiteral("tools/tessera-validar"),
                            binarios + QStringLiteral("tools/tessera-atualizar"),
                            binarios + QStringLiteral("tests/tessera-teste-janela-trava"),
                            scripts + QStringLiteral("remover.sh"),
                            scripts + QStringLiteral("restaurar-versao-anterior.sh")};
    for (const QString& arquivo : arquivos) {
        const QString nome = QFileInfo(arquivo).fileName();
        if (!QFile::copy(arquivo, versao + u'/' + nome) ||
            !QFile::setPermissions(versao + u'/' + nome, QFile::permissions(versao + u'/' + nome) |
                                                             QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                             QFileDevice::ExeOther | QFileDevice::ReadOther) ||
            !QFile::link(QStringLiteral("atual/") + nome, pasta + u'/' + nome))
            return {};
        marca << nome;
    }
    if (!QFile::copy(scripts + QStringLiteral("comum.sh"), versao + QStringLiteral("/instalacao/comum.sh")) ||
        !QFile::link(QStringLiteral("versoes/1.0.0.1"), pasta + QStringLiteral("/atual")))
        return {};
    QFile m(pasta + QStringLiteral("/.tessera-instalacao"));
    QFile r(pasta + QStringLiteral("/Retornos/NFSE1-1.RET"));
    if (!m.open(QIODevice::WriteOnly) || !r.open(QIODevice::WriteOnly)) return {};
    m.write(marca.join(u'\n').toUtf8() + '\n');
    r.write("retorno do usuário\n");
    m.close();
    r.close();
    // The user's settings, for tessera-enviar to get as far as the password.
    const QString config = fPasta.filePath(QStringLiteral("usuario/casa/.config/tessera"));
    if (!QDir().mkpath(config)) return {};
    QFile ini(config + QStringLiteral("/tessera.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return {};
    ini.write("[General]\nDbPassword=x\nApiHost=central.teste\nApiToken=x\nNoteSignatureConstant=x\n");
    ini.close();
    if (!ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return {};
    if (root()) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("-h"),
                                              QStringLiteral("%1:%1").arg(kUsuario),
                                              fPasta.filePath(QStringLiteral("usuario"))});
        if (!chown.waitForFinished() || chown.exitCode() != 0) return {};
    }
    fInstalacao = pasta;
    return pasta;
}

QList<QPair<QString, QStringList>> TstProcesso::programas() const {
    return {{QStringLiteral("tessera-enviar"),
             {QStringLiteral("--usuario"), QStringLiteral("1"), fPasta.filePath(QStringLiteral("lote.txt"))}},
            {QStringLiteral("tessera-validar"), {fPasta.filePath(QStringLiteral("lote.txt"))}},
            {QStringLiteral("tessera-atualizar"), {QStringLiteral("--municipio"), QStringLiteral("9999")}},
            {QStringLiteral("tessera-teste-janela-trava"), {}}};
}

void TstProcesso::comoUsuario(QProcess& p, const QString& programa, const QStringList& argumentos) {
    QProcessEnvironment amb = QProcessEnvironment::systemEnvironment();
    const QString casa = fPasta.filePath(QStringLiteral("usuario/casa"));
    amb.insert(QStringLiteral("HOME"), casa);
    amb.insert(QStringLiteral("XDG_CONFIG_HOME"), casa + QStringLiteral("/.config"));
    amb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    amb.insert(QStringLiteral("TESSERA_ESPERA_MAXIMA"), QStringLiteral("1"));
    amb.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    amb.remove(QString::fromLatin1(PastaPrograma::kVariavelSemTrava));
    // The leak checker's suppressions, where the user can read them.
    QString lsan = amb.value(QStringLiteral("LSAN_OPTIONS"));
    const QRegularExpression supressoes(QStringLiteral("suppressions=([^:]+)"));
    const QRegularExpressionMatch achou = supressoes.match(lsan);
    if (achou.hasMatch()) {
        const QString copia = fPasta.filePath(QStringLiteral("lsan.supp"));
        if (!QFile::exists(copia)) QFile::copy(achou.captured(1), copia);
        QFile::setPermissions(copia, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        amb.insert(QStringLiteral("LSAN_OPTIONS"), lsan.replace(achou.captured(1), copia));
    }
    p.setProcessEnvironment(amb);
    if (root()) {
        p.setProgram(QStringLiteral("setpriv"));
        p.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(kUsuario), QStringLiteral("--regid=%1").arg(kUsuario),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), programa} +
                       argumentos);
    } else {
        p.setProgram(programa);
        p.setArguments(argumentos);
    }
}

TstProcesso::TExecucao TstProcesso::rodarComoUsuario(const QString& programa, const QStringList& argumentos) {
    QProcess p;
    comoUsuario(p, programa, argumentos);
    p.start();
    TExecucao e;
    p.closeWriteChannel();
    e.terminou = p.waitForFinished(20000);
    if (!e.terminou) {
        p.kill();
        p.waitForFinished();
    }
    e.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    e.saida = p.readAllStandardOutput();
    e.erros = p.readAllStandardError();
    return e;
}

QByteArray TstProcesso::retrato(const QString& pasta) {
    QStringList linhas;
    QDirIterator it(pasta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString caminho = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0) continue;
        QString linha = QStringLiteral("%1 %2 %3 %4").arg(caminho).arg(st.st_mode).arg(st.st_uid).arg(st.st_size);
        if (S_ISLNK(st.st_mode)) linha += u' ' + QFile::symLinkTarget(caminho);
        if (S_ISREG(st.st_mode)) {
            QFile f(caminho);
            if (f.open(QIODevice::ReadOnly))
                linha += u' ' + QString::fromLatin1(
                                    QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        }
        linhas << linha;
    }
    linhas.sort();
    return linhas.join(u'\n').toUtf8();
}

void TstProcesso::travaRecusada_data() {
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("achado"); // what the messages say lies there
    // The link's target, outside the folder; the broken one would be made there by whoever followed it.
    const QString fora = fPasta.filePath(QStringLiteral("usuario/fora"));
    QTest::newRow("link para um arquivo fora da pasta")
        << "link" << QStringLiteral("ali há um link simbólico (para %1/alvo), e não um arquivo comum").arg(fora);
    QTest::newRow("link quebrado")
        << "quebrado" << QStringLiteral("ali há um link simbólico (para %1/nenhum), e não um arquivo comum").arg(fora);
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("ali há um canal (FIFO), e não um arquivo comum");
    QTest::newRow("pasta") << "pasta" << QStringLiteral("ali há uma pasta, e não um arquivo comum");
    QTest::newRow("soquete") << "soquete" << QStringLiteral("ali há um soquete, e não um arquivo comum");
    QTest::newRow("arquivo de outro usuário")
        << "dono" << QStringLiteral("o arquivo pertence a outro usuário (root), e não ao dono da pasta (uid 4242)");
}

// A lock that is not a regular file of the folder's owner: every program ends at once with code 8 and says what
// lies there (a link is not followed, a FIFO is not waited on), and remover.sh --tudo and
// restaurar-versao-anterior.sh refuse with their own words; nothing in the folder, nor the link's target, changes.
void TstProcesso::travaRecusada() {
    QFETCH(QString, tipo);
    QFETCH(QString, achado);
    if (tipo == QLatin1String("dono") && !root()) QSKIP("another user's file can only be made as root");
    const QString pasta = instalacao();
    QVERIFY(!pasta.isEmpty());
    const QString trava = pasta + QStringLiteral("/.tessera.trava");
    const QString fora = fPasta.filePath(QStringLiteral("usuario/fora"));
    QVERIFY(QDir().mkpath(fora));
    QFile alvo(fora + QStringLiteral("/alvo"));
    QVERIFY(alvo.open(QIODevice::WriteOnly | QIODevice::Truncate));
    alvo.write("do usuário\n");
    alvo.close();
    const QByteArray caminho = QFile::encodeName(trava);
    int soquete = -1;
    if (tipo == QLatin1String("link")) {
        QVERIFY(QFile::link(fora + QStringLiteral("/alvo"), trava));
    } else if (tipo == QLatin1String("quebrado")) {
        QVERIFY(QFile::link(fora + QStringLiteral("/nenhum"), trava));
    } else if (tipo == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(caminho.constData(), 0644), 0);
    } else if (tipo == QLatin1String("pasta")) {
        QVERIFY(QDir().mkdir(trava));
    } else if (tipo == QLatin1String("soquete")) {
        soquete = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un endereco{};
        endereco.sun_family = AF_UNIX;
        QVERIFY(caminho.size() < int(sizeof endereco.sun_path));
        std::memcpy(endereco.sun_path, caminho.constData(), static_cast<size_t>(caminho.size()));
        QCOMPARE(::bind(soquete, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    } else {
        QFile f(trava);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    struct TLimpar {
        QString trava;
        int soquete;
        ~TLimpar() {
            if (soquete >= 0) ::close(soquete);
            if (QFileInfo(trava).isDir() && !QFileInfo(trava).isSymLink())
                QDir().rmdir(trava);
            else
                QFile::remove(trava);
        }
    } limpar{trava, soquete};
    if (root() && tipo != QLatin1String("dono")) {
        QCOMPARE(::lchown(caminho.constData(), kUsuario, kUsuario), 0);
        QCOMPARE(::chown(QFile::encodeName(fora).constData(), kUsuario, kUsuario), 0);
        QCOMPARE(::chown(QFile::encodeName(alvo.fileName()).constData(), kUsuario, kUsuario), 0);
    }
    const QByteArray antes = retrato(pasta) + '\n' + retrato(fora);

    for (const auto& [programa, argumentos] : programas()) {
        const TExecucao e = rodarComoUsuario(pasta + u'/' + programa, argumentos);
        QVERIFY2(e.terminou, qPrintable(programa + QStringLiteral(" não terminou")));
        // The window shows the refusal as its message dialog; the tools write it on the error output.
        const QString texto = QString::fromUtf8(programa.startsWith(QLatin1String("tessera-teste-janela"))
                                                    ? e.saida
                                                    : e.erros);
        QVERIFY2(e.codigo == PastaPrograma::kSaidaSemTrava, qPrintable(programa + u'\n' + texto));
        QVERIFY2(texto.contains(QStringLiteral("não pode segurar a trava da pasta do programa, %1: %2")
                                    .arg(trava, achado)),
                 qPrintable(programa + u'\n' + texto));
    }
    for (const QString& script : {QStringLiteral("remover.sh"), QStringLiteral("restaurar-versao-anterior.sh")}) {
        const TExecucao e = rodarComoUsuario(pasta + u'/' + script,
                                             script == QLatin1String("remover.sh") ? QStringList{QStringLiteral("--tudo")}
                                                                                   : QStringList{});
        const QString texto = QString::fromUtf8(e.erros);
        QVERIFY2(e.terminou, qPrintable(script + QStringLiteral(" não terminou")));
        QVERIFY2(e.codigo == 1, qPrintable(script + u'\n' + texto));
        QVERIFY2(texto.contains(QStringLiteral("Não foi possível segurar a trava da pasta, %1: %2. Nada foi alterado.")
                                    .arg(trava, achado)),
                 qPrintable(script + u'\n' + texto));
        QVERIFY2(!texto.contains(QStringLiteral("Sem permissão")), qPrintable(texto));
    }
    QCOMPARE(retrato(pasta) + '\n' + retrato(fora), antes);
    QVERIFY(!QFile::exists(fora + QStringLiteral("/nenhum")));
}

// The lock held by a program in the middle of a send (tessera-enviar holds it from its start, and waits here for
// the password): remover.sh --tudo deletes nothing, return files included, and says who holds the folder.
void TstProcesso::removerEnquantoProgramaSegura() {
    const QString pasta = instalacao();
    QVERIFY(!pasta.isEmpty());
    const QString trava = pasta + QStringLiteral("/.tessera.trava");
    QFile::remove(trava);
    QProcess enviando;
    comoUsuario(enviando, pasta + QStringLiteral("/tessera-enviar"), programas().at(0).second);
    enviando.start();
    QVERIFY(enviando.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(trava), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!livre(pasta), 10000);
    const QByteArray antes = retrato(pasta);

    const TExecucao e = rodarComoUsuario(pasta + QStringLiteral("/remover.sh"), {QStringLiteral("--tudo")});
    const QString texto = QString::fromUtf8(e.erros);
    QVERIFY(e.terminou);
    QVERIFY2(e.codigo == 1, qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("Feche o Tessera antes de removê-lo (em uso: tessera-enviar (%1)). "
                                           "Nada foi removido.")
                                .arg(enviando.processId())),
             qPrintable(texto));
    QCOMPARE(retrato(pasta), antes);
    QVERIFY(enviando.state() == QProcess::Running);
    enviando.kill();
    enviando.waitForFinished();
}

// A folder the user cannot write, where no lock exists: the program runs without one (nothing this user runs can
// change that folder) and leaves none behind.
void TstProcesso::pastaSemEscritaSemTrava() {
    const QString pasta = fPasta.filePath(QStringLiteral("somente-leitura"));
    QVERIFY(QDir().mkpath(pasta));
    QVERIFY(QFile::copy(qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-validar"),
                        pasta + QStringLiteral("/tessera-validar")));
    QVERIFY(QFile::setPermissions(pasta + QStringLiteral("/tessera-validar"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther));
    const QFileDevice::Permissions leitura = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(pasta, leitura));
    // tessera-validar without arguments ends with its usage once past the lock.
    const TExecucao e = rodarComoUsuario(pasta + QStringLiteral("/tessera-validar"), {});
    QVERIFY(QFile::setPermissions(pasta, leitura | QFileDevice::WriteOwner));
    QVERIFY(e.terminou);
    QVERIFY2(e.codigo == 2, e.erros.constData());
    QVERIFY2(e.erros.contains("Uso: tessera-validar"), e.erros.constData());
    QVERIFY(!QFile::exists(pasta + u'/' + QLatin1String(PastaPrograma::kArquivoTrava)));
}

// The administrator's program in a user's folder makes the lock the folder owner's: the user's own programs go on
// taking it.
void TstProcesso::travaDoAdministradorFicaDoDono() {
    if (!root()) QSKIP("needs root to be the administrator");
    const QString pasta = instalacao();
    QVERIFY(!pasta.isEmpty());
    const QString trava = pasta + QStringLiteral("/.tessera.trava");
    QFile::remove(trava);
    QProcess administrador;
    administrador.start(pasta + QStringLiteral("/tessera-validar"), {});
    QVERIFY(administrador.waitForFinished(20000));
    QCOMPARE(administrador.exitCode(), 2);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(trava).constData(), &st), 0);
    QCOMPARE(st.st_uid, kUsuario);
    const TExecucao e = rodarComoUsuario(pasta + QStringLiteral("/tessera-validar"), {});
    QVERIFY(e.terminou);
    QVERIFY2(e.codigo == 2, e.erros.constData());
}

QTEST_GUILESS_MAIN(TstProcesso)
#include "tst_processo.moc"
