#include "app/Autenticacao.h"

#include "app/Aplicacao.h"
#include "components/CBitBtn.h"
#include "components/CImage.h"
#include "components/Imagens.h"
#include "messages/MensagensClass.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>


namespace {

constexpr int kLargura = 485;
constexpr int kAltura = 263;

QLabel* rotulo(QWidget* pai, const QString& texto, const QPoint& lugar, int pixels = 11,
               bool negrito = false) {
    auto* l = new QLabel(texto, pai);
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setBold(negrito);
    l->setFont(f);
    l->move(lugar);
    l->adjustSize();
    return l;
}

QLineEdit* caixa(QWidget* pai, const QString& nome, const QRect& lugar, int maximo) {
    auto* e = new QLineEdit(pai);
    e->setObjectName(nome);
    e->setGeometry(lugar);
    e->setMaxLength(maximo);
    e->setFrame(false);
    return e;
}

TCBitBtn* botao(QWidget* pai, const QString& nome, const QString& recurso, const QRect& lugar) {
    TCBitBtn* b = TCBitBtn::Criar(pai, recurso, 2, lugar);
    b->setObjectName(nome);
    return b;
}

} // namespace

TFrmAutenticacao::TFrmAutenticacao(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FrmAutenticacao"));
    criarControles();
    FormCreate();
}

TFrmAutenticacao::~TFrmAutenticacao() = default;

void TFrmAutenticacao::criarControles() {
    setWindowTitle(QStringLiteral("Autenticação do Usuário"));
    // Fixed single border with the system menu and the minimise box, no maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kLargura, kAltura);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);

    imgTopo = new TCImage(this);
    imgTopo->setGeometry(0, 0, kLargura, 106);
    imgTopo->setPixmap(Imagens::svg(QStringLiteral("autenticacao_topo.svg"), QSize(kLargura, 106)));

    lblAutenticacao = rotulo(this, QStringLiteral("Autenticação da Empresa"), QPoint(42, 120), 15, true);
    lblUtilizacao =
        rotulo(this,
               QStringLiteral(
                   "A utilização do sistema é restrita aos usuários cadastrados no sistema da Prefeitura."),
               QPoint(42, 140));
    lblContato = rotulo(this, QStringLiteral("Entre em contato com sua prefeitura para solicitar sua senha."),
                        QPoint(42, 155));
    lblUsuario = rotulo(this, QStringLiteral("Código Usuário"), QPoint(42, 187));
    lblSenha = rotulo(this, QStringLiteral("Senha"), QPoint(84, 208));

    // Flat boxes: a one-pixel line instead of the sunken frame.
    const QString borda = QStringLiteral("QLineEdit { border: 1px solid #7F9DB9; background: white; }");
    edtUsuario = caixa(this, QStringLiteral("edtUsuario"), QRect(118, 184, 328, 19), 9);
    edtUsuario->setStyleSheet(borda);
    edtSenha = caixa(this, QStringLiteral("edtSenha"), QRect(118, 205, 328, 19), 50);
    edtSenha->setEchoMode(QLineEdit::Password);
    // Every character shown as "*".
    edtSenha->setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #7F9DB9; background: white; lineedit-password-character: 42; }"));

    lblConectando = rotulo(this, QStringLiteral("Conectando ao servidor do município…"), QPoint(42, 238));
    lblConectando->setObjectName(QStringLiteral("lblConectando"));
    QPalette azul = lblConectando->palette();
    azul.setColor(QPalette::WindowText, QColor(0x28, 0x4B, 0x86));
    lblConectando->setPalette(azul);
    lblConectando->hide();

    btnAcessar = botao(this, QStringLiteral("btnAcessar"), QStringLiteral("botao_acessar.svg"),
                       QRect(292, 232, 76, 24));
    btnAcessar->setToolTip(QStringLiteral("Acessar"));
    btnCancelar = botao(this, QStringLiteral("btnCancelar"), QStringLiteral("botao_cancelar.svg"),
                        QRect(370, 232, 76, 24));
    btnCancelar->setToolTip(QStringLiteral("Cancelar"));

    imgTopo->setObjectName(QStringLiteral("imgTopo"));
    lblAutenticacao->setObjectName(QStringLiteral("lblAutenticacao"));
    lblUtilizacao->setObjectName(QStringLiteral("lblUtilizacao"));
    lblContato->setObjectName(QStringLiteral("lblContato"));
    lblUsuario->setObjectName(QStringLiteral("lblUsuario"));
    lblSenha->setObjectName(QStringLiteral("lblSenha"));
    for (QWidget* w : {static_cast<QWidget*>(imgTopo), static_cast<QWidget*>(lblAutenticacao),
                       static_cast<QWidget*>(lblUtilizacao), static_cast<QWidget*>(lblContato),
                       static_cast<QWidget*>(lblUsuario), static_cast<QWidget*>(lblSenha)})
        w->setFocusPolicy(Qt::NoFocus);
    for (QWidget* w : {static_cast<QWidget*>(edtUsuario), static_cast<QWidget*>(edtSenha),
                       static_cast<QWidget*>(btnAcessar), static_cast<QWidget*>(btnCancelar)})
        w->setFocusPolicy(Qt::StrongFocus);
    // What a screen reader says of each entry (the picture buttons have no caption of their own).
    edtUsuario->setAccessibleName(QStringLiteral("Código Usuário"));
    edtSenha->setAccessibleName(QStringLiteral("Senha"));
    btnAcessar->setAccessibleName(QStringLiteral("Acessar"));
    btnCancelar->setAccessibleName(QStringLiteral("Cancelar"));
    setTabOrder(edtUsuario, edtSenha);
    setTabOrder(edtSenha, btnAcessar);
    setTabOrder(btnAcessar, btnCancelar);

    edtUsuario->installEventFilter(this);
    edtSenha->installEventFilter(this);
    connect(btnAcessar, &QAbstractButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnAcessarClick(); }); });
    connect(btnCancelar, &QAbstractButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnCancelarClick(); }); });
}

void TFrmAutenticacao::FormCreate() {
    fLogado = false;
}

void TFrmAutenticacao::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Centred on the main window (the parent), or where the platform puts it without one.
    if (QWidget* dono = parentWidget()) move(dono->window()->frameGeometry().center() - rect().center());
    // A user code given beforehand (the last one accepted here) leaves only the password to type.
    if (edtUsuario->text().isEmpty())
        edtUsuario->setFocus();
    else
        edtSenha->setFocus();
}

bool TFrmAutenticacao::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        auto* tecla = static_cast<QKeyEvent*>(evento);
        if (objeto == edtUsuario) return edtUsuarioKeyPress(tecla);
        if (objeto == edtSenha) return edtSenhaKeyPress(tecla);
    }
    return QDialog::eventFilter(objeto, evento);
}

namespace {

bool eEnter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

} // namespace

bool TFrmAutenticacao::edtUsuarioKeyPress(QKeyEvent* evento) {
    if (eEnter(evento)) {
        focusNextChild();
        return true;
    }
    // Characters other than the digits are discarded. Keys without a character (arrows, Delete, Home) and
    // shortcuts (copy, paste, select all) keep working: a pasted code is checked on Acessar.
    const QString texto = evento->text();
    if (texto.isEmpty() || (evento->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    for (const QChar c : texto) {
        if (c == u'\b' || (c >= u'0' && c <= u'9')) continue;
        if (c.unicode() < 0x20 || c == QChar(0x7F)) continue; // control characters: the edit's own keys
        return true;
    }
    return false;
}

bool TFrmAutenticacao::edtSenhaKeyPress(QKeyEvent* evento) {
    if (eEnter(evento)) {
        focusNextChild();
        return true;
    }
    return false;
}

void TFrmAutenticacao::keyPressEvent(QKeyEvent* evento) {
    if (evento->key() == Qt::Key_Escape && evento->modifiers() == Qt::NoModifier) {
        btnCancelar->click();
        return;
    }
    QDialog::keyPressEvent(evento);
}

void TFrmAutenticacao::btnAcessarClick() {
    Mensagem::InformaAborta(edtUsuario->text().trimmed().isEmpty(), QStringLiteral("Informe o Usuário!"),
                            edtUsuario, false);
    Mensagem::InformaAborta(edtSenha->text().trimmed().isEmpty(), QStringLiteral("Informe a Senha!"), edtSenha,
                            false);

    // A code pasted into the box escapes the key filter: only a whole number of up to nine digits goes on.
    static const QRegularExpression numero(QStringLiteral("^[0-9]{1,9}$"));
    const QString codigo = edtUsuario->text().trimmed();
    Mensagem::InformaAborta(
        !numero.match(codigo).hasMatch(),
        QStringLiteral("Código de usuário inválido! Informe somente números, até 9 dígitos."), edtUsuario,
        false);

    QString obs;
    {
        // The attempt may wait for the server (the connection and call time limits): the dialog says so and
        // stays responsive meanwhile, its entries locked, Cancelar (Esc, the close box) giving the attempt up.
        struct TOcupado {
            TFrmAutenticacao* d;
            QPointer<QWidget> foco;
            explicit TOcupado(TFrmAutenticacao* pDialogo) : d(pDialogo), foco(pDialogo->focusWidget()) {
                d->fEmTentativa = true;
                d->fCancelada = false;
                QApplication::setOverrideCursor(Qt::BusyCursor);
                d->lblConectando->setText(QStringLiteral("Conectando ao servidor do município…"));
                d->lblConectando->adjustSize();
                d->lblConectando->show();
                for (QWidget* w : {static_cast<QWidget*>(d->edtUsuario), static_cast<QWidget*>(d->edtSenha),
                                   static_cast<QWidget*>(d->btnAcessar)})
                    w->setEnabled(false);
                // Keys go to the dialog itself: Esc cancels, and a further Enter presses nothing.
                d->setFocus();
                d->lblConectando->repaint();
            }
            ~TOcupado() {
                d->fEmTentativa = false;
                d->lblConectando->hide();
                for (QWidget* w : {static_cast<QWidget*>(d->edtUsuario), static_cast<QWidget*>(d->edtSenha),
                                   static_cast<QWidget*>(d->btnAcessar)})
                    w->setEnabled(true);
                if (foco && d->isVisible()) foco->setFocus();
                QApplication::restoreOverrideCursor();
            }
        } ocupado(this);
        fLogado = false;
        if (Entrar) {
            const TOuFalha<TDadosLogin> login = Entrar(codigo.toInt(), edtSenha->text());
            fLogado = login.ok() && !fCancelada;
            // A code outside the directory is told in an information box; the login then failed without a
            // text of its own.
            if (!login.ok() && !fCancelada && login.falha().tipo == TFalha::Tipo::Informacao)
                Mensagem::Caixa(login.falha().texto);
            else if (!login.ok())
                obs = login.falha().texto;
        }
    }
    // Given up by the user: the dialog is already closed, and there is nothing to tell.
    if (fCancelada) return;
    if (fLogado)
        accept();
    else
        Mensagem::Erro(obs, QString(), true);
}

void TFrmAutenticacao::MostrarConferindo() {
    if (!fEmTentativa) return;
    lblConectando->setText(QStringLiteral("Conferindo o usuário e a senha…"));
    lblConectando->adjustSize();
}

void TFrmAutenticacao::cancelarTentativa() {
    if (!fEmTentativa || fCancelada) return;
    fCancelada = true;
    if (CancelarEntrada) CancelarEntrada();
}

void TFrmAutenticacao::reject() {
    // Every way of closing without a login (Cancelar, Esc, the close box) gives up a running attempt first.
    cancelarTentativa();
    QDialog::reject();
}

void TFrmAutenticacao::btnCancelarClick() {
    reject();
}
