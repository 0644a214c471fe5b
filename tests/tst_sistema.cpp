// The seams of platform/ to the operating system, held to what their callers rely on: what lies at a path and why a
// look failed, opening without waiting on a special file, who may change a file, writing a private file, replacing
// a name, the folder lock that the installer's scripts share, waiting on a socket, memory and the threads' names.
// Any system's implementation of the seams answers these the same way.
#include "platform/ArquivoPrivado.h"
#include "platform/ArquivoSistema.h"
#include "platform/LinhasProcesso.h"
#include "platform/Memoria.h"
#include "platform/Soquete.h"
#include "platform/TravaPasta.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ArquivoSistema;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(ArquivoSistema::TTipo)
Q_DECLARE_METATYPE(ArquivoSistema::TCausa)
Q_DECLARE_METATYPE(ArquivoSistema::TLinks)

class TstSistema : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void olhar_data();
    void olhar();
    void abrirSemEsperar_data();
    void abrirSemEsperar();
    void protecao_data();
    void protecao();
    void arquivoPrivado();
    void identidadeESubstituir();
    void travaPasta();
    void travaCompartilhadaComOsScripts();
    void soquete();
    void memoria();
    void linhas();

private:
    QTemporaryDir fPasta;
    QString caminho(const char* nome) const { return fPasta.filePath(QString::fromUtf8(nome)); }
    static void escrever(const QString& caminho, const QByteArray& conteudo) {
        QFile f(caminho);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(conteudo), conteudo.size());
    }
};

void TstSistema::initTestCase() {
    QVERIFY(fPasta.isValid());
    escrever(caminho("comum"), "linha\n");
    QVERIFY(QDir(fPasta.path()).mkdir(u"pasta"_s));
    QVERIFY(QFile::link(caminho("comum"), caminho("link")));
    QVERIFY(QFile::link(caminho("nada"), caminho("link-quebrado")));
    QCOMPARE(::mkfifo(QFile::encodeName(caminho("canal")).constData(), 0600), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(s >= 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    const QByteArray local = QFile::encodeName(caminho("soquete"));
    QVERIFY(static_cast<size_t>(local.size()) < sizeof endereco.sun_path);
    std::memcpy(endereco.sun_path, local.constData(), static_cast<size_t>(local.size()));
    QCOMPARE(::bind(s, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco), 0);
    ::close(s);
}

// What lies at a path, and the cause a caller tells apart when nothing does (a missing file is no error to show;
// a file on the way is).
void TstSistema::olhar_data() {
    QTest::addColumn<QString>("nome");
    QTest::addColumn<TLinks>("links");
    QTest::addColumn<TTipo>("tipo");
    QTest::addColumn<TCausa>("causa");
    QTest::newRow("comum") << u"comum"_s << TLinks::Seguir << TTipo::Comum << TCausa::Nenhuma;
    QTest::newRow("pasta") << u"pasta"_s << TLinks::Seguir << TTipo::Pasta << TCausa::Nenhuma;
    QTest::newRow("link seguido") << u"link"_s << TLinks::Seguir << TTipo::Comum << TCausa::Nenhuma;
    QTest::newRow("link não seguido") << u"link"_s << TLinks::NaoSeguir << TTipo::Link << TCausa::Nenhuma;
    QTest::newRow("link quebrado seguido") << u"link-quebrado"_s << TLinks::Seguir << TTipo::Comum
                                           << TCausa::NaoExiste;
    QTest::newRow("link quebrado não seguido") << u"link-quebrado"_s << TLinks::NaoSeguir << TTipo::Link
                                               << TCausa::Nenhuma;
    QTest::newRow("canal") << u"canal"_s << TLinks::Seguir << TTipo::Canal << TCausa::Nenhuma;
    QTest::newRow("soquete") << u"soquete"_s << TLinks::Seguir << TTipo::Soquete << TCausa::Nenhuma;
    QTest::newRow("dispositivo") << u"/dev/null"_s << TLinks::Seguir << TTipo::Dispositivo << TCausa::Nenhuma;
    QTest::newRow("ausente") << u"nada"_s << TLinks::Seguir << TTipo::Comum << TCausa::NaoExiste;
    QTest::newRow("arquivo no caminho") << u"comum/nada"_s << TLinks::NaoSeguir << TTipo::Comum
                                        << TCausa::ForaDePasta;
}

void TstSistema::olhar() {
    QFETCH(QString, nome);
    QFETCH(TLinks, links);
    QFETCH(TTipo, tipo);
    QFETCH(TCausa, causa);
    const TEstado e = ArquivoSistema::olhar(QDir(fPasta.path()).filePath(nome), links);
    QCOMPARE(e.erro.causa, causa);
    if (causa != TCausa::Nenhuma) {
        QVERIFY(!e.erro.motivo.isEmpty());
        return;
    }
    QCOMPARE(e.tipo, tipo);
}

// Nothing waits: a FIFO without a writer opens at once (an open that waited would hold the test until its time
// runs out) and says what it is, so that the caller refuses it before reading. A link is followed unless the caller
// says otherwise.
void TstSistema::abrirSemEsperar_data() {
    QTest::addColumn<QString>("nome");
    QTest::addColumn<TLinks>("links");
    QTest::addColumn<bool>("abre");
    QTest::addColumn<TTipo>("tipo");
    QTest::newRow("comum") << u"comum"_s << TLinks::Seguir << true << TTipo::Comum;
    QTest::newRow("link seguido") << u"link"_s << TLinks::Seguir << true << TTipo::Comum;
    QTest::newRow("link recusado") << u"link"_s << TLinks::NaoSeguir << false << TTipo::Comum;
    QTest::newRow("canal sem escritor") << u"canal"_s << TLinks::Seguir << true << TTipo::Canal;
    QTest::newRow("pasta") << u"pasta"_s << TLinks::Seguir << true << TTipo::Pasta;
    QTest::newRow("dispositivo") << u"/dev/zero"_s << TLinks::Seguir << true << TTipo::Dispositivo;
    QTest::newRow("ausente") << u"nada"_s << TLinks::Seguir << false << TTipo::Comum;
}

void TstSistema::abrirSemEsperar() {
    QFETCH(QString, nome);
    QFETCH(TLinks, links);
    QFETCH(bool, abre);
    QFETCH(TTipo, tipo);
    TAberto a = ArquivoSistema::abrirSemEsperar(QDir(fPasta.path()).filePath(nome), links);
    QCOMPARE(a.aberto(), abre);
    if (!abre) {
        QVERIFY(a.erro());
        QVERIFY(!a.erro().motivo.isEmpty());
        return;
    }
    const TEstado e = a.estado();
    QVERIFY(!e.erro);
    QCOMPARE(e.tipo, tipo);
    if (tipo != TTipo::Comum) return;
    // Handed over, the file reads as a plain file, and the handle is no longer the seam's to close.
    QFile f;
    QVERIFY(a.entregar(f));
    QVERIFY(!a.aberto());
    QCOMPARE(f.readAll(), QByteArray("linha\n"));
}

// Who may change a file, as the settings' checks read it: only an owner-only file with nothing else set needs no
// restricting, and a file that the group or others may write is refused.
void TstSistema::protecao_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<bool>("outrosAlteram");
    QTest::addColumn<bool>("soDoDono");
    QTest::newRow("0600") << 0600 << false << true;
    QTest::newRow("0400") << 0400 << false << false;
    QTest::newRow("0644") << 0644 << false << false;
    QTest::newRow("0640") << 0640 << false << false;
    QTest::newRow("0620") << 0620 << true << false;
    QTest::newRow("0602") << 0602 << true << false;
    QTest::newRow("04600") << 04600 << false << false;
}

void TstSistema::protecao() {
    QFETCH(int, modo);
    QFETCH(bool, outrosAlteram);
    QFETCH(bool, soDoDono);
    const QString arquivo = caminho("protecao");
    escrever(arquivo, "x");
    QCOMPARE(::chmod(QFile::encodeName(arquivo).constData(), static_cast<mode_t>(modo)), 0);
    const TEstado e = ArquivoSistema::olhar(arquivo);
    QVERIFY(!e.erro);
    QCOMPARE(e.outrosAlteram, outrosAlteram);
    QCOMPARE(e.soDoDono, soDoDono);
    QCOMPARE(e.dono, TDono::atual());
    QVERIFY(ArquivoPrivado::restringir(arquivo));
    QVERIFY(ArquivoSistema::olhar(arquivo).soDoDono);
}

// A private file is private from its first byte whatever the mask, and making one never touches what already has
// the name, nor the file a link leads to.
void TstSistema::arquivoPrivado() {
    const mode_t mascara = ::umask(0);
    const QString novo = caminho("privado");
    ArquivoPrivado::criar(novo);
    ::umask(mascara);
    const TEstado e = ArquivoSistema::olhar(novo);
    QVERIFY(!e.erro);
    QCOMPARE(e.tipo, TTipo::Comum);
    QVERIFY(e.soDoDono);
    QCOMPARE(e.identidade.tamanho, qint64(0));

    escrever(novo, "guardado");
    ArquivoPrivado::criar(novo);
    QCOMPARE(ArquivoSistema::olhar(novo).identidade.tamanho, qint64(8));

    const QString destino = caminho("destino-do-link");
    QVERIFY(QFile::link(destino, caminho("link-privado")));
    ArquivoPrivado::criar(caminho("link-privado"));
    QVERIFY(!QFileInfo::exists(destino));
    QCOMPARE(ArquivoSistema::olhar(caminho("link-privado"), TLinks::NaoSeguir).tipo, TTipo::Link);
}

// The settings' cache trusts an unchanged identity: a file rewritten with as many bytes, or another file put in
// its place, is no longer the same. A name is replaced whole, a link in its place included, without following it.
void TstSistema::identidadeESubstituir() {
    const QString arquivo = caminho("identidade");
    escrever(arquivo, "aaaa");
    const TIdentidade antes = ArquivoSistema::olhar(arquivo).identidade;
    QCOMPARE(ArquivoSistema::olhar(arquivo).identidade, antes);
    QThread::msleep(20);
    escrever(arquivo, "bbbb");
    const TIdentidade reescrito = ArquivoSistema::olhar(arquivo).identidade;
    QCOMPARE(reescrito.tamanho, antes.tamanho);
    QVERIFY(!(reescrito == antes));

    // The new file takes the name of a link: the link goes, the file it led to stays as it was.
    const QString alvo = caminho("alvo-intacto");
    escrever(alvo, "alvo");
    QVERIFY(QFile::link(alvo, caminho("nome-com-link")));
    const QString novo = caminho("novo");
    escrever(novo, "novo conteúdo");
    {
        QFile f(novo);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(ArquivoSistema::gravarNoDisco(f));
    }
    QVERIFY(!ArquivoSistema::substituir(novo, caminho("nome-com-link")));
    QCOMPARE(ArquivoSistema::olhar(caminho("nome-com-link"), TLinks::NaoSeguir).tipo, TTipo::Comum);
    QFile lido(caminho("nome-com-link"));
    QVERIFY(lido.open(QIODevice::ReadOnly));
    QCOMPARE(lido.readAll(), QByteArray("novo conteúdo"));
    QFile intacto(alvo);
    QVERIFY(intacto.open(QIODevice::ReadOnly));
    QCOMPARE(intacto.readAll(), QByteArray("alvo"));
    QVERIFY(!QFileInfo::exists(novo));

    const TErro erro = ArquivoSistema::substituir(caminho("nada"), caminho("outro"));
    QCOMPARE(erro.causa, TCausa::NaoExiste);
}

// The folder opened once, and the lock file reached from it: made only where nothing has the name, and neither
// made nor opened through a link, which is looked at instead.
void TstSistema::travaPasta() {
    {
        const TravaPasta::TPasta ausente(caminho("nada"));
        QCOMPARE(ausente.erro().causa, TCausa::NaoExiste);
        const TravaPasta::TPasta arquivo(caminho("comum"));
        QCOMPARE(arquivo.erro().causa, TCausa::ForaDePasta);
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TravaPasta::TPasta pasta(dir.path());
    QVERIFY(!pasta.erro());
    QCOMPARE(pasta.dono(), TDono::atual());

    TAberto criada = pasta.criar("trava");
    QVERIFY(criada.aberto());
    QCOMPARE(criada.estado().tipo, TTipo::Comum);
    QVERIFY(pasta.entregarAoDono(criada));
    QCOMPARE(criada.estado().dono, pasta.dono());
    QVERIFY(!pasta.criar("trava").aberto());
    QVERIFY(pasta.abrir("trava").aberto());

    QVERIFY(QFile::link(dir.filePath(u"trava"_s), dir.filePath(u"outra"_s)));
    const TAberto pelaLigacao = pasta.abrir("outra");
    QVERIFY(!pelaLigacao.aberto());
    QVERIFY(pelaLigacao.erro());
    QVERIFY(!pasta.criar("outra").aberto());
    QCOMPARE(pasta.olhar("outra").tipo, TTipo::Link);
    QCOMPARE(pasta.destinoLink("outra"), dir.filePath(u"trava"_s));
    QCOMPARE(pasta.destinoLink("trava"), QString());
    QCOMPARE(pasta.olhar("nada").erro.causa, TCausa::NaoExiste);
}

// The programs hold the lock shared and the installer's scripts take the same file exclusively with flock(1): two
// programs hold it together, a script waits while any holds it, and a program waits while a script does.
void TstSistema::travaCompartilhadaComOsScripts() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TravaPasta::TPasta pasta(dir.path());
    const QString arquivo = dir.filePath(u"trava"_s);
    const auto scriptToma = [&arquivo] {
        return QProcess::execute(u"flock"_s, {u"-x"_s, u"-n"_s, arquivo, u"true"_s});
    };
    {
        TAberto primeira = pasta.criar("trava");
        TAberto segunda = pasta.abrir("trava");
        QVERIFY(!TravaPasta::segurarCompartilhada(primeira));
        QVERIFY(!TravaPasta::segurarCompartilhada(segunda));
        QCOMPARE(scriptToma(), 1);
    }
    QCOMPARE(scriptToma(), 0);

    // A script holds it while it works: the program waits for the script's work to end, then holds it.
    const QString marca = dir.filePath(u"marca"_s);
    QProcess script;
    script.start(u"flock"_s, {u"-x"_s, arquivo, u"sh"_s, u"-c"_s, u"sleep 1; echo fim > \"$0\""_s, marca});
    QVERIFY(script.waitForStarted());
    QDeadlineTimer prazo(10000);
    while (scriptToma() == 0 && !prazo.hasExpired())
        QThread::msleep(10);
    QVERIFY(!QFileInfo::exists(marca));
    TAberto programa = pasta.abrir("trava");
    QVERIFY(!TravaPasta::segurarCompartilhada(programa));
    QVERIFY(QFileInfo::exists(marca));
    QVERIFY(script.waitForFinished());
    QCOMPARE(script.exitCode(), 0);
}

// The database's waits: a quiet socket times out, an arrival or a closed peer is readable, a peek leaves the bytes
// where they are.
void TstSistema::soquete() {
    int par[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, par), 0);
    const int nosso = par[0];

    Soquete::TEspera e = Soquete::esperar(nosso, true, false, 50);
    QCOMPARE(e.desfecho, Soquete::TDesfecho::Esgotado);
    QVERIFY(!e.leitura);
    char espiado[16] = {};
    QVERIFY(Soquete::espiar(nosso, espiado, sizeof espiado) < 0);

    e = Soquete::esperar(nosso, true, true, 1000);
    QCOMPARE(e.desfecho, Soquete::TDesfecho::Pronto);
    QVERIFY(e.escrita);
    QVERIFY(!e.leitura);

    QCOMPARE(::write(par[1], "R1234", 5), 5);
    e = Soquete::esperar(nosso, true, false, 1000);
    QCOMPARE(e.desfecho, Soquete::TDesfecho::Pronto);
    QVERIFY(e.leitura);
    for (int vez = 0; vez < 2; ++vez) {
        std::memset(espiado, 0, sizeof espiado);
        QCOMPARE(Soquete::espiar(nosso, espiado, 3), 3);
        QCOMPARE(QByteArray(espiado), QByteArray("R12"));
    }
    QCOMPARE(Soquete::espiar(nosso, espiado, sizeof espiado), 5);
    char lido[5];
    QCOMPARE(::read(nosso, lido, sizeof lido), 5);

    ::close(par[1]);
    e = Soquete::esperar(nosso, true, false, 1000);
    QCOMPARE(e.desfecho, Soquete::TDesfecho::Pronto);
    QVERIFY(e.leitura);
    QCOMPARE(Soquete::espiar(nosso, espiado, sizeof espiado), 0);
    ::close(nosso);
}

// Blocks of the row store: zero-filled to the last byte, each apart from the others.
void TstSistema::memoria() {
    constexpr std::size_t kTamanho = std::size_t(8) << 20;
    char* a = static_cast<char*>(Memoria::reservar(kTamanho));
    char* b = static_cast<char*>(Memoria::reservar(2 * kTamanho));
    QVERIFY(a && b);
    QCOMPARE(a[0], '\0');
    QCOMPARE(a[kTamanho - 1], '\0');
    QCOMPARE(b[2 * kTamanho - 1], '\0');
    std::memset(a, 'a', kTamanho);
    QCOMPARE(b[0], '\0');
    QCOMPARE(a[kTamanho - 1], 'a');
    Memoria::liberar(a, kTamanho);
    Memoria::liberar(b, 2 * kTamanho);
}

// A named thread is listed under its name while it runs, and no longer once it ended.
void TstSistema::linhas() {
    const auto listada = [] {
        for (const LinhasProcesso::TLinha& l : LinhasProcesso::listar())
            if (l.nome.startsWith("TesseraTesteLin")) return true;
        return false;
    };
    QVERIFY(!listada());
    QSemaphore pronta, terminar;
    QThread* linha = QThread::create([&] {
        pronta.release();
        terminar.acquire();
    });
    linha->setObjectName(u"TesseraTesteLinha"_s);
    linha->start();
    pronta.acquire();
    QVERIFY(listada());
    terminar.release();
    QVERIFY(linha->wait(5000));
    delete linha;
    QTRY_VERIFY(!listada());
}

QTEST_GUILESS_MAIN(TstSistema)
#include "tst_sistema.moc"
