/*
 * Runs the version check, the installer download and its cancelling through a real window that
 * talks to a local central service. The municipality number picks the answer, versoes/N.json, and
 * the ID inside that answer picks the installer, instaladores/ID. initTestCase writes and signs
 * those files before it starts the service, and each test then gets a new window and an empty
 * record of messages. Tests call the window's methods directly or send a batch through its
 * buttons, then judge by the messages recorded, the window's visibility and the files left behind.
 */
#include "app/Aplicacao.h"
#include "app/TesseraVersao.h"
#include "messages/Roteiro.h"
#include "platform/Configuracao.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QtTest>

// The version check and the self-update as the main window runs them, against the reference central service.
class TstJanelaVersao : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once before the tests and cleanupTestCase once after them; init
    // and cleanup go around each test and each row of a table.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void versaoAtual();
    void semRespostaUtilAlertaComPainel();
    void respostaQueNaoEObjetoCaixaPadrao();
    void instaladorValidoIniciaEFecha();
    void instaladorAdulteradoNaoIniciaNemFecha();
    void envioComVersaoAtualSegue();
    void envioDesatualizadoRecusado();
    void envioDesatualizadoAtualiza();
    void downloadCancelado_data();
    void downloadCancelado();

private:
    // Where the program stores a downloaded installer: beside the executable, with the announced
    // digits in the name, as in Tessera_2001_Install.exe.
    QString caminhoInstalador(const QString& versao) const {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/Tessera_") + versao +
               QStringLiteral("_Install.exe");
    }
    // The test installer does nothing but write this file, so its presence proves that the
    // installer ran.
    QString marca() const { return fCentral.arquivo(QStringLiteral("instalado.marca")); }
    // Looked up again on each call, because every test has another window; fJanela must be set.
    QLabel* processando() const { return controle<QLabel>(*fJanela, "pnProcessando"); }
    // Loads a batch of that municipality through the window and clicks "Enviar Arquivo".
    void enviarLote(int municipio);

    PastaDeLotes fLotes;

    // Members are destroyed in reverse order, so the window goes before the TDM, and both go
    // before the service.
    TCentralDeTeste fCentral;
    std::unique_ptr<TDM> fDM;
    std::unique_ptr<TTesseraForm> fJanela;
};

void TstJanelaVersao::initTestCase() {
    QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // Taken from the program itself, so the answer for municipality 1 stays current when the
    // version number changes. The window made for it is temporary and never shown.
    const QString propria = TAtualizacao::VersaoComoDigitos(TTesseraForm().GetVersaoSistema());
    const QString versoes = fCentral.dados() + QStringLiteral("/versoes/");
    QFile atual(versoes + QStringLiteral("1.json"));
    QVERIFY(atual.open(QIODevice::WriteOnly));
    atual.write(QStringLiteral(R"({"VersaoNfse":"%1","ID":1})").arg(propria).toUtf8());
    atual.close();
    // An object without VersaoNfse: an answer that arrives but does not tell the version.
    QFile sem(versoes + QStringLiteral("3.json"));
    QVERIFY(sem.open(QIODevice::WriteOnly));
    sem.write(R"({"ID":1})");
    sem.close();
    QFile antiga(versoes + QStringLiteral("4.json"));
    QVERIFY(antiga.open(QIODevice::WriteOnly));
    antiga.write(R"({"VersaoNfse":"2001","ID":1})");
    antiga.close();
    // Valid JSON, but an array where an object is expected, which must end differently from a
    // missing field.
    QFile lista(versoes + QStringLiteral("5.json"));
    QVERIFY(lista.open(QIODevice::WriteOnly));
    lista.write(R"([{"VersaoNfse":"1"}])");
    lista.close();

    const QString conteudo = fCentral.arquivo(QStringLiteral("instalador.sh"));
    QFile script(conteudo);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The colon is a shell command that does nothing, and the quoted here-document feeds it the
    // version line. The line is thus in the file as plain text without being run, and only the
    // echo has an effect.
    script.write(QStringLiteral("#!/bin/sh\n: <<'FIM'\nTESSERA-VERSAO=2.0.0.1\nFIM\necho instalado > '%1'\n").arg(marca()).toUtf8());
    script.close();
    const QString inst = fCentral.dados() + QStringLiteral("/instaladores/");
    // The same script is signed twice: installer 1 by the expected publisher, installer 2 by
    // another. Only the signer tells them apart.
    erro = fCentral.assinar(conteudo, QStringLiteral("editor"), inst + QStringLiteral("1"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    erro = fCentral.assinar(conteudo, QStringLiteral("outro"), inst + QStringLiteral("2"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // 3, announced to municipality 6: the same installer with 300 kB more of comment, for a download that
    // lasts a few seconds on a slow line.
    QVERIFY(script.open(QIODevice::Append));
    // 3,000 lines of 99 "#" and a line feed are 300,000 bytes, which take almost 5 s at 512
    // kbit/s. The script grows only after installers 1 and 2 are signed, so those stay small.
    for (int i = 0; i < 3000; ++i)
        script.write(QByteArray(99, '#') + '\n');
    script.close();
    erro = fCentral.assinar(conteudo, QStringLiteral("editor"), inst + QStringLiteral("3"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QFile longa(versoes + QStringLiteral("6.json"));
    QVERIFY(longa.open(QIODevice::WriteOnly));
    longa.write(R"({"VersaoNfse":"2001","ID":3})");
    longa.close();

    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // The client's settings are put in place before they are loaded for the TDM on the next line.
    fCentral.configurarCliente();
    fDM = std::make_unique<TDM>(Configuracao::carregar());
    Roteiro::ativar();
}

void TstJanelaVersao::cleanupTestCase() {
    // The TDM goes while the service it was set up for is still running.
    fDM.reset();
    fCentral.parar();
}

void TstJanelaVersao::init() {
    // Tests count the messages shown and look for the marker, so leftovers of the test before
    // would spoil both checks.
    Roteiro::limpar();
    QFile::remove(marca());
    fJanela = std::make_unique<TTesseraForm>();
    fJanela->show();
    QVERIFY(QTest::qWaitForWindowExposed(fJanela.get()));
}

void TstJanelaVersao::cleanup() {
    // The window goes first, and then the installers a test may have left beside the program.
    // downloadCancelado compares that folder's listing, and other tests check that a file is
    // absent.
    fJanela.reset();
    for (const QString& v : {QStringLiteral("2001"), QStringLiteral("20002")})
        QFile::remove(caminhoInstalador(v));
}

void TstJanelaVersao::versaoAtual() {
    // Starts as false, so a call that ends before it returns a value fails the check below.
    bool atual = false;
    TAplicacao::protegido([&] { atual = fJanela->ValidarVersao(1); });
    QVERIFY(atual);
    QCOMPARE(TJanelaTeste::idVersoes(*fJanela), 1);
    QVERIFY(Roteiro::mostradas().isEmpty());
    QVERIFY(!processando()->isVisible());
}

void TstJanelaVersao::semRespostaUtilAlertaComPainel() {
    QString painelDuranteAlerta;
    bool painelVisivel = false;
    // This runs while the alert is open, the one moment when the panel can be seen behind it: by
    // the time ValidarVersao returns it is hidden again. Closing the dialog here is what lets the
    // call go on.
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        painelDuranteAlerta = processando()->text();
        painelVisivel = processando()->isVisible();
        d->close();
    });
    TAplicacao::protegido([&] { fJanela->ValidarVersao(3); });

    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(m[0].texto, QStringLiteral("Não foi possível validar a versão do sistema. Tente novamente!"));
    QVERIFY(painelVisivel);
    QCOMPARE(painelDuranteAlerta, QStringLiteral("Atenção! Não foi possível validar a versão do sistema..."));
    QVERIFY(!processando()->isVisible());
    QVERIFY(fJanela->isVisible());
}

void TstJanelaVersao::respostaQueNaoEObjetoCaixaPadrao() {
    TAplicacao::protegido([&] { fJanela->ValidarVersao(5); });
    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    // An answer of the wrong shape ends in the standard error box, not in the alert that a missing
    // version gives.
    QCOMPARE(m[0].tipo, QStringLiteral("erro-padrao"));
    QVERIFY(!processando()->isVisible());
    QVERIFY(fJanela->isVisible());
}

void TstJanelaVersao::instaladorValidoIniciaEFecha() {
    // Version and ID are set by hand, as a version check would leave them, so that the download is
    // tested alone.
    TJanelaTeste::versaoNfse(*fJanela) = QStringLiteral("2001");
    TJanelaTeste::idVersoes(*fJanela) = 1;
    TAplicacao::protegido([&] { fJanela->BaixarInstalador(); });
    QVERIFY(Roteiro::mostradas().isEmpty());
    QVERIFY(!fJanela->isVisible());
    QVERIFY(QFile::exists(caminhoInstalador(QStringLiteral("2001"))));
    // The installer runs as a process of its own and may still be starting when BaixarInstalador
    // returns, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca()), 10000);
}

void TstJanelaVersao::instaladorAdulteradoNaoIniciaNemFecha() {
    TJanelaTeste::versaoNfse(*fJanela) = QStringLiteral("20002");
    TJanelaTeste::idVersoes(*fJanela) = 2; // signed by a publisher that is not the expected one
    Roteiro::responder(Roteiro::Resposta::Ok);
    TAplicacao::protegido([&] { fJanela->BaixarInstalador(); });
    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(m[0].texto,
             QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!"));
    QVERIFY(fJanela->isVisible());
    QVERIFY(!processando()->isVisible());
    // The refused file must not stay on the disk, where it could be started by hand.
    QVERIFY(!QFile::exists(caminhoInstalador(QStringLiteral("20002"))));
    // An installer started by mistake would need a moment to write the marker, so its absence is
    // checked only after a pause.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(marca()));
}

namespace {
// Compared character by character with the question shown, including the carriage return between
// its two sentences.
const QString kPergunta =
    QStringLiteral("Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!\r"
                   "Deseja efetuar o download e instalar a versão atualizada?");
}

void TstJanelaVersao::envioComVersaoAtualSegue() {
    TJanelaTeste::municipio(*fJanela) = 1;
    bool segue = false;
    TAplicacao::protegido([&] { segue = VersaoAtualParaEnvio(*fJanela); });
    QVERIFY(segue);
    QVERIFY(Roteiro::mostradas().isEmpty());
}

// The file is scripted before the click, because the click itself opens the dialog. The last click
// returns only when the send has ended or been given up, so callers can check the outcome straight
// after. A failed check in here leaves this function only; the caller's remaining lines still run.
void TstJanelaVersao::enviarLote(int municipio) {
    Roteiro::escolherArquivo(fLotes.grava(LinhaTeste::arquivo({LinhaTeste(municipio)})));
    controle<QAbstractButton>(*fJanela, "btnPathFile")->click();
    controle<QAbstractButton>(*fJanela, "btnCarregarArquivo")->click();
    QCOMPARE(TJanelaTeste::municipio(*fJanela), municipio);
    QVERIFY(Roteiro::mostradas().isEmpty());
    controle<QAbstractButton>(*fJanela, "btnEnviarArquivo")->click();
}

void TstJanelaVersao::envioDesatualizadoRecusado() {
    Roteiro::responder(Roteiro::Resposta::Nao);
    // Cleared so that the count below covers this send alone.
    fCentral.limparRegistros();
    enviarLote(4);
    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    QCOMPARE(m[0].texto, kPergunta);
    QVERIFY(fJanela->isVisible());
    QCOMPARE(fCentral.registros().size(), 1); // the version question only, no download
    QVERIFY(!QFile::exists(caminhoInstalador(QStringLiteral("2001"))));
}

void TstJanelaVersao::envioDesatualizadoAtualiza() {
    Roteiro::responder(Roteiro::Resposta::Sim);
    enviarLote(4);
    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    // The digits come from the answer for municipality 4, here through the whole path from file to
    // send.
    QCOMPARE(TJanelaTeste::versaoNfse(*fJanela), QStringLiteral("2001"));
    QVERIFY(!fJanela->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca()), 10000);
}

void TstJanelaVersao::downloadCancelado_data() {
    QTest::addColumn<QString>("como");
    QTest::newRow("botão Cancelar") << QStringLiteral("botao");
    QTest::newRow("tecla Esc") << QStringLiteral("esc");
    QTest::newRow("fechar a janela") << QStringLiteral("fechar");
}

// The user answers Sim and the installer comes over a slow line (512 kbit/s): the processing note shows the
// progress as it moves, the rest of the window takes no click, and the download stops on "Cancelar" (or Esc,
// or a close request, which then closes the window): the send ends as after Não, with nothing shown and
// nothing written beside the program.
void TstJanelaVersao::downloadCancelado() {
    QFETCH(QString, como);
    // The proxy limits the download rate; without it the installer would arrive before three steps
    // of progress could be seen.
    QString erro = fCentral.iniciarProxy(100, {QStringLiteral("--descida"), QStringLiteral("512k")});
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // Repeated once the proxy is up, and again after it stops, so that the client follows the
    // change and later tests connect directly.
    fCentral.configurarCliente();
    const QString pasta = QCoreApplication::applicationDirPath();
    // Hidden files are listed too, so a partial download under a temporary name would also show up
    // in the comparison at the end.
    const QStringList antes = QDir(pasta).entryList(QDir::Files | QDir::Hidden);

    QStringList progresso;
    bool botaoVisto = false;
    bool outroCliqueIgnorado = false;
    QTimer observador;
    observador.setInterval(50);
    // enviarLote blocks until the send ends, so the test acts from this timer, which fires while
    // the window handles events during the download. It captures locals by reference, which is
    // sound because the timer is itself a local and dies with them.
    connect(&observador, &QTimer::timeout, this, [&] {
        const QString texto = processando()->text();
        if (!processando()->isVisible() || !texto.startsWith(QStringLiteral("Efetuando download da atualização:")))
            return;
        // Only changes are kept: three entries mean the text moved at least twice, and not that
        // three ticks saw the same one.
        if (progresso.isEmpty() || progresso.last() != texto) progresso << texto;
        auto* cancelar = fJanela->findChild<QPushButton*>(QStringLiteral("btnCancelarDownload"));
        botaoVisto = cancelar && cancelar->isVisible() && cancelar->text() == QStringLiteral("Cancelar");
        if (progresso.size() < 3 || !cancelar) return;
        // Stopped before the clicks below, which handle events and could otherwise let a second
        // tick in and cancel twice.
        observador.stop();
        // A click elsewhere in the window does nothing while the installer arrives.
        const QString filtroAntes = Roteiro::ultimoFiltro();
        QTest::mouseClick(controle<QAbstractButton>(*fJanela, "btnRetornos"), Qt::LeftButton);
        // One message is the question already answered, and an unchanged filter means that no file
        // dialog was opened by the click on btnRetornos.
        outroCliqueIgnorado = Roteiro::mostradas().size() == 1 && Roteiro::ultimoFiltro() == filtroAntes;
        // A picture of the download is saved only when this variable names a folder; otherwise the
        // test leaves none.
        const QString captura = qEnvironmentVariable("TESSERA_CAPTURAS");
        if (!captura.isEmpty()) fJanela->grab().save(captura + QStringLiteral("/atualizacao-download.png"));
        if (como == QLatin1String("botao"))
            QTest::mouseClick(cancelar, Qt::LeftButton);
        else if (como == QLatin1String("esc"))
            QTest::keyClick(fJanela.get(), Qt::Key_Escape);
        else
            fJanela->close();
    });
    observador.start();
    Roteiro::responder(Roteiro::Resposta::Sim);
    enviarLote(6);
    observador.stop();
    fCentral.pararProxy();
    fCentral.configurarCliente();

    QVERIFY2(progresso.size() >= 3, qPrintable(progresso.join(u'\n')));
    QVERIFY(progresso.last().contains(QStringLiteral(" de 0,4 MB")));
    QVERIFY(progresso.last().endsWith(QStringLiteral("\nA instalação iniciará automaticamente...")));
    QVERIFY(botaoVisto);
    QVERIFY(outroCliqueIgnorado);
    const QList<Roteiro::Registro> m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    QVERIFY(!processando()->isVisible());
    // The button exists for the length of the download only, so it must be gone and not merely
    // hidden.
    QVERIFY(!fJanela->findChild<QPushButton*>(QStringLiteral("btnCancelarDownload")));
    // Cancelling by button or Esc keeps the window open; of the three rows only "fechar" ends with
    // it closed.
    QCOMPARE(fJanela->isVisible(), como != QLatin1String("fechar"));
    QCOMPARE(QDir(pasta).entryList(QDir::Files | QDir::Hidden), antes);
}

// A plain QApplication is enough here, as the tests use TAplicacao only through its static
// protegido.
QTEST_MAIN(TstJanelaVersao)
#include "tst_janela_versao.moc"
