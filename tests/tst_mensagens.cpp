/*
 * Checks the program's message dialogs from the outside: which parts show in each mode, how they
 * size, focus, count down and answer, and how exceptions turn into messages. Some tests build a
 * TMensagemForm and prepare it with wp_SetErro before show; others call the Mensagem functions and
 * let Roteiro play the user. With Roteiro, a hook or a queued answer must be registered before the
 * call that opens the dialog, and the messages shown are read back afterwards through mostradas.
 * The tests run under a TAplicacao, whose protegido is itself tested as the place where exceptions
 * stop.
 */
#include "app/Aplicacao.h"
#include "components/CBitBtn.h"
#include "components/CImage.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/Falha.h"
#include "tests/SemRastreioDeVazamentos.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <stdexcept>

class TstMensagens : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before each test function and again for each data row, so the script is
    // active in all of them. Tests such as erroSemAbortSegue count the shown messages from zero
    // and rely on that fresh start.
    void init() { Roteiro::ativar(); }
    void partesVisiveisPorModo_data();
    void partesVisiveisPorModo();
    void detalhesAbremEFecham();
    void infoDetalheAbreComDetalhes();
    void contagemPressionaNaoNoSextoTique();
    void confirmaSemContagemEsperaUsuario();
    void botaoPadraoRecebeFoco();
    void mensagemRepetidaSuprimida();
    void informaAborta();
    void erroSemAbortSegue();
    void excecaoAvulsaMostraCaixaDeErro();
    void falhaDoNucleoViraMensagem();
    void escNaoFechaFecharResponderNao();
    void textoLongoAumentaJanela();
    void textoLongoPintaAJanelaInteira_data();
    void textoLongoPintaAJanelaInteira();
    void dialogosDoQtEmPortugues();
};

namespace {

// The field order matters twice: ler fills the struct by position, and partesVisiveisPorModo
// writes the flags in this order as a string of digits.
struct Visiveis {
    bool info, alerta, erro, pergunta, ok, sim, nao, detalhes;
};

// isVisibleTo(d) tells whether a part would show whenever d does, so the answer depends on the
// part's own state and not on the window's. For the four kinds, picture and caption must both be
// showing; one without the other reads as false.
Visiveis ler(TMensagemForm* d) {
    return {d->Informaimage->isVisibleTo(d) && d->InformaimageTexto->isVisibleTo(d),
            d->AlertaImage->isVisibleTo(d) && d->AlertaImageTexto->isVisibleTo(d),
            d->ErroImage->isVisibleTo(d) && d->ErroImageTexto->isVisibleTo(d),
            d->PerguntaImage->isVisibleTo(d) && d->PerguntaImageTexto->isVisibleTo(d),
            d->OKButton->isVisibleTo(d),
            d->ConfirmaButton->isVisibleTo(d),
            d->CancelaButton->isVisibleTo(d),
            d->DetalheButtonAbrir->isVisibleTo(d)};
}

} // namespace

void TstMensagens::partesVisiveisPorModo_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<QString>("detalhe");
    QTest::addColumn<QString>("visiveis"); // info alerta erro pergunta ok sim nao detalhes
    QTest::addColumn<int>("esquerdaDetalhes");
    // Digits 1 and 5 are set: the information picture with its caption, and OK. The other kinds,
    // Sim, Não and the details button must be hidden.
    QTest::newRow("informação") << int(teInformacao) << QString() << "10001000" << 346;
    QTest::newRow("alerta com detalhes") << int(teAlerta) << "d"
                                         << "01001001" << 346;
    QTest::newRow("erro") << int(teErro) << QString() << "00101000" << 346;
    // A question swaps OK for Sim and Não, so the digits are 0001 for the kind, then 0, 1, 1 and 1
    // for the details button. That button is expected at x 279 here, against 346 in the modes with
    // OK alone.
    QTest::newRow("pergunta com detalhes") << int(teConfirma) << "d"
                                           << "00010111" << 279;
    // In this mode the details start open, so the button on show is the closing one. The last
    // digit is still 1 because the test accepts either details button.
    QTest::newRow("informação com detalhes abertos") << int(teInfoDetalOpen) << "d"
                                                     << "10001001" << 346;
}

void TstMensagens::partesVisiveisPorModo() {
    QFETCH(int, modo);
    QFETCH(QString, detalhe);
    QFETCH(QString, visiveis);
    QFETCH(int, esquerdaDetalhes);
    TMensagemForm d;
    // The spaces in front and the line break at the end are there on purpose: TipoLabel is
    // expected to hold the text without them.
    d.wp_SetErro(QStringLiteral("  Texto da mensagem\r\n"), detalhe, TTipoErro(modo));
    d.show();
    const Visiveis v = ler(&d);
    const QString lido = QString::number(v.info) + QString::number(v.alerta) + QString::number(v.erro) +
                         QString::number(v.pergunta) + QString::number(v.ok) + QString::number(v.sim) +
                         QString::number(v.nao) +
                         QString::number(v.detalhes || d.DetalheButtonFechar->isVisibleTo(&d));
    QCOMPARE(lido, visiveis);
    QCOMPARE(d.TipoLabel->text(), QStringLiteral("Texto da mensagem"));
    // Both details buttons must share one position, and this is checked even in rows where neither
    // is showing.
    QCOMPARE(d.DetalheButtonAbrir->x(), esquerdaDetalhes);
    QCOMPARE(d.DetalheButtonFechar->x(), esquerdaDetalhes);
    QCOMPARE(d.width(), 506);
    QCOMPARE(d.windowTitle(), QStringLiteral("Mensagem do sistema"));
}

void TstMensagens::detalhesAbremEFecham() {
    TMensagemForm d;
    d.wp_SetErro(QStringLiteral("Erro"), QStringLiteral("detalhe do erro"), teErro);
    d.show();
    // The closed window is 238 high and the open one 488, so the details add 250. Closing them
    // must give back exactly 238.
    QCOMPARE(d.height(), 238);
    QVERIFY(!d.DetalhesMemo->isVisible());
    d.DetalheButtonAbrir->click();
    QCOMPARE(d.height(), 488);
    QVERIFY(d.DetalhesMemo->isVisible());
    QVERIFY(!d.DetalheButtonAbrir->isVisible());
    QVERIFY(d.DetalheButtonFechar->isVisible());
    QVERIFY(d.DetalhesMemo->toPlainText().contains(QStringLiteral("detalhe do erro")));
    d.DetalheButtonFechar->click();
    QCOMPARE(d.height(), 238);
    QVERIFY(d.DetalheButtonAbrir->isVisible());
}

void TstMensagens::infoDetalheAbreComDetalhes() {
    int alturaCom = 0, alturaSem = 0;
    // The height is taken inside the hook, while the dialog is open, and the click on OK is what
    // lets InformaDetalhe return. The unchecked cast holds only because the dialog opened here is
    // a TMensagemForm.
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        alturaCom = d->height();
        static_cast<TMensagemForm*>(d)->OKButton->click();
    });
    Mensagem::InformaDetalhe(QStringLiteral("Com detalhes"), QStringLiteral("linha"));
    // The first hook must not run for this second dialog, or it would overwrite alturaCom with 238
    // and the check for 488 would fail.
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        alturaSem = d->height();
        // A failed QVERIFY in a hook returns from the lambda only, not from the test function.
        QVERIFY(!static_cast<TMensagemForm*>(d)->DetalheButtonAbrir->isVisible());
        static_cast<TMensagemForm*>(d)->OKButton->click();
    });
    Mensagem::InformaDetalhe(QStringLiteral("Sem detalhes"), QString());
    QCOMPARE(alturaCom, 488);
    QCOMPARE(alturaSem, 238);
}

void TstMensagens::contagemPressionaNaoNoSextoTique() {
    TMensagemForm::DefinirIntervaloTimer(20);
    QStringList legendas;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        auto* m = static_cast<TMensagemForm*>(d);
        // Qt calls slots in the order they were connected, so this listener, added once the dialog
        // is open, reads the caption after handlers connected earlier have run. That is why the
        // first caption recorded is already 1 and not the plain one.
        QObject::connect(m->TimerButton, &QTimer::timeout, m,
                         [m, &legendas] { legendas << m->CancelaButton->text(); });
    });
    QElapsedTimer relogio;
    relogio.start();
    // The default button is Sim while the countdown is on Não, so a false result shows that the
    // countdown answered. With a limit of 5 the captions run from 1 to 6, and at 20 ms a tick the
    // answer comes after about 120 ms.
    const bool resposta = Mensagem::Confirma(QStringLiteral("Continuar?"), ttbNao, 5, tbdSim, QString());
    // The interval is set on the class and outlives this dialog. It is put back before the checks
    // because a failing check leaves the function at once.
    TMensagemForm::DefinirIntervaloTimer(1000);
    QVERIFY(!resposta);
    QCOMPARE(legendas.size(), 6);
    QCOMPARE(legendas.first(), QStringLiteral("&n  1"));
    QCOMPARE(legendas.last(), QStringLiteral("&n  6"));
}

void TstMensagens::confirmaSemContagemEsperaUsuario() {
    TMensagemForm::DefinirIntervaloTimer(10);
    Roteiro::aoAbrirDialogo([](QDialog* d) {
        auto* m = static_cast<TMensagemForm*>(d);
        QVERIFY(!m->TimerButton->isActive());
        // At 10 ms a tick and a limit of 1, a countdown running by mistake would answer well
        // before 150 ms. Passing m as context cancels the click if the dialog is destroyed first.
        QTimer::singleShot(150, m, [m] { m->ConfirmaButton->click(); }); // the user, later
    });
    QVERIFY(Mensagem::Confirma(QStringLiteral("Sim?"), ttbNone, 1, tbdNao, QString()));
    TMensagemForm::DefinirIntervaloTimer(1000);
}

void TstMensagens::botaoPadraoRecebeFoco() {
    for (TButtonDefault padrao : {tbdSim, tbdNao}) {
        Roteiro::aoAbrirDialogo([padrao](QDialog* d) {
            auto* m = static_cast<TMensagemForm*>(d);
            QWidget* esperado = padrao == tbdSim ? m->ConfirmaButton : m->CancelaButton;
            QCOMPARE(d->focusWidget(), esperado);
            QTest::keyClick(esperado, Qt::Key_Return); // Enter presses the default button
        });
        // The result is true for Sim and false for Não, so pressing Enter on the focused button
        // must return true only in the tbdSim round.
        QCOMPARE(Mensagem::ConfirmaNao(QStringLiteral("Pergunta"), ttbNone, 5, padrao), padrao == tbdSim);
    }
}

void TstMensagens::mensagemRepetidaSuprimida() {
    int dentro = 0;
    // The second Alerta opens its dialog while this hook is still running. The hook must not be
    // called for that one too, which the count of 1 in dentro confirms.
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        Mensagem::Alerta(QStringLiteral("Mesmo texto"));  // returns at once, shows nothing
        Mensagem::Alerta(QStringLiteral("Mesmo texto ")); // not the same text: shown (and closed unanswered)
        ++dentro;
        static_cast<TMensagemForm*>(d)->OKButton->click();
    });
    Mensagem::Alerta(QStringLiteral("Mesmo texto"));
    QCOMPARE(dentro, 1);
    const auto mostradas = Roteiro::mostradas();
    QCOMPARE(mostradas.size(), 3); // the first, the different one, and the unanswered-dialog note
    QCOMPARE(mostradas[0].texto, QStringLiteral("Mesmo texto"));
    QCOMPARE(mostradas[1].texto, QStringLiteral("Mesmo texto "));
    // The global pointer must be null again once the outer and the nested dialog are both gone.
    QVERIFY(MensagemForm == nullptr);
}

void TstMensagens::informaAborta() {
    QWidget janela;
    auto* visivel = new QLineEdit(&janela);
    auto* desabilitado = new QLineEdit(&janela);
    auto* outro = new QLineEdit(&janela);
    desabilitado->setEnabled(false);
    janela.show();
    // The window is made active first, so that the focus changes below happen as they would for a
    // user.
    QApplication::setActiveWindow(&janela);
    QVERIFY(QTest::qWaitForWindowActive(&janela));

    // Condition false: nothing at all.
    Mensagem::InformaAborta(false, QStringLiteral("Nada"), visivel, true);
    QVERIFY(Roteiro::mostradas().isEmpty());

    // Each case gives the arguments of InformaAborta and the state expected after it: who has the
    // focus, whether the control is enabled and how many dialogs were shown.
    struct Caso {
        const char* nome;
        QString texto;
        QLineEdit* foco;
        bool habilita;
        QWidget* focoEsperado;
        bool habilitadoDepois;
        int dialogos;
    };
    const Caso casos[] = {
        {"texto vazio: sem diálogo, foco movido", QString(), visivel, false, visivel, true, 0},
        {"desabilitado sem habilitar: foco fica", QStringLiteral("A"), desabilitado, false, outro, false, 1},
        {"desabilitado com habilitar: habilita e foca", QStringLiteral("B"), desabilitado, true, desabilitado,
         true, 1},
    };
    for (const Caso& c : casos) {
        // Clears what the previous case recorded, so that the number of messages shown can be
        // compared with this case's own dialogos.
        Roteiro::limpar();
        // Starts each case with the focus on a third control, so a focus that stays and one that
        // moves can be told apart.
        outro->setFocus();
        // The case with habilita leaves this control enabled; disabling it again keeps the cases
        // independent of their order.
        if (c.foco == desabilitado) desabilitado->setEnabled(false);
        for (int i = 0; i < c.dialogos; ++i)
            Roteiro::responder(Roteiro::Resposta::Ok);
        bool abortou = false;
        try {
            Mensagem::InformaAborta(true, c.texto, c.foco, c.habilita);
        } catch (const EAbortSilencioso&) {
            abortou = true;
        }
        QVERIFY2(abortou, c.nome);
        QCOMPARE(Roteiro::mostradas().size(), c.dialogos);
        if (c.dialogos) QCOMPARE(Roteiro::mostradas().first().tipo, QStringLiteral("alerta"));
        QCOMPARE(janela.focusWidget(), c.focoEsperado);
        QCOMPARE(c.foco->isEnabled(), c.habilitadoDepois);
    }

    // A hidden focus control is never focused.
    auto* oculto = new QLineEdit(&janela);
    oculto->hide();
    outro->setFocus();
    // The text is empty, so no dialog opens and no answer has to be queued, yet the abort is still
    // thrown.
    QVERIFY_THROWS_EXCEPTION(EAbortSilencioso, Mensagem::InformaAborta(true, QString(), oculto, true));
    QCOMPARE(janela.focusWidget(), outro);
}

void TstMensagens::erroSemAbortSegue() {
    Roteiro::responder(Roteiro::Resposta::Ok);
    Mensagem::Erro(QStringLiteral("Erro informado"), QString(), false);
    QCOMPARE(Roteiro::mostradas().size(), 1);
    QCOMPARE(Roteiro::mostradas().first().tipo, QStringLiteral("erro"));
    // Each answer serves one dialog, so the second Erro needs its own. The last argument decides
    // whether the call returns or throws once the dialog is closed.
    Roteiro::responder(Roteiro::Resposta::Ok);
    QVERIFY_THROWS_EXCEPTION(EAbortSilencioso, Mensagem::Erro(QStringLiteral("Com abort"), QString(), true));
}

void TstMensagens::excecaoAvulsaMostraCaixaDeErro() {
    bool depois = false;
    // Three outcomes of protegido: an ordinary exception becomes a box with its what() text,
    // EAbortSilencioso ends quietly without a message, and a normal call simply runs. The third
    // one running also shows that neither exception got out.
    TAplicacao::protegido([] { throw std::runtime_error("falha inesperada"); });
    TAplicacao::protegido([] { throw EAbortSilencioso(); });
    TAplicacao::protegido([&] { depois = true; });
    QVERIFY(depois);
    const auto mostradas = Roteiro::mostradas();
    QCOMPARE(mostradas.size(), 1);
    QCOMPARE(mostradas[0].tipo, QStringLiteral("erro-padrao"));
    QCOMPARE(mostradas[0].texto, QStringLiteral("falha inesperada"));

    // The same through event dispatch: a button whose handler throws. The exception unwinds through the
    // toolkit's frames, which lose the event's data and a reference to the button on the way.
    TSemRastreioDeVazamentos semRastreio;
    TCBitBtn botao;
    QObject::connect(&botao, &QAbstractButton::clicked, &botao,
                     [] { throw std::runtime_error("no clique"); });
    botao.show();
    QTest::mouseClick(&botao, Qt::LeftButton);
    // One box from the direct call plus this one makes 2.
    QCOMPARE(Roteiro::mostradas().size(), 2);
    QCOMPARE(Roteiro::mostradas()[1].texto, QStringLiteral("no clique"));
}

void TstMensagens::falhaDoNucleoViraMensagem() {
    // Two dialogs follow, so two answers are queued. EFalha carries its own kind and detail, which
    // must reach the dialog, unlike the plain exception that appears as erro-padrao.
    Roteiro::responder(Roteiro::Resposta::Ok);
    Roteiro::responder(Roteiro::Resposta::Ok);
    TAplicacao::protegido([] { throw EFalha::alerta(QStringLiteral("Arquivo não Encontrado!")); });
    TAplicacao::protegido(
        [] { throw EFalha::erro(QStringLiteral("Erro grave"), QStringLiteral("detalhe")); });
    const auto m = Roteiro::mostradas();
    QCOMPARE(m.size(), 2);
    QCOMPARE(m[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(m[0].texto, QStringLiteral("Arquivo não Encontrado!"));
    QCOMPARE(m[1].tipo, QStringLiteral("erro"));
    QCOMPARE(m[1].detalhe, QStringLiteral("detalhe"));
}

void TstMensagens::escNaoFechaFecharResponderNao() {
    Roteiro::aoAbrirDialogo([](QDialog* d) {
        QTest::keyClick(d, Qt::Key_Escape); // no cancel key
        QVERIFY(d->isVisible());
        d->close(); // as Alt+F4
    });
    // The default is Sim, so a false result shows that closing the window counts as Não and does
    // not press the default button.
    QVERIFY(!Mensagem::Confirma(QStringLiteral("Fechar?"), ttbNone, 5, tbdSim, QString()));
}

void TstMensagens::textoLongoAumentaJanela() {
    TMensagemForm d;
    // The phrase has 17 characters and is repeated 60 times, which gives 1020 characters, far more
    // than the 238 high window holds. The window must grow, and the label must still end above
    // Panel1.
    d.wp_SetErro(QStringLiteral("Posição 198 até a posição 2197 é obrigatório!\r\rEncontrado: \"") +
                     QString(QStringLiteral("serviço prestado ")).repeated(60) +
                     QStringLiteral("\" na Linha 1"),
                 QString(), teAlerta);
    d.show();
    QVERIFY(d.height() > 238);
    QVERIFY(d.TipoLabel->geometry().bottom() < d.Panel1->y());
}

// The window has see-through corners, so whatever no part paints shows the desktop: a header made taller by a
// long text must still be painted from side to side, with or without the details open.
void TstMensagens::textoLongoPintaAJanelaInteira_data() {
    QTest::addColumn<int>("modo");
    QTest::addColumn<QString>("detalhe");
    QTest::newRow("detalhes fechados") << int(teAlerta) << QString();
    QTest::newRow("detalhes abertos") << int(teInfoDetalOpen) << QStringLiteral("detalhe");
}

void TstMensagens::textoLongoPintaAJanelaInteira() {
    QFETCH(int, modo);
    QFETCH(QString, detalhe);
    TMensagemForm d;
    d.wp_SetErro(QString(QStringLiteral("Uma mensagem longa que ocupa muitas linhas. ")).repeated(40), detalhe,
                 TTipoErro(modo));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Makes sure the header really outgrew its picture; otherwise the scan from row 180 would not
    // test the stretched part.
    QVERIFY(d.Panel2->height() > 180);
    // grab renders the widget itself, not the screen, so unpainted spots keep their transparency
    // and show up in the alpha value. Image and widget coordinates agree at a device pixel ratio
    // of 1.
    const QImage imagem = d.grab().toImage();
    // From the bottom of the header picture to the footer, every pixel is opaque.
    for (int y = 180; y < d.Panel1->y(); ++y)
        for (int x = 0; x < imagem.width(); ++x)
            if (qAlpha(imagem.pixel(x, y)) != 255)
                QFAIL(qPrintable(QStringLiteral("unpainted pixel at (%1, %2)").arg(x).arg(y)));
    // The body keeps the picture's side lines.
    QCOMPARE(QColor(imagem.pixel(0, d.Panel2->height() - 1)), QColor(0x34, 0x49, 0x5F));
    // Column 250 lies near the middle of the 506 wide window, so the last row of the header must
    // be white between the side lines.
    QCOMPARE(QColor(imagem.pixel(250, d.Panel2->height() - 1)), QColor(Qt::white));
}

// Qt's own dialogs (stock buttons, the standard error box, the file picker) speak the program's language.
void TstMensagens::dialogosDoQtEmPortugues() {
    QVERIFY(TAplicacao::carregarTraducoes()); // loaded at start by aplicarAparencia; a second call is harmless
    // Stock buttons take their text when they are created, so the translations have to be loaded
    // before this box is built.
    QDialogButtonBox caixa(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QCOMPARE(caixa.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
    QCOMPARE(caixa.button(QDialogButtonBox::Open)->text(), QStringLiteral("Abrir"));
    QFileDialog seletor(nullptr, QString(), QString(), QStringLiteral("Arquivo TXT (*.txt)"));
    // A native file picker has no Qt widgets inside; with this option Qt builds its own, and
    // findChild can reach the button box.
    seletor.setOption(QFileDialog::DontUseNativeDialog);
    const auto* botoes = seletor.findChild<QDialogButtonBox*>();
    QVERIFY(botoes);
    QCOMPARE(botoes->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
}

// Written out instead of using QTEST_MAIN, because the application object must be a TAplicacao and
// its appearance must be applied before the first widget is created.
int main(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    TAplicacao::aplicarAparencia();
    TstMensagens t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_mensagens.moc"
