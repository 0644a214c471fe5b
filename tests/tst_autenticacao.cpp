/*
 * Drives the login dialog as a user would, with key events, pasted text and clicks, and checks its
 * layout, focus, messages and outcome. novo() ties a fresh TSessaoEnvio to a dialog through the
 * Entrar callback, which counts the attempts and passes them to the session; the session reaches
 * the test server that initTestCase() starts once. Roteiro is active from init() to cleanup(), and
 * the tests read from it which messages the dialog gave. Two tests put their own lambda in Entrar
 * to look at the dialog from inside a running attempt.
 */
#include "app/Autenticacao.h"
#include "app/Tessera.h"
#include "components/CBitBtn.h"
#include "components/CImage.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "server/SessaoEnvio.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Default municipality of novo(); the logins that expect an answer from the test server go through
// it.
constexpr qint32 kHomologacao = 9999;

} // namespace

class TstAutenticacao : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, then init() and cleanup() around each test
    // function, once per data row.
    void initTestCase();
    void init();
    void cleanup();

    void controlesNoLugar_data();
    void controlesNoLugar();
    void janela();
    void ordemDeTabulacaoEEnter();
    void usuarioDadoDeixaSoASenha();
    void filtroDoCodigo();
    void entradasRecusadasAntesDoServidor_data();
    void entradasRecusadasAntesDoServidor();
    void acessoAceito();
    void mostraQueEstaConectando();
    void falhaSeguidaDeAcesso();
    void maiorCodigoChegaAoServidor();
    void municipioSemEntradaMostraTextoVazio();
    void escCancelaEFechar();
    void cancelarDuranteATentativa();
    void caixaDeFecharDepoisDeFalha();

private:
    // A dialog that logs in on a send session of this municipality, its attempts counted.
    std::unique_ptr<TFrmAutenticacao> novo(qint32 pMunicipio = kHomologacao);

    // Serves both as the configuration home of the process and as the directory given to the
    // sessions. It is declared before fSessao, so it is removed after the session is destroyed.
    QTemporaryDir fConfiguracao;
    TServidorMunicipalTeste fServidor;
    TClientDataSet fNotas;
    // Owned here and not by the dialog. The callback set in novo() reads this pointer when it is
    // called, so after a second novo() the first dialog would log in on the newer session.
    std::unique_ptr<TSessaoEnvio> fSessao;
    // Counts calls through the callback that novo() installs; a test that replaces Entrar leaves
    // it at 0.
    int fTentativas = 0;
    // The settings of the logins: no file holds them.
    TConfiguracao fCfg;
};

// The server has to be created before it is started, and configurarCliente() has to fill fCfg
// before the two settings below are put on top. A failure here makes Qt Test skip the test
// functions.
void TstAutenticacao::initTestCase() {
    QVERIFY(fConfiguracao.isValid());
    // Moves the configuration home to the temporary directory before a dialog or session exists,
    // so that code following XDG_CONFIG_HOME does not touch the settings of whoever runs the
    // tests.
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    // The database tests use the numbers 20 to 22; a different number here gives a different
    // address, so both programs can hold port 5432 at the same time.
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(31), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente(fCfg);
    // The homologation entry's host may be an address: no name to map.
    fCfg.definir(Configuracao::Chave::HomologationHost, TServidorMunicipalTeste::endereco(31));
    fCfg.definir(Configuracao::Chave::MunicipalHostDomain, QStringLiteral("municipios.teste"));
}

void TstAutenticacao::init() {
    // The tests compare the number of messages with 0 or 1, so a message of one test must not be
    // counted in the next. A test with two attempts also calls Roteiro::limpar() between them.
    Roteiro::ativar(true);
}

void TstAutenticacao::cleanup() {
    Roteiro::ativar(false);
}

// Gives back a dialog that is already shown. Session and counter are new, so Login() and
// fTentativas speak of this dialog's attempts alone. The callback captures this, so the dialog
// must not outlive the test object.
std::unique_ptr<TFrmAutenticacao> TstAutenticacao::novo(qint32 pMunicipio) {
    fSessao = std::make_unique<TSessaoEnvio>(fNotas, pMunicipio, fConfiguracao.path(), fCfg);
    fTentativas = 0;
    auto d = std::make_unique<TFrmAutenticacao>();
    d->Entrar = [this](qint32 pCdUsuario, const QString& pSenha) {
        ++fTentativas;
        return fSessao->Entrar(pCdUsuario, pSenha);
    };
    d->show();
    d->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // tests need this wait. QVERIFY leaves with a bare return, which a function returning a value
    // cannot use; hence a warning.
    if (!QTest::qWaitForWindowActive(d.get())) qWarning("dialog not active");
    return d;
}

// ------------------------------------------------------------------------------------------- look

void TstAutenticacao::controlesNoLugar_data() {
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QRect>("lugar"); // width and height 0: only the position is fixed
    QTest::addColumn<QString>("texto");
    QTest::newRow("imgTopo") << "imgTopo" << QRect(0, 0, 485, 106) << QString();
    // Labels have size 0 here because their real size follows the font and the text: QRect(42,
    // 120, 0, 0) checks the position (42, 120) and skips the size.
    QTest::newRow("lblAutenticacao") << "lblAutenticacao" << QRect(42, 120, 0, 0)
                                     << "Autenticação da Empresa";
    QTest::newRow("lblUtilizacao")
        << "lblUtilizacao" << QRect(42, 140, 0, 0)
        << "A utilização do sistema é restrita aos usuários cadastrados no sistema da Prefeitura.";
    QTest::newRow("lblContato") << "lblContato" << QRect(42, 155, 0, 0)
                                << "Entre em contato com sua prefeitura para solicitar sua senha.";
    QTest::newRow("lblUsuario") << "lblUsuario" << QRect(42, 187, 0, 0) << "Código Usuário";
    QTest::newRow("lblSenha") << "lblSenha" << QRect(84, 208, 0, 0) << "Senha";
    QTest::newRow("edtUsuario") << "edtUsuario" << QRect(118, 184, 328, 19) << QString();
    QTest::newRow("edtSenha") << "edtSenha" << QRect(118, 205, 328, 19) << QString();
    // The buttons close flush with the boxes: 292 + 76 = 368, a gap of 2, then 370 + 76 = 446,
    // which is also 118 + 328, the right edge of both boxes.
    QTest::newRow("btnAcessar") << "btnAcessar" << QRect(292, 232, 76, 24) << QString();
    QTest::newRow("btnCancelar") << "btnCancelar" << QRect(370, 232, 76, 24) << QString();
}

void TstAutenticacao::controlesNoLugar() {
    QFETCH(QString, nome);
    QFETCH(QRect, lugar);
    QFETCH(QString, texto);
    TFrmAutenticacao d;
    // The controls are found by object name, so renaming one breaks its row even if the member
    // keeps its name.
    QWidget* w = d.findChild<QWidget*>(nome);
    QVERIFY(w);
    QCOMPARE(w->pos(), lugar.topLeft());
    if (lugar.width() > 0) QCOMPARE(w->size(), lugar.size());
    // Texts are compared for labels with an expected text; for boxes, buttons and the picture the
    // column stays empty and is ignored.
    if (auto* l = qobject_cast<QLabel*>(w); l && !texto.isEmpty()) QCOMPARE(l->text(), texto);
}

void TstAutenticacao::janela() {
    TFrmAutenticacao d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Autenticação do Usuário"));
    QCOMPARE(d.size(), QSize(485, 263));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(d.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(d.palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(d.font().pixelSize(), 11);
    QCOMPARE(d.lblAutenticacao->font().pixelSize(), 15);
    QVERIFY(d.lblAutenticacao->font().bold());
    // Nine digits keep a code inside the qint32 that Entrar takes: 999999999 is below 2147483647,
    // while a number of ten digits may not be.
    QCOMPARE(d.edtUsuario->maxLength(), 9);
    QCOMPARE(d.edtSenha->maxLength(), 50);
    QCOMPARE(d.edtSenha->echoMode(), QLineEdit::Password);
    // The style sheet property takes a character code; 42 is the asterisk.
    QVERIFY(d.edtSenha->styleSheet().contains(QStringLiteral("lineedit-password-character: 42")));
    QCOMPARE(d.btnAcessar->NumGlyphs(), 2);
    QCOMPARE(d.btnCancelar->NumGlyphs(), 2);
    QVERIFY(d.btnAcessar->text().isEmpty());
    QVERIFY(!d.imgTopo->pixmap().isNull());
    QCOMPARE(d.fLogado, false);
}

// ------------------------------------------------------------------------------------------- keys

// The window gives the last user code accepted on this machine: the focus goes to the password.
void TstAutenticacao::usuarioDadoDeixaSoASenha() {
    // Built by hand because novo() shows the dialog at once, and here the code has to be in the
    // box before show(), when the first focus is decided.
    TFrmAutenticacao d;
    d.edtUsuario->setText(QStringLiteral("1"));
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(QApplication::focusWidget(), d.edtSenha);
    QCOMPARE(d.edtSenha->text(), QString());
}

void TstAutenticacao::ordemDeTabulacaoEEnter() {
    auto d = novo();
    QCOMPARE(QApplication::focusWidget(), d->edtUsuario);
    // The key goes to whatever has the focus, so a wrong step in the tab order also sends the next
    // Tab from the wrong place.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d->edtSenha);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d->btnAcessar);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), d->btnCancelar);

    // Enter walks user box -> password box -> Acessar, and there clicks it.
    d->edtUsuario->setFocus();
    // Return is the main key and Enter the one on the keypad; the walk uses both, since Qt reports
    // them as different keys.
    QTest::keyClick(d->edtUsuario, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), d->edtSenha);
    QTest::keyClick(d->edtSenha, Qt::Key_Enter);
    QCOMPARE(QApplication::focusWidget(), d->btnAcessar);
    QTest::keyClick(d->btnAcessar, Qt::Key_Return);
    // Both boxes are empty, so the click shows itself through this message. Exactly one message
    // also proves that the two earlier presses moved the focus without clicking Acessar.
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, QStringLiteral("Informe o Usuário!"));
}

void TstAutenticacao::filtroDoCodigo() {
    auto d = novo();
    // Of the ten characters typed, the digits 1, 2, 3 and 4 get through and the rest is dropped
    // key by key.
    QTest::keyClicks(d->edtUsuario, QStringLiteral("1a 2.-3,x4"));
    // Sent as an explicit key event with its text, because QTest::keyClicks finds the key of a
    // character through ASCII.
    QTest::sendKeyEvent(QTest::Click, d->edtUsuario, Qt::Key_Eacute, QStringLiteral("é"), Qt::NoModifier);
    QCOMPARE(d->edtUsuario->text(), QStringLiteral("1234"));
    // A filter that accepts digits must still let editing keys pass, or the user could not correct
    // a code.
    QTest::keyClick(d->edtUsuario, Qt::Key_Backspace);
    QCOMPARE(d->edtUsuario->text(), QStringLiteral("123"));
    QTest::keyClicks(d->edtUsuario, QStringLiteral("4567890"));
    QCOMPARE(d->edtUsuario->text(), QStringLiteral("123456789")); // the tenth digit does not fit
    // The password box takes everything.
    QTest::keyClicks(d->edtSenha, QStringLiteral(" a B."));
    QTest::sendKeyEvent(QTest::Click, d->edtSenha, Qt::Key_Ccedilla, QStringLiteral("ç"), Qt::NoModifier);
    QCOMPARE(d->edtSenha->text(), QStringLiteral(" a B.ç"));
}

void TstAutenticacao::entradasRecusadasAntesDoServidor_data() {
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("foco");
    const QString invalido =
        QStringLiteral("Código de usuário inválido! Informe somente números, até 9 dígitos.");
    // Each row spoils one entry and keeps the other acceptable, so the message and the focus can
    // be put down to that entry.
    QTest::newRow("usuário vazio") << QString() << "x"
                                   << "Informe o Usuário!"
                                   << "edtUsuario";
    QTest::newRow("usuário só de brancos (colado)") << "   "
                                                    << "x"
                                                    << "Informe o Usuário!"
                                                    << "edtUsuario";
    QTest::newRow("senha vazia") << "1" << QString() << "Informe a Senha!"
                                 << "edtSenha";
    // Blanks alone count as no password, although a blank beside other characters is part of it,
    // as falhaSeguidaDeAcesso() shows.
    QTest::newRow("senha só de brancos") << "1"
                                         << "   "
                                         << "Informe a Senha!"
                                         << "edtSenha";
    QTest::newRow("código colado com letras") << "12a"
                                              << "x" << invalido << "edtUsuario";
    // "-5" would convert to an integer without trouble, so the check has to look at the digits and
    // not just at whether the conversion works.
    QTest::newRow("código colado negativo") << "-5"
                                            << "x" << invalido << "edtUsuario";
    QTest::newRow("código colado com espaço no meio") << "1 2"
                                                      << "x" << invalido << "edtUsuario";
}

void TstAutenticacao::entradasRecusadasAntesDoServidor() {
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    QFETCH(QString, texto);
    QFETCH(QString, foco);
    auto d = novo();
    d->edtUsuario->setText(usuario); // as pasting puts it, past the key filter
    d->edtSenha->setText(senha);
    // Puts the focus on the button first, so finding it on a box afterwards proves that the dialog
    // moved it.
    d->btnAcessar->setFocus();
    d->btnAcessar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, texto);
    // Asks the dialog for its own focus child, which is known even when the window is not the
    // active one.
    QVERIFY(d->focusWidget());
    QCOMPARE(d->focusWidget()->objectName(), foco);
    QVERIFY(d->isVisible());
    QVERIFY(!d->fLogado);
    QCOMPARE(fTentativas, 0); // no server was asked
    // A refused code stays as it was entered, for the user to correct.
    QCOMPARE(d->edtUsuario->text(), usuario);
}

// ------------------------------------------------------------------------------------------- login

void TstAutenticacao::acessoAceito() {
    auto d = novo();
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(fServidor.credenciais().senhaDemo);
    d->btnAcessar->click();
    // On failure the report carries the first message the dialog gave, which tells why the login
    // was refused.
    QVERIFY2(d->fLogado,
             qPrintable(Roteiro::mensagensMostradas().isEmpty() ? QString()
                                                                : Roteiro::mensagensMostradas()[0].texto));
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    // The login data, as one value, stay with the session that logged in.
    const TDadosLogin& login = fSessao->Login();
    QCOMPARE(login.cmc, 123456);
    QCOMPARE(login.idCadMob, 501);
    QCOMPARE(login.nmEmpresa, QStringLiteral("EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA"));
    QCOMPARE(login.cnpj, QStringLiteral("11222333000181"));
    QCOMPARE(login.idUsuario, 7001);
    QVERIFY(login.dtHoje.isValid());
    QCOMPARE(fTentativas, 1);
}

// While an attempt connects and asks the server: the busy cursor and a line in the dialog; both gone after it,
// whatever its outcome.
void TstAutenticacao::mostraQueEstaConectando() {
    auto d = novo();
    QVERIFY(d->lblConectando->isHidden());
    bool aviso = false, cursor = false;
    // The lambda notes what it sees in flags, as QVERIFY cannot return from a function with a
    // result. Both start false, so the checks after the click also fail if Entrar is not called.
    d->Entrar = [&](qint32, const QString&) -> TOuFalha<TDadosLogin> {
        aviso = d->lblConectando->isVisible() &&
                d->lblConectando->text() == QStringLiteral("Conectando ao servidor do município…");
        cursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        return TFalha::erro(QStringLiteral("SENHA INVÁLIDA"));
    };
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(QStringLiteral("x"));
    d->btnAcessar->click();
    QVERIFY(aviso);
    QVERIFY(cursor);
    QVERIFY(d->lblConectando->isHidden());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1); // the refusal, as before
    QVERIFY(d->isVisible());
}

void TstAutenticacao::falhaSeguidaDeAcesso() {
    auto d = novo();
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(QLatin1Char(' ') + fServidor.credenciais().senhaDemo); // the blank counts
    d->btnAcessar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, QStringLiteral("erro"));
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto,
             QStringLiteral("SENHA INCORRETA! VERIFIQUE O CÓDIGO DO USUÁRIO E A SENHA."));
    QCOMPARE(Roteiro::mensagensMostradas()[0].detalhe, QString());
    QVERIFY(d->isVisible());
    QVERIFY(!d->fLogado);
    QCOMPARE(d->edtSenha->text(), QLatin1Char(' ') + fServidor.credenciais().senhaDemo); // entries kept
    // A refused attempt leaves no login data in the session.
    QCOMPARE(fSessao->Login().cmc, 0);

    // Without this the refusal of the first attempt would still be listed when the second is
    // checked for having no message.
    Roteiro::limpar();
    d->edtSenha->setText(fServidor.credenciais().senhaDemo);
    d->btnAcessar->click();
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QVERIFY(d->fLogado);
    QCOMPARE(fSessao->Login().cmc, 123456);
    QCOMPARE(fTentativas, 2);
}

void TstAutenticacao::maiorCodigoChegaAoServidor() {
    auto d = novo();
    QTest::keyClicks(d->edtUsuario, QStringLiteral("999999999"));
    d->edtSenha->setText(QStringLiteral("x"));
    d->btnAcessar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    // This refusal is not one of the texts for bad input checked above: the code passed the
    // dialog's own checks as a number and was looked up.
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto,
             QStringLiteral("USUÁRIO NÃO CADASTRADO NO SISTEMA DA PREFEITURA!"));
}

void TstAutenticacao::municipioSemEntradaMostraTextoVazio() {
    auto d = novo(1616); // an empty slot of the directory
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(QStringLiteral("x"));
    d->btnAcessar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, QStringLiteral("erro"));
    // A failure without text is still reported, as one message of type "erro". QCOMPARE treats
    // null and empty strings as equal here.
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, QString());
    QVERIFY(d->isVisible());
}

// ------------------------------------------------------------------------------------------- closing

void TstAutenticacao::escCancelaEFechar() {
    auto d = novo();
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(fServidor.credenciais().senhaDemo);
    // Both entries would be accepted by the server, so an Esc that started a login would show up
    // in fLogado and in the counter.
    QTest::keyClick(d->edtSenha, Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    QVERIFY(!d->fLogado);
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(fTentativas, 0);

    // Replaces fSessao while the first dialog still exists; that one is closed and is not used
    // again.
    auto d2 = novo();
    d2->btnCancelar->click();
    QVERIFY(!d2->isVisible());
    QCOMPARE(d2->result(), int(QDialog::Rejected));
}

// While an attempt waits, the entries and Acessar are locked and Cancelar is not: Esc gives the attempt up (the
// login is told to stop), the dialog closes without a login and without a message.
void TstAutenticacao::cancelarDuranteATentativa() {
    auto d = novo();
    bool cancelada = false, travada = false;
    d->CancelarEntrada = [&] { cancelada = true; };
    d->Entrar = [&](qint32, const QString&) -> TOuFalha<TDadosLogin> {
        travada = !d->edtUsuario->isEnabled() && !d->edtSenha->isEnabled() && !d->btnAcessar->isEnabled() &&
                  d->btnCancelar->isEnabled();
        // The key is handled inside Entrar, so the dialog is cancelled while its own click handler
        // is still on the stack and has to cope with the callback returning afterwards.
        QTest::keyClick(d.get(), Qt::Key_Escape); // as the wait lets the user's keys through
        // The given-up attempt still ends as a failure with a text; the empty message list below
        // shows that the dialog keeps it to itself.
        return TFalha::erro(TSessaoEnvio::MensagemEntradaCancelada());
    };
    d->edtUsuario->setText(QStringLiteral("1"));
    d->edtSenha->setText(QStringLiteral("x"));
    d->btnAcessar->click();
    QVERIFY(travada);
    QVERIFY(cancelada);
    QVERIFY(!d->isVisible());
    QVERIFY(!d->fLogado);
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
}

void TstAutenticacao::caixaDeFecharDepoisDeFalha() {
    auto d = novo();
    d->edtUsuario->setText(QStringLiteral("2")); // blocked
    d->edtSenha->setText(fServidor.credenciais().senhaDemo);
    d->btnAcessar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    // Only the start is compared, so the rest of the refusal may change without breaking this
    // test.
    QVERIFY(Roteiro::mensagensMostradas()[0].texto.startsWith(QStringLiteral("USUÁRIO BLOQUEADO!")));
    // close() takes the path of the window's close box. A failed attempt must not leave the dialog
    // locked or marked as logged in.
    d->close();
    QVERIFY(!d->isVisible());
    QVERIFY(!d->fLogado);
}

// Makes a QApplication, which widgets need. The .moc include that follows is required because a
// class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TstAutenticacao)
#include "tst_autenticacao.moc"
