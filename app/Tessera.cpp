/*
 * Builds the main window in code and handles its start, its closing and its progress message. The
 * constructor runs criarControles, which creates and places the controls and connects their
 * clicks, and then FormCreate, which sets the title, the position and the first state. Notes flow
 * from CDSNotas through DSNotas and fFiltro to griNotas, so a row number of the grid is one of the
 * filter's and must be mapped back to reach the dataset. Click handlers run inside
 * TAplicacao::protegido. PodeFechar decides whether a close request is granted, and EnvioEmCurso
 * whether a refused one leads to the question about stopping the send.
 */
#include "app/Tessera.h"

#include "app/Aplicacao.h"
#include "app/NotasDesenho.h"
#include "app/NotasFiltro.h"
#include "app/NotasModel.h"
#include "batch/NFSeValidateClass.h"
#include "components/CBitBtn.h"
#include "components/CImage.h"
#include "components/CLabelLink.h"
#include "components/Imagens.h"
#include "platform/VersaoPrograma.h"
#include "server/Module.h"
#include "server/SessaoEnvio.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>

namespace {

QFrame* painel(QWidget* pai, const char* nome, const QRect& lugar, const QColor& cor) {
    auto* p = new QFrame(pai);
    p->setObjectName(QLatin1String(nome));
    p->setGeometry(lugar);
    // Without this the Window colour set below would not be painted, since a child widget does not
    // fill its background by default.
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, cor);
    p->setPalette(pal);
    return p;
}

QLabel* rotulo(QWidget* pai, const char* nome, const QString& texto, const QPoint& lugar, int pixels = 11,
               bool negrito = false, const QColor& cor = QColor(0x33, 0x33, 0x33)) {
    auto* l = new QLabel(texto, pai);
    l->setObjectName(QLatin1String(nome));
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setBold(negrito);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, cor);
    l->setPalette(pal);
    l->move(lugar);
    // Sized after the font is set, because the size depends on it. It fits the first text only: a
    // label whose text changes later needs a fixed width from its caller.
    l->adjustSize();
    return l;
}

TCBitBtn* botao(QWidget* pai, const char* nome, const QString& recurso, const QRect& lugar) {
    TCBitBtn* b = TCBitBtn::Criar(pai, recurso, 2, lugar);
    b->setObjectName(QLatin1String(nome));
    return b;
}

TCImage* imagem(QWidget* pai, const char* nome, const QRect& lugar) {
    auto* i = new TCImage(pai);
    i->setObjectName(QLatin1String(nome));
    i->setGeometry(lugar);
    return i;
}

} // namespace

TTesseraForm::TTesseraForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TesseraForm"));
    // Controls first: FormCreate already uses imgOff and pnProcessando, and centres the window by
    // the size fixed here.
    criarControles();
    FormCreate();
}

TTesseraForm::~TTesseraForm() = default;

// Version 2.0 would end the title in "v.2.0", after five spaces.
QString TTesseraForm::TituloJanela(const QString& versao) {
    return QStringLiteral("Tessera - Transmissão de Notas Fiscais Eletrônicas") + QStringLiteral("     v.") +
           versao;
}

QString TTesseraForm::GetVersaoSistema() const {
    return VersaoPrograma::versao();
}

void TTesseraForm::criarControles() {
    // Every position below is an absolute pixel in this 984 by 670 area, so the window cannot be
    // resized and a new size means placing the controls again.
    setFixedSize(984, 670);
    setWindowIcon(QIcon(Imagens::svg(QStringLiteral("tessera.svg"), QSize(64, 64))));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(pal);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);

    // Header.
    panTopo = painel(this, "panTopo", QRect(0, 0, 984, 63), Qt::white);
    // Ends at x 700, which leaves the right of the header to imgOff, placed at 984 - 260 - 4 =
    // 720. Positions of its children count from its own corner.
    panTopoNFSe = painel(panTopo, "panTopoNFSe", QRect(0, 0, 700, 61), Qt::white);
    panTopoDecoracao1 = painel(panTopo, "panTopoDecoracao1", QRect(0, 61, 984, 1), Qt::white);
    panTopoDecoracao2 = painel(panTopo, "panTopoDecoracao2", QRect(0, 62, 984, 1), QColor(0xD5, 0xD8, 0xDC));
    imgNFSeTopo = imagem(panTopoNFSe, "imgNFSeTopo", QRect(4, 1, 136, 61));
    imgNFSeTopo->setPixmap(Imagens::svg(QStringLiteral("nfse_topo.svg"), QSize(136, 61)));
    lblTransmissaoTopo =
        rotulo(panTopoNFSe, "lblTransmissaoTopo", QStringLiteral("Transmissão de Notas Fiscais Eletrônicas"),
               QPoint(150, 13), 15, true, QColor(0x28, 0x4B, 0x86));
    lblStatusTopo = rotulo(panTopoNFSe, "lblStatusTopo", QStringLiteral("Selecione o arquivo de envio"),
                           QPoint(150, 36), 11, false, QColor(0x6A, 0x6C, 0x6F));
    // The label was sized to its first text; this gives later messages room up to x 690, inside
    // the 700 pixels of the panel.
    lblStatusTopo->setFixedWidth(540);
    imgOff = imagem(panTopo, "imgOff", QRect(984 - 260 - 4, 1, 260, 61));
    imgOff->setPixmap(Imagens::svg(QStringLiteral("logo_fabricante.svg"), QSize(260, 61)));
    imgOff->hide();

    // File selection.
    gbSelecionarArquivo = new QGroupBox(QStringLiteral(" Arquivo de Notas Fiscais Eletrônicas "), this);
    gbSelecionarArquivo->setObjectName(QStringLiteral("gbSelecionarArquivo"));
    gbSelecionarArquivo->setGeometry(12, 66, 556, 76);
    lbArquivo = rotulo(gbSelecionarArquivo, "lbArquivo", QStringLiteral("Arquivo"), QPoint(12, 27));
    edPathFile = new QLineEdit(gbSelecionarArquivo);
    edPathFile->setObjectName(QStringLiteral("edPathFile"));
    edPathFile->setGeometry(60, 24, 452, 21);
    // The path cannot be typed. Click focus still lets the user select and copy it, while Tab
    // passes it by.
    edPathFile->setReadOnly(true);
    edPathFile->setFocusPolicy(Qt::ClickFocus);
    btnPathFile =
        botao(gbSelecionarArquivo, "btnPathFile", QStringLiteral("btn_pasta.svg"), QRect(518, 25, 22, 19));
    btnPathFile->setToolTip(QStringLiteral("Selecionar arquivo"));
    lblSelecione = rotulo(gbSelecionarArquivo, "lblSelecione",
                          QStringLiteral("Selecione o arquivo em lote das notas fiscais que deseja enviar"),
                          QPoint(60, 52), 9, false, QColor(0x80, 0x80, 0x80));

    btnCarregarArquivo =
        botao(this, "btnCarregarArquivo", QStringLiteral("btn_carregar.svg"), QRect(584, 70, 62, 55));
    lblCarregarArquivo =
        rotulo(this, "lblCarregarArquivo", QStringLiteral("Carregar Arquivo"), QPoint(576, 131));
    btnEnviarArquivo =
        botao(this, "btnEnviarArquivo", QStringLiteral("btn_enviar.svg"), QRect(672, 70, 62, 55));
    lblEnviarArquivo = rotulo(this, "lblEnviarArquivo", QStringLiteral("Enviar Arquivo"), QPoint(662, 131));
    btnRetornos =
        botao(this, "btnRetornos", QStringLiteral("btn_retornos.svg"), QRect(984 - 12 - 62, 70, 62, 55));
    lblRetornos = rotulo(this, "lblRetornos", QStringLiteral("Retornos"), QPoint(984 - 12 - 62 + 9, 131));
    for (QLabel* l : {lblCarregarArquivo, lblEnviarArquivo, lblRetornos}) {
        l->setFixedWidth(96);
        l->setAlignment(Qt::AlignHCenter);
    }
    // Centres each 96 pixel caption under its 62 pixel button, replacing the position given at
    // creation: 584 + 31 is the button's middle, and 48 less gives x 567.
    lblCarregarArquivo->move(584 + 31 - 48, 127);
    lblEnviarArquivo->move(672 + 31 - 48, 127);
    lblRetornos->move(984 - 12 - 31 - 48, 127);

    // Company of the last login.
    lblNomeEmpresa = rotulo(this, "lblNomeEmpresa", QStringLiteral(" "), QPoint(744, 68), 11, true,
                            QColor(0x28, 0x4B, 0x86));
    lblCNPJEmpresa = rotulo(this, "lblCNPJEmpresa", QStringLiteral(" "), QPoint(744, 100));
    lblCMCEmpresa = rotulo(this, "lblCMCEmpresa", QStringLiteral(" "), QPoint(744, 116));
    for (QLabel* l : {lblNomeEmpresa, lblCNPJEmpresa, lblCMCEmpresa}) {
        // 744 + 160 = 904 stops just short of btnRetornos, which starts at 910.
        l->setFixedWidth(160);
        l->hide();
    }
    // The company name gets two lines; the whole name is in its tool tip.
    lblNomeEmpresa->setWordWrap(true);
    lblNomeEmpresa->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblNomeEmpresa->setFixedHeight(30);

    // Return file of the last send.
    lblTTextRetornoAtual = rotulo(this, "lblTTextRetornoAtual", QStringLiteral("Retorno Atual: "),
                                  QPoint(14, 143), 11, true, QColor(0x1F, 0x4E, 0xC8));
    lblTTextRetornoAtual->hide();
    lblRetornoAtual = new TCLabelLink(this);
    lblRetornoAtual->setObjectName(QStringLiteral("lblRetornoAtual"));
    // The link starts where its caption ends, and the width below shrinks by as much, so its right
    // edge stays at 954 whatever the caption measures.
    lblRetornoAtual->move(14 + lblTTextRetornoAtual->width(), 143);
    lblRetornoAtual->setFixedWidth(940 - lblTTextRetornoAtual->width());
    lblRetornoAtual->setCursor(Qt::PointingHandCursor);
    QPalette azul = lblRetornoAtual->palette();
    azul.setColor(QPalette::WindowText, QColor(0x1F, 0x4E, 0xC8));
    lblRetornoAtual->setPalette(azul);
    lblRetornoAtual->hide();

    btnListarFalhas = new QPushButton(QStringLiteral("Listar todas as falhas do arquivo"), this);
    btnListarFalhas->setObjectName(QStringLiteral("btnListarFalhas"));
    btnListarFalhas->setGeometry(972 - 260, 142, 260, 17);
    btnListarFalhas->setCursor(Qt::PointingHandCursor);
    btnListarFalhas->setToolTip(
        QStringLiteral("Confere o arquivo inteiro e mostra a primeira falha de cada linha"));
    btnListarFalhas->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; color: #1F4EC8; font-weight: bold;"
        " text-decoration: underline; text-align: right; }"
        "QPushButton:focus { color: #284B86; }"));
    btnListarFalhas->hide();

    btnPendentesRetorno = new QPushButton(QStringLiteral("Enviar pendentes de um retorno anterior"), this);
    btnPendentesRetorno->setObjectName(QStringLiteral("btnPendentesRetorno"));
    // Both links occupy the same place, so only one of them should be visible at a time; the later
    // one would cover the other.
    btnPendentesRetorno->setGeometry(btnListarFalhas->geometry());
    btnPendentesRetorno->setCursor(Qt::PointingHandCursor);
    btnPendentesRetorno->setToolTip(
        QStringLiteral("Escolhe o arquivo de retorno de um envio anterior deste lote e envia só as notas que "
                       "não foram aceitas nele; as aceitas mantêm a resposta"));
    // Copies the style by value, so it has to come after btnListarFalhas gets its own; later
    // changes to one do not reach the other.
    btnPendentesRetorno->setStyleSheet(btnListarFalhas->styleSheet());
    btnPendentesRetorno->hide();

    // Notes grid.
    griNotas = new QTableView(this);
    griNotas->setObjectName(QStringLiteral("griNotas"));
    griNotas->setGeometry(12, 160, 960, 432);
    griNotas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    griNotas->setSelectionBehavior(QAbstractItemView::SelectRows);
    griNotas->setSelectionMode(QAbstractItemView::SingleSelection);
    griNotas->setShowGrid(true);
    griNotas->setAlternatingRowColors(false);
    // The view does not take ownership of a delegate; having the grid as parent is what deletes
    // it.
    griNotas->setItemDelegate(new TNotasDesenho(griNotas)); // griNotasDrawColumnCell
    griNotas->horizontalHeader()->setSectionsMovable(false);
    griNotas->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    griNotas->verticalHeader()->setDefaultSectionSize(18);
    // A narrow strip is enough, as the model gives the vertical header no row numbers.
    griNotas->verticalHeader()->setFixedWidth(14);
    griNotas->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    CDSNotas = new TClientDataSet(this);
    CDSNotas->setObjectName(QStringLiteral("CDSNotas"));
    CriaCDSNotas(*CDSNotas);
    // The model counts rows only of an active table, so closing it here lets the grid start empty.
    CDSNotas->Close();
    DSNotas = new TNotasModel(CDSNotas, this);
    DSNotas->setObjectName(QStringLiteral("DSNotas"));
    fFiltro = new TNotasFiltro(DSNotas, this);
    // The view gets the filter and not DSNotas. This also creates the selection model, so the
    // connection to currentRowChanged further down must stay after this line, and so must
    // configurarGrade, which needs the columns.
    griNotas->setModel(fFiltro);
    TNotasModel::configurarGrade(griNotas);
    // The user scrolling the grid or moving its cursor during a send: the grid stops following the answers.
    const auto movidaPeloUsuario = [this] {
        // Both signals also come when the program itself moves the grid; fMovendoGrade marks those
        // moves, so that following an answer does not switch the following off.
        if (!fMovendoGrade && EnvioEmCurso()) fSeguirEnvio = false;
    };
    connect(griNotas->verticalScrollBar(), &QScrollBar::valueChanged, this, movidaPeloUsuario);
    connect(griNotas->selectionModel(), &QItemSelectionModel::currentRowChanged, this, movidaPeloUsuario);

    pnProcessando = new QLabel(QStringLiteral("Processando..."), this);
    pnProcessando->setObjectName(QStringLiteral("pnProcessando"));
    pnProcessando->setAlignment(Qt::AlignCenter);
    pnProcessando->setWordWrap(true);
    pnProcessando->setStyleSheet(QStringLiteral(
        "QLabel { background: white; border: 1px solid #284B86; color: #284B86; font-weight: bold; }"));
    // A provisional size: SetProcessando fits the panel to the grid each time it is called.
    pnProcessando->resize(393, 51);

    // Legend.
    pnlInserido = painel(this, "pnlInserido", QRect(12, 602, 16, 16), QColor(0x79, 0xD2, 0x4C));
    pnlInserido->setFrameShape(QFrame::Box);
    Label1 = rotulo(this, "Label1", QStringLiteral("NFSe Processada com Sucesso"), QPoint(33, 603));
    pnlErro = painel(this, "pnlErro", QRect(220, 602, 16, 16), QColor(0xFF, 0xFF, 0xA6));
    pnlErro->setFrameShape(QFrame::Box);
    Label2 = rotulo(this, "Label2", QStringLiteral("Erro ao Processar a NFSe"), QPoint(241, 603));
    criarResumo();
    criarRelatorio();

    BtnFechar = new TCBitBtn(this);
    BtnFechar->setObjectName(QStringLiteral("BtnFechar"));
    BtnFechar->setGlyph(QStringLiteral("btn_fechar.svg"), 2);
    BtnFechar->setGeometry(984 - 12 - 76, 598, 76, 24);
    BtnFechar->setText(QStringLiteral("&f"));
    BtnFechar->SetAceleradorOculto(true);
    BtnFechar->setCursor(Qt::PointingHandCursor);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape goes through the button's click and so takes the same way as the mouse:
    // BtnFecharClick, close and then closeEvent, which may still refuse.
    connect(esc, &QShortcut::activated, this, [this] {
        if (BtnFechar->isEnabled()) BtnFechar->click();
    });

    imgBottom = imagem(this, "imgBottom", QRect(0, 670 - 41, 984, 41));
    imgBottom->setScaledContents(true);
    imgBottom->setPixmap(Imagens::svg(QStringLiteral("rodape.svg"), QSize(984, 41)));

    // No file is chosen yet, so there is nothing to load or send; Tab skips both buttons while
    // they are disabled.
    btnCarregarArquivo->setEnabled(false);
    btnEnviarArquivo->setEnabled(false);
    // Uses every control of the tab order and of the list of spoken names, so it must run after
    // all of them have been created.
    OrdenarTabulacao();

    conectar(BtnFechar, &TTesseraForm::BtnFecharClick);
    conectar(btnPathFile, &TTesseraForm::btnPathFileClick);
    conectar(btnCarregarArquivo, &TTesseraForm::btnCarregarArquivoClick);
    conectar(btnEnviarArquivo, &TTesseraForm::btnEnviarArquivoClick);
    conectar(btnRetornos, &TTesseraForm::btnRetornosClick);
    // conectar accepts only TCBitBtn, so the plain buttons and the link wrap their handlers in
    // protegido by hand.
    connect(btnListarFalhas, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnListarFalhasClick(); }); });
    connect(btnPendentesRetorno, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnPendentesRetornoClick(); }); });
    connect(lblRetornoAtual, &TCLabelLink::clicked, this,
            [this] { TAplicacao::protegido([this] { lblRetornoAtualClick(); }); });
}

// The one list behind both the focus policy and the tab chain. edPathFile is left out, so it keeps
// its click focus.
QList<QWidget*> TTesseraForm::OrdemTabulacao() const {
    // Reading order: the file, its actions, the grid, then the strip below it and Fechar. A control that joins
    // the window takes its place here; Tab skips what is hidden or disabled.
    return {btnPathFile,        btnCarregarArquivo,  btnEnviarArquivo,    btnRetornos,
            btnListarFalhas,    btnPendentesRetorno, btnRelatorio,        btnPlanilha,
            griNotas,           chkSomentePendentes, btnProximoErro,      btnEnviarPendentes,
            btnParar,           BtnFechar};
}

void TTesseraForm::OrdenarTabulacao() {
    const QList<QWidget*> ordem = OrdemTabulacao();
    for (QWidget* w : ordem)
        w->setFocusPolicy(Qt::StrongFocus);
    // The grid gives Tab back: the arrows move within it.
    griNotas->setTabKeyNavigation(false);
    // Each call places one control right after another, so the pairs must be linked from first to
    // last: 14 controls make 13 links. The bound i + 1 also keeps an empty list from being read.
    for (qsizetype i = 0; i + 1 < ordem.size(); ++i)
        setTabOrder(ordem[i], ordem[i + 1]);
    // What a screen reader says of each control (the picture buttons have no caption of their own).
    const std::pair<QWidget*, const char*> nomes[] = {
        {edPathFile, "Arquivo de notas"},
        {btnPathFile, "Selecionar arquivo"},
        {btnCarregarArquivo, "Carregar Arquivo"},
        {btnEnviarArquivo, "Enviar Arquivo"},
        {btnRetornos, "Retornos"},
        {btnListarFalhas, "Listar todas as falhas do arquivo"},
        {btnPendentesRetorno, "Enviar pendentes de um retorno anterior"},
        {btnRelatorio, "Relatório do envio em PDF"},
        {btnPlanilha, "Exportar as notas numa planilha"},
        {griNotas, "Notas do lote"},
        {lblResumo, "Resumo das respostas"},
        {chkSomentePendentes, "Só pendentes"},
        {btnProximoErro, "Próximo erro"},
        {btnEnviarPendentes, "Enviar pendentes"},
        {pbEnvio, "Andamento do envio"},
        {lblProgresso, "Contagem do envio"},
        {btnParar, "Parar envio"},
        {BtnFechar, "Fechar"},
        {lblRetornoAtual, "Retorno atual"},
    };
    // The names contain accented letters, which fromUtf8 reads correctly from the source text.
    for (const auto& [controle, nome] : nomes)
        controle->setAccessibleName(QString::fromUtf8(nome));
}

// Ties a button's click to a method of the form, run inside TAplicacao::protegido. The handler is
// captured by value because the click comes long after this call has returned.
void TTesseraForm::conectar(TCBitBtn* botao, void (TTesseraForm::*handler)()) {
    connect(botao, &QAbstractButton::clicked, this,
            [this, handler] { TAplicacao::protegido([this, handler] { (this->*handler)(); }); });
}

// Relies on the fixed size set by criarControles: on a free screen area of 1920 by 1040 that
// starts at 0, 0, the window's corner goes to 468, 185.
void TTesseraForm::FormCreate() {
    setWindowTitle(TituloJanela(GetVersaoSistema()));
    // Centred on the screen, not wherever the window manager would put it.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));
    // From here on closing is allowed; code that must hold the window open sets this to false and
    // has to set it back, or the window can no longer be closed.
    PodeFechar = true;
    imgOff->setVisible(true);
    pnProcessando->setVisible(false);
}

void TTesseraForm::FormShow() {
    // setFocus works although the field takes no focus from Tab, so the window opens with no
    // button focused.
    edPathFile->setFocus();
}

// Runs on every show event and not only the first, so a window shown again puts the focus back in
// the file field.
void TTesseraForm::showEvent(QShowEvent* evento) {
    QWidget::showEvent(evento);
    FormShow();
}

bool TTesseraForm::FormCloseQuery() {
    return PodeFechar;
}

// Decides every close request, from Fechar, Escape or the window's frame. With PodeFechar true the
// window closes; with it false and a send running the user is asked; with it false and no send the
// request is dropped silently.
void TTesseraForm::closeEvent(QCloseEvent* evento) {
    if (FormCloseQuery()) {
        evento->accept();
        return;
    }
    // Refused before the question is asked: this request never closes the window, whatever the
    // answer, and a close after the send has to be a new one.
    evento->ignore();
    // While notes are on their way the close request asks whether to stop the send, and closes after it.
    if (EnvioEmCurso()) TAplicacao::protegido([this] { PedirInterrupcao(true); });
}

void TTesseraForm::BtnFecharClick() {
    close();
}

// Shows or hides the message over the grid and brings the screen up to date before returning, so
// it can be called in the middle of long work.
void TTesseraForm::SetProcessando(bool visivel, const QString& texto) {
    const QRect grade = griNotas->geometry();
    // Inset 17 pixels on both sides: a grid at x 12 and 960 wide gives a panel at x 29 and 926
    // wide.
    pnProcessando->setGeometry(grade.left() + 17, grade.top() + 20, grade.width() - 34, 51);
    // Messages may separate lines with a carriage return, which the label would not break on; the
    // replacement works on a copy, as the parameter is const.
    pnProcessando->setText(QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    pnProcessando->setVisible(visivel);
    pnProcessando->raise();
    pnProcessando->repaint();
    // This also delivers waiting clicks, timers and close requests, so other handlers may run
    // before the call returns. Callers must first have their state in order and have disabled
    // whatever must not be started twice.
    QCoreApplication::processEvents();
}
