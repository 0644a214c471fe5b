/*
 * Builds a borderless message dialog with the controls of every mode, then shows or hides them to
 * suit the message. A caller creates the form, gives it text and mode through wp_SetErro, may then
 * choose the default button and a countdown, and runs it modally. ajustarAltura lays out the
 * window and runs again after a change of text or details and on show. The Sim, Não and OK clicks
 * all end in close(), so the answer travels in fConfirma and not in the dialog's result code.
 */
#include "messages/Mensagens.h"

#include "components/CBitBtn.h"
#include "components/CImage.h"
#include "components/Imagens.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTimer>

TMensagemForm* MensagemForm = nullptr;

namespace {

// Shared by all dialogs of the process; a change counts for countdowns started after it.
int intervaloTimer = 1000;

constexpr int kLargura = 506;
constexpr int kAlturaTopo = 180;
constexpr int kAlturaRodape = 58;
constexpr int kTopoTexto = 111;
constexpr int kLarguraTexto = 345;
constexpr int kAlturaMinimaTexto = 56;

// The picture ignores the mouse, so a press on it goes on to the panel and the dialog, where
// mousePressEvent starts dragging the window.
TCImage* imagem(QWidget* pai, const QString& nome, const QRect& lugar) {
    auto* img = new TCImage(pai);
    img->setGeometry(lugar);
    img->setPixmap(Imagens::svg(nome, lugar.size()));
    img->setAttribute(Qt::WA_TransparentForMouseEvents);
    return img;
}

// Buttons start hidden, and wp_SetErro shows those its mode needs.
TCBitBtn* botao(QWidget* pai, const QString& recurso, int estados, const QRect& lugar,
                const QString& legenda) {
    TCBitBtn* b = TCBitBtn::Criar(pai, recurso, estados, lugar);
    b->setText(legenda);
    b->SetAceleradorOculto(true);
    b->hide();
    return b;
}

QFrame* faixa(QWidget* pai, const QColor& cor) {
    auto* f = new QFrame(pai);
    f->setAutoFillBackground(true);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Window, cor);
    f->setPalette(pal);
    return f;
}

// The text without leading and trailing blanks and control characters.
QString aparado(const QString& texto) {
    // Everything up to U+0020 counts as blank, tabs and line ends included, while a no-break space
    // is kept. The second loop stops at ini, so a text of blanks alone gives an empty string.
    qsizetype ini = 0, fim = texto.size();
    while (ini < fim && texto[ini].unicode() <= ' ')
        ++ini;
    while (fim > ini && texto[fim - 1].unicode() <= ' ')
        --fim;
    return texto.mid(ini, fim - ini);
}

// A carriage return starts a new line.
QString comQuebras(QString texto) {
    // The pair goes first: if lone returns were replaced before it, "a\r\nb" would get two line
    // breaks instead of one.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return texto;
}

// The text as the label shows it within pLargura: a word wider than the label (a file's path) may break after
// its separators, where a zero-width space is put; other words are left whole.
QString quebrarPalavrasLongas(const QString& texto, const QFontMetrics& medida, int pLargura) {
    static const QRegularExpression palavra(QStringLiteral("[^\\s]+"));
    QString r;
    qsizetype desde = 0;
    for (QRegularExpressionMatchIterator it = palavra.globalMatch(texto); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The blanks between words are copied unchanged, so line breaks and double spaces survive.
        r += QStringView(texto).mid(desde, m.capturedStart() - desde);
        QString p = m.captured();
        // Walks from the end so that an insertion does not shift the positions still to be
        // visited. In "a/b" the zero-width space lands between the slash and the b; a separator
        // that ends the word gets none.
        if (medida.horizontalAdvance(p) > pLargura)
            for (qsizetype i = p.size() - 1; i > 0; --i)
                if (p[i - 1] == u'/' || p[i - 1] == u'\\' || p[i - 1] == u'-' || p[i - 1] == u'_' ||
                    p[i - 1] == u'.')
                    p.insert(i, QChar(0x200B));
        r += p;
        desde = m.capturedEnd();
    }
    r += QStringView(texto).mid(desde);
    return r;
}

} // namespace

// Children created later lie above earlier ones, so in Panel2 the header picture comes first and
// the icons, titles and text follow it.
TMensagemForm::TMensagemForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("MensagemForm"));
    setWindowTitle(QStringLiteral("Mensagem do sistema"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Lets the desktop show through where the pictures are transparent. ajustarAltura keeps Panel2
    // from filling its background for the same reason.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 0, kLargura, kAlturaTopo);
    Image1 = imagem(Panel2, QStringLiteral("mensagem_topo.svg"), QRect(0, 0, kLargura, kAlturaTopo));
    fCorpoTopo = faixa(Panel2, Qt::white);
    // The two side lines are made far taller than needed: fCorpoTopo clips them, so its height can
    // change without touching them.
    for (const int x : {0, kLargura - 1})
        faixa(fCorpoTopo, QColor(0x34, 0x49, 0x5F))->setGeometry(x, 0, 1, 100000);
    fCorpoTopo->hide();

    // The four icons share one place and the four titles another, so only one of each may be
    // visible at a time.
    const QRect lugarIcone(24, 82, 65, 65);
    const QRect lugarTitulo(103, 82, 200, 30);
    Informaimage = imagem(Panel2, QStringLiteral("icone_informacao.svg"), lugarIcone);
    AlertaImage = imagem(Panel2, QStringLiteral("icone_alerta.svg"), lugarIcone);
    ErroImage = imagem(Panel2, QStringLiteral("icone_erro.svg"), lugarIcone);
    PerguntaImage = imagem(Panel2, QStringLiteral("icone_pergunta.svg"), lugarIcone);
    InformaimageTexto = imagem(Panel2, QStringLiteral("titulo_mensagem.svg"), lugarTitulo);
    AlertaImageTexto = imagem(Panel2, QStringLiteral("titulo_atencao.svg"), lugarTitulo);
    ErroImageTexto = imagem(Panel2, QStringLiteral("titulo_aviso.svg"), lugarTitulo);
    PerguntaImageTexto = imagem(Panel2, QStringLiteral("titulo_continuar.svg"), lugarTitulo);
    for (auto* img : {Informaimage, AlertaImage, ErroImage, PerguntaImage, InformaimageTexto,
                      AlertaImageTexto, ErroImageTexto, PerguntaImageTexto})
        img->hide();

    TipoLabel = new QLabel(QStringLiteral("Informação"), Panel2);
    TipoLabel->setObjectName(QStringLiteral("TipoLabel"));
    TipoLabel->setWordWrap(true);
    TipoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TipoLabel->setTextFormat(Qt::PlainText);
    TipoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TipoLabel->setAttribute(Qt::WA_TranslucentBackground);
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPixelSize(11);
    TipoLabel->setFont(fonte);
    TipoLabel->setStyleSheet(QStringLiteral("color: #6A6C6F; background: transparent;"));
    TipoLabel->setGeometry(103, kTopoTexto, kLarguraTexto, kAlturaMinimaTexto);

    Panel3 = faixa(this, QColor(0x34, 0x49, 0x5F));
    Panel4 = faixa(this, QColor(0xED, 0xEE, 0xEF));
    Panel5 = faixa(this, QColor(0x34, 0x49, 0x5F));
    DetalhesMemo = new QPlainTextEdit(this);
    DetalhesMemo->setObjectName(QStringLiteral("DetalhesMemo"));
    DetalhesMemo->setReadOnly(true);
    DetalhesMemo->setFrameShape(QFrame::NoFrame);
    DetalhesMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(12);
    DetalhesMemo->setFont(mono);
    DetalhesMemo->setStyleSheet(QStringLiteral("QPlainTextEdit { color: #284B86; background: #EDEEEF; }"));
    DetalhesMemo->hide();
    for (QWidget* w :
         {static_cast<QWidget*>(Panel3), static_cast<QWidget*>(Panel4), static_cast<QWidget*>(Panel5)})
        w->hide();

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Image2 = imagem(Panel1, QStringLiteral("mensagem_rodape.svg"), QRect(0, 0, kLargura, kAlturaRodape));
    DetalheButtonAbrir =
        botao(Panel1, QStringLiteral("botao_detalhes_abrir.svg"), 2, QRect(279, 14, 91, 34), QString());
    DetalheButtonFechar =
        botao(Panel1, QStringLiteral("botao_detalhes_fechar.svg"), 2, QRect(279, 14, 91, 34), QString());
    // The & makes Alt+S and Alt+N press these buttons. The countdown adds its number after this
    // text, which keeps the shortcut.
    ConfirmaButton =
        botao(Panel1, QStringLiteral("botao_sim.svg"), 3, QRect(373, 14, 54, 34), QStringLiteral("&s"));
    CancelaButton =
        botao(Panel1, QStringLiteral("botao_nao.svg"), 3, QRect(431, 14, 54, 34), QStringLiteral("&n"));
    OKButton = botao(Panel1, QStringLiteral("botao_ok.svg"), 3, QRect(440, 14, 45, 34), QString());
    DetalheButtonAbrir->setObjectName(QStringLiteral("DetalheButtonAbrir"));
    DetalheButtonFechar->setObjectName(QStringLiteral("DetalheButtonFechar"));
    ConfirmaButton->setObjectName(QStringLiteral("ConfirmaButton"));
    CancelaButton->setObjectName(QStringLiteral("CancelaButton"));
    OKButton->setObjectName(QStringLiteral("OKButton"));
    DetalheButtonAbrir->setAccessibleName(QStringLiteral("Mostrar detalhes"));
    DetalheButtonFechar->setAccessibleName(QStringLiteral("Ocultar detalhes"));
    ConfirmaButton->setAccessibleName(QStringLiteral("Sim"));
    CancelaButton->setAccessibleName(QStringLiteral("Não"));
    OKButton->setAccessibleName(QStringLiteral("OK"));
    ConfirmaButton->setToolTip(QStringLiteral("Sim (Alt+S)"));
    CancelaButton->setToolTip(QStringLiteral("Não (Alt+N)"));

    connect(DetalheButtonAbrir, &QAbstractButton::clicked, this, &TMensagemForm::DetalheButtonAbrirClick);
    connect(DetalheButtonFechar, &QAbstractButton::clicked, this, &TMensagemForm::DetalheButtonAbrirClick);
    connect(ConfirmaButton, &QAbstractButton::clicked, this, &TMensagemForm::ConfirmaButtonClick);
    connect(CancelaButton, &QAbstractButton::clicked, this, &TMensagemForm::CancelaButtonClick);
    connect(OKButton, &QAbstractButton::clicked, this, &TMensagemForm::OKButtonClick);

    TimerButton = new QTimer(this);
    TimerButton->setInterval(intervaloTimer);
    connect(TimerButton, &QTimer::timeout, this, &TMensagemForm::TimerButtonTimer);

    ajustarAltura();
}

TMensagemForm::~TMensagemForm() {
    // Another dialog may have been opened over this one, so the global is cleared only while it
    // points here.
    if (MensagemForm == this) MensagemForm = nullptr;
}

void TMensagemForm::DefinirIntervaloTimer(int ms) {
    intervaloTimer = ms;
}

// Returns how many pixels the text needs beyond the 65 the header offers (180 - 111 - 4): a text
// 100 px high gives 35, a short one 0.
int TMensagemForm::excessoTexto() const {
    // What the label itself needs at its width, breaking lines where it does (between words).
    const int necessario = TipoLabel->heightForWidth(kLarguraTexto);
    const int disponivel = kAlturaTopo - kTopoTexto - 4;
    return qMax(0, necessario - disponivel);
}

// Heights of 238 px (details folded) or 488 px (unfolded). A text too long for the header makes the window
// taller by what it needs, so no part of a message is ever hidden.
void TMensagemForm::ajustarAltura() {
    const int excesso = excessoTexto();
    // isHidden tells whether the memo itself was hidden. isVisible would be false for every child
    // until the dialog is on screen, and this method already runs before that.
    const bool detalhes = !DetalhesMemo->isHidden();
    const int altura = (detalhes ? kAlturaDetalhes : kAltura) + excesso;
    const int topo = kAlturaTopo + excesso;
    Panel2->setGeometry(0, 0, kLargura, topo);
    TipoLabel->setGeometry(103, kTopoTexto, kLarguraTexto, qMax(kAlturaMinimaTexto, topo - kTopoTexto - 4));
    Panel2->setAutoFillBackground(false);
    fCorpoTopo->setGeometry(0, kAlturaTopo, kLargura, excesso);
    fCorpoTopo->setVisible(excesso > 0);
    // With 35 px of excess the header is 215 px high. Folded, 273 - 215 - 58 leaves 0 for the
    // middle and its panels are hidden; unfolded, 523 - 215 - 58 leaves 250 for the details.
    const int alturaMeio = altura - topo - kAlturaRodape;
    Panel3->setGeometry(0, topo, 1, alturaMeio);
    Panel4->setGeometry(1, topo, 10, alturaMeio);
    DetalhesMemo->setGeometry(11, topo, kLargura - 12, alturaMeio);
    Panel5->setGeometry(kLargura - 1, topo, 1, alturaMeio);
    const bool meio = alturaMeio > 0 && !DetalhesMemo->isHidden();
    Panel3->setVisible(meio);
    Panel4->setVisible(meio);
    Panel5->setVisible(meio);
    Panel1->setGeometry(0, altura - kAlturaRodape, kLargura, kAlturaRodape);
    setFixedSize(kLargura, altura);
    update();
}

// Fills a newly created dialog. The text has to be in the label before ajustarAltura measures it,
// and the details are appended to a memo that starts out empty.
void TMensagemForm::wp_SetErro(const QString& asErro, const QString& asDetalheErro, TTipoErro ateErro) {
    FErro = ateErro;
    const QString caption = aparado(asErro);
    // The trimmed text is kept apart from what the label shows, which may hold zero-width spaces
    // and changed line ends. Mensagem compares this property to recognise a message already on
    // screen.
    TipoLabel->setProperty("caption", caption);
    TipoLabel->setText(quebrarPalavrasLongas(comQuebras(caption), TipoLabel->fontMetrics(), kLarguraTexto));

    Informaimage->setVisible(ateErro == teInformacao || ateErro == teInfoDetalOpen);
    InformaimageTexto->setVisible(ateErro == teInformacao || ateErro == teInfoDetalOpen);
    AlertaImage->setVisible(ateErro == teAlerta);
    AlertaImageTexto->setVisible(ateErro == teAlerta);
    ErroImage->setVisible(ateErro == teErro);
    ErroImageTexto->setVisible(ateErro == teErro);
    PerguntaImage->setVisible(ateErro == teConfirma);
    PerguntaImageTexto->setVisible(ateErro == teConfirma);
    OKButton->setVisible(ateErro != teConfirma);
    ConfirmaButton->setVisible(ateErro == teConfirma);
    CancelaButton->setVisible(ateErro == teConfirma);

    DetalhesMemo->hide();
    DetalheButtonFechar->hide();
    DetalheButtonAbrir->setVisible(!asDetalheErro.isEmpty());
    DetalhesMemo->appendPlainText(asDetalheErro);

    // Puts the 91 px details button just left of the first answer button: 279 + 91 = 370, before
    // Sim at 373, or 346 + 91 = 437, before OK at 440.
    const int esquerda = ateErro == teConfirma ? 279 : 346;
    DetalheButtonAbrir->move(esquerda, 14);
    DetalheButtonFechar->move(esquerda, 14);

    ajustarAltura();
    // The handler toggles, and the memo was hidden above, so this call unfolds it. Without detail
    // text there is nothing to unfold.
    if (ateErro == teInfoDetalOpen && !asDetalheErro.isEmpty()) DetalheButtonAbrirClick();
    // In a question the focus is left to DefinirBotaoPadrao.
    if (ateErro != teConfirma) OKButton->setFocus();
}

void TMensagemForm::DefinirBotaoPadrao(TButtonDefault pButtonDefault) {
    TCBitBtn* primeiro = pButtonDefault == tbdSim ? ConfirmaButton : CancelaButton;
    TCBitBtn* segundo = pButtonDefault == tbdSim ? CancelaButton : ConfirmaButton;
    // The other button comes next in the tab order, so one Tab moves from the default answer to
    // the alternative.
    setTabOrder(primeiro, segundo);
    primeiro->setFocus();
}

// Starts the countdown that TimerButtonTimer carries on; ttbNone returns before anything is set.
// The first tick comes one interval after the start, so a pTime of 5 at 1000 ms presses the button
// after about six seconds.
void TMensagemForm::SetTimerButton(TTimerButton pButton, int pTime) {
    TCBitBtn* b = nullptr;
    switch (pButton) {
    case ttbSim:
        b = ConfirmaButton;
        break;
    case ttbNao:
        b = CancelaButton;
        break;
    case ttbOk:
        b = OKButton;
        break;
    case ttbNone:
        return;
    }
    fSegundos = pTime;
    fButtonTimer = b;
    TimerButton->setInterval(intervaloTimer);
    TimerButton->start();
}

void TMensagemForm::DetalheButtonAbrirClick() {
    if (DetalhesMemo->isHidden()) {
        DetalhesMemo->show();
        DetalheButtonAbrir->hide();
        DetalheButtonFechar->show();
    } else {
        DetalhesMemo->hide();
        DetalheButtonAbrir->show();
        DetalheButtonFechar->hide();
    }
    ajustarAltura();
}

void TMensagemForm::ConfirmaButtonClick() {
    // The only place that makes the answer true. It is stored before close(), which ends the modal
    // loop with the rejected result for Sim as well.
    fConfirma = true;
    close();
}

void TMensagemForm::CancelaButtonClick() {
    fConfirma = false;
    close();
}

void TMensagemForm::OKButtonClick() {
    close();
}

// The count goes up: with 5 ticks the button shows 1 to 6 and is pressed on the sixth.
void TMensagemForm::TimerButtonTimer() {
    if (!fButtonTimer) return;
    // Saved on the first tick so that each count is added to the original caption; adding to the
    // current text would pile the numbers up.
    if (fSegCorrente == 0) fCaptionButton = fButtonTimer->text();
    ++fSegCorrente;
    fButtonTimer->setText(fCaptionButton + QStringLiteral("  ") + QString::number(fSegCorrente));
    fButtonTimer->repaint();
    QCoreApplication::processEvents();
    if (fSegCorrente > fSegundos) {
        // Stopped before the click so that no later tick presses the button again.
        TimerButton->stop();
        fButtonTimer->click();
    }
}

void TMensagemForm::keyPressEvent(QKeyEvent* evento) {
    // QDialog would close itself on Escape; taking the key here leaves the choice to the buttons.
    if (evento->key() == Qt::Key_Escape) {
        evento->accept(); // there is no cancel key
        return;
    }
    QDialog::keyPressEvent(evento);
}

void TMensagemForm::mousePressEvent(QMouseEvent* evento) {
    if (evento->button() == Qt::LeftButton && evento->position().y() < Panel2->height()) {
        fArrastando = true;
        // Keeps the distance from the window's corner to the pointer. A press at (300, 200) on a
        // window at (250, 180) stores (50, 20), and a move to (310, 205) then puts the window at
        // (260, 185).
        fArrasto = evento->globalPosition().toPoint() - frameGeometry().topLeft();
        evento->accept();
        return;
    }
    QDialog::mousePressEvent(evento);
}

void TMensagemForm::mouseMoveEvent(QMouseEvent* evento) {
    if (fArrastando && (evento->buttons() & Qt::LeftButton)) {
        move(evento->globalPosition().toPoint() - fArrasto);
        evento->accept();
        return;
    }
    // A move without the left button held ends the drag, as releasing the button does not reset
    // the flag by itself.
    fArrastando = false;
    QDialog::mouseMoveEvent(evento);
}

void TMensagemForm::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Measured again because style and fonts may settle only on show, which can change the height
    // the label needs.
    ajustarAltura();
}
