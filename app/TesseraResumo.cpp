/*
 * Fills the strip below the grid with the state of the notes: the totals of a loaded batch, the
 * progress of a running send, or the counts of its outcome. pnlResumo and pnlProgresso occupy the
 * same rectangle, so IniciarProgresso hides the first before showing the second, and after
 * EncerrarProgresso the summary comes back through AtualizarResumo or MostrarCarga. During a send
 * AtualizarProgresso only stores numbers, and a timer draws them through mostrarProgresso.
 * criarResumo builds both panels and has to run before the other methods.
 */
#include "app/Aplicacao.h"
#include "app/NotasFiltro.h"
#include "app/NotasModel.h"
#include "app/Tessera.h"
#include "batch/CamposNota.h"
#include "platform/ClientDataSet.h"
#include "server/SessaoEnvio.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>

#include <algorithm>

// The outcome of the rows at a glance: how many were accepted, refused or left without an answer, the rows
// that need attention, and the next yellow row.

namespace {

// Small text buttons of the strip below the grid, in the blue of the window's titles.
const QString kEstiloBotaoPequeno = QStringLiteral(
    "QPushButton { background: white; border: 1px solid #284B86; border-radius: 3px; color: #284B86;"
    " padding: 0 6px; }"
    "QPushButton:hover { background: #E8EEF7; }"
    "QPushButton:pressed { background: #D0DCEE; }"
    "QPushButton:focus { border: 2px solid #1F4EC8; padding: 0 5px; }"
    "QPushButton:disabled { border-color: #A0A8B4; color: #A0A8B4; }");

// The controls of a strip laid out from its right edge, each as wide as its text.
QHBoxLayout* linhaDaDireita(QWidget* pFaixa, int pEspaco) {
    auto* linha = new QHBoxLayout(pFaixa);
    linha->setContentsMargins(0, 0, 0, 0);
    linha->setSpacing(pEspaco);
    // The stretch comes first and takes all the spare width, which pushes the controls added later
    // against the right edge. A hidden control takes no space, so the others close up.
    linha->addStretch(1);
    return linha;
}

} // namespace

void TTesseraForm::criarResumo() {
    // Between the legend and the close button, on the legend's line.
    pnlResumo = new QWidget(this);
    pnlResumo->setObjectName(QStringLiteral("pnlResumo"));
    // criarProgresso copies this rectangle, so moving or resizing it here moves the progress strip
    // too.
    pnlResumo->setGeometry(378, 596, 506, 28);
    QHBoxLayout* linha = linhaDaDireita(pnlResumo, 6);

    lblResumo = new QLabel(pnlResumo);
    lblResumo->setObjectName(QStringLiteral("lblResumo"));
    linha->addWidget(lblResumo);
    // AtualizarResumo and MostrarCarga write their text with <b> and <br>, which plain text would
    // show as they are.
    lblResumo->setTextFormat(Qt::RichText);
    QPalette pal = lblResumo->palette();
    pal.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    lblResumo->setPalette(pal);
    lblResumo->setToolTip(
        QStringLiteral("Aceitas: a prefeitura gerou a NFS-e. Recusadas: a prefeitura "
                       "respondeu com o motivo. Sem resposta: a prefeitura não deu resposta "
                       "sobre a nota (erro ao enviar, envio interrompido ou conexão caída)."));

    chkSomentePendentes = new QCheckBox(QStringLiteral("Só pendentes"), pnlResumo);
    chkSomentePendentes->setObjectName(QStringLiteral("chkSomentePendentes"));
    linha->addWidget(chkSomentePendentes);
    chkSomentePendentes->setCursor(Qt::PointingHandCursor);
    chkSomentePendentes->setToolTip(
        QStringLiteral("Mostra só as notas que não foram aceitas; desmarque para ver todas"));
    // toggled also fires when code changes the box, not just on a click; AtualizarResumo blocks
    // the signal for that reason.
    connect(chkSomentePendentes, &QCheckBox::toggled, this,
            [this] { TAplicacao::protegido([this] { chkSomentePendentesClick(); }); });

    auto botaoPequeno = [this, linha](const QString& texto, const char* nome, const QString& dica) {
        auto* b = new QPushButton(texto, pnlResumo);
        b->setObjectName(QLatin1String(nome));
        b->setFixedSize(b->fontMetrics().horizontalAdvance(texto) + 18, 24);
        linha->addWidget(b);
        b->setStyleSheet(kEstiloBotaoPequeno);
        b->setAutoDefault(true); // Enter presses it, as Space does
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(dica);
        return b;
    };
    btnProximoErro = botaoPequeno(
        QStringLiteral("Próximo erro"), "btnProximoErro",
        QStringLiteral("Vai para a próxima nota em amarelo (F3); Shift+F3 volta para a anterior"));
    connect(btnProximoErro, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnProximoErroClick(); }); });
    // One shortcut for each direction: F3 forwards, Shift+F3 backwards. The direction is captured
    // by value because the loop variable is gone when the key is pressed.
    for (const bool paraTras : {false, true}) {
        auto* tecla = new QShortcut(QKeySequence(paraTras ? Qt::SHIFT | Qt::Key_F3 : Qt::Key_F3), this);
        connect(tecla, &QShortcut::activated, this, [this, paraTras] {
            // The shortcuts belong to the window, not to the button, so they would act even with
            // the button hidden or disabled. isVisible() is also false while the whole strip is
            // hidden, as during a send.
            if (btnProximoErro->isVisible() && btnProximoErro->isEnabled())
                TAplicacao::protegido([this, paraTras] { btnProximoErroClick(paraTras); });
        });
    }
    btnEnviarPendentes = botaoPequeno(
        QStringLiteral("Enviar pendentes"), "btnEnviarPendentes",
        QStringLiteral("Envia de novo só as notas que não foram aceitas; as aceitas mantêm a resposta"));
    connect(btnEnviarPendentes, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnEnviarPendentesClick(); }); });
    pnlResumo->hide();
    // Comes last because it reads the geometry of pnlResumo.
    criarProgresso();
}

void TTesseraForm::AtualizarResumo(bool pComRespostas) {
    // Whatever changed in the rows, the grid shows all of them again.
    if (chkSomentePendentes->isChecked()) {
        // Without the blocker, unchecking the box would run chkSomentePendentesClick, which
        // changes the selection and scrolls the grid.
        const QSignalBlocker bloqueio(chkSomentePendentes);
        chkSomentePendentes->setChecked(false);
    }
    // Set directly, since the blocked signal no longer passes the change on to the filter.
    fFiltro->SetSomentePendentes(false);
    if (!pComRespostas) {
        pnlResumo->hide();
        return;
    }
    const TResumoRetornos r = fFiltro->Resumo();
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    // Numbers follow the Brazilian format, so 1234 accepted notes read "Aceitas: 1.234", with the
    // number in bold.
    auto parte = [&local](const char* nome, int quantidade) {
        return QStringLiteral("%1: <b>%2</b>").arg(QString::fromUtf8(nome), local.toString(quantidade));
    };
    // Two lines, as the progress of the send shows its counts in the same place.
    lblResumo->setText(parte("Aceitas", r.aceitas) + QStringLiteral(" &nbsp; ") +
                       parte("Recusadas", r.recusadas) + QStringLiteral("<br>") +
                       parte("Sem resposta", r.semResposta));
    // MostrarCarga hides these controls one by one, and showing the panel alone would not bring
    // them back.
    chkSomentePendentes->setVisible(true);
    btnProximoErro->setVisible(true);
    chkSomentePendentes->setEnabled(r.pendentes() > 0);
    // The search starts before row 0, so it asks whether the grid has any yellow row at all; a
    // negative answer means none.
    btnProximoErro->setEnabled(fFiltro->ProximaComErro(-1) >= 0);
    // Sending again needs the batch's own lines: not from the rows of a return file.
    btnEnviarPendentes->setVisible(!fRetornoNaGrade);
    btnEnviarPendentes->setEnabled(r.pendentes() > 0);
    pnlResumo->show();
}

void TTesseraForm::MostrarCarga() {
    // Clears the pending-only filter and hides the strip; the label is then reused for the totals
    // of the batch.
    AtualizarResumo(false);
    // How many notes the batch holds and what their services add up to.
    double servicos = 0;
    const int coluna = Coluna(*CDSNotas, TCampoNota::pvl_servicos).Index();
    const int notas = CDSNotas->RecordCount();
    for (int linha = 0; linha < notas; ++linha)
        servicos += CDSNotas->RealEm(linha, coluna);
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    // The sum is written with two decimals in the Brazilian format: 1234.5 shows as "R$ 1.234,50".
    lblResumo->setText(QStringLiteral("Notas carregadas: <b>%1</b><br>Valor dos serviços: <b>R$ %2</b>")
                           .arg(local.toString(notas), local.toString(servicos, 'f', 2)));
    // There are no answers to filter, visit or send again yet. Hiding btnProximoErro also turns
    // off F3 and Shift+F3.
    for (QWidget* w : std::initializer_list<QWidget*>{chkSomentePendentes, btnProximoErro, btnEnviarPendentes})
        w->hide();
    pnlResumo->show();
}

void TTesseraForm::chkSomentePendentesClick() {
    // The row under the cursor stays under it when it is still shown.
    const QModelIndex atual = fFiltro->mapToSource(griNotas->currentIndex());
    // The current cell was translated to the source model beforehand because filtering renumbers
    // the rows of the grid: source row 7 may become row 2 once accepted notes are left out.
    fFiltro->SetSomentePendentes(chkSomentePendentes->isChecked());
    const QModelIndex depois = fFiltro->mapFromSource(atual);
    // The index is invalid when the filter now hides that row or when no cell was current. The
    // first row is selected then, and with no rows left nothing is.
    if (depois.isValid()) {
        griNotas->selectRow(depois.row());
        griNotas->scrollTo(depois, QAbstractItemView::PositionAtCenter);
    } else if (fFiltro->rowCount() > 0) {
        griNotas->selectRow(0);
        griNotas->scrollToTop();
    }
}

void TTesseraForm::btnProximoErroClick(bool pParaTras) {
    fSeguirEnvio = true;
    // With no current cell row() is -1, the same start that AtualizarResumo uses to search from
    // the top.
    const int linha = fFiltro->ProximaComErro(griNotas->currentIndex().row(), pParaTras);
    if (linha < 0) return;
    griNotas->selectRow(linha);
    griNotas->scrollTo(fFiltro->index(linha, 0), QAbstractItemView::PositionAtCenter);
}

// The progress of a send, in the same place.

namespace {

// "m:ss", or "h:mm:ss" from one hour on.
QString duracao(qint64 pMs) {
    // Negative times count as zero and fractions of a second are dropped: 75900 ms gives "1:15"
    // and 3725000 ms gives "1:02:05".
    const qint64 s = std::max<qint64>(0, pMs) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// How often the progress text is refreshed while notes are sent.
constexpr int kIntervaloProgressoMs = 250;

} // namespace

void TTesseraForm::criarProgresso() {
    pnlProgresso = new QWidget(this);
    pnlProgresso->setObjectName(QStringLiteral("pnlProgresso"));
    pnlProgresso->setGeometry(pnlResumo->geometry());
    QHBoxLayout* linha = linhaDaDireita(pnlProgresso, 8);

    pbEnvio = new QProgressBar(pnlProgresso);
    pbEnvio->setObjectName(QStringLiteral("pbEnvio"));
    pbEnvio->setFixedSize(128, 18);
    pbEnvio->setTextVisible(true);
    pbEnvio->setAlignment(Qt::AlignCenter);
    // Dark digits on a light fill: the count reads the same over the filled and the empty part.
    pbEnvio->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #7F9DB9; border-radius: 2px; background: white; color: #1A1A1A;"
        " text-align: center; }"
        "QProgressBar::chunk { background: #B9D3F2; }"));
    linha->addWidget(pbEnvio);

    lblProgresso = new QLabel(pnlProgresso);
    lblProgresso->setObjectName(QStringLiteral("lblProgresso"));
    QPalette pal = lblProgresso->palette();
    pal.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    lblProgresso->setPalette(pal);
    // Two short lines in a smaller face; wide enough for large counts, so the line does not move.
    QFont fonte = lblProgresso->font();
    fonte.setPixelSize(10);
    lblProgresso->setFont(fonte);
    lblProgresso->setFixedWidth(
        QFontMetrics(fonte).horizontalAdvance(QStringLiteral("Aceitas: 99.999  Recusadas: 99.999")) + 4);
    linha->addWidget(lblProgresso);

    btnParar = new QPushButton(QStringLiteral("Parar envio"), pnlProgresso);
    btnParar->setObjectName(QStringLiteral("btnParar"));
    btnParar->setFixedSize(btnParar->fontMetrics().horizontalAdvance(btnParar->text()) + 18, 24);
    btnParar->setStyleSheet(kEstiloBotaoPequeno);
    btnParar->setAutoDefault(true);
    btnParar->setCursor(Qt::PointingHandCursor);
    btnParar->setToolTip(QStringLiteral("Interrompe o envio: as notas já a caminho recebem a resposta da "
                                        "prefeitura, as outras não são enviadas"));
    connect(btnParar, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnPararClick(); }); });
    linha->addWidget(btnParar);


    // Created stopped; IniciarProgresso starts it and EncerrarProgresso stops it.
    fRelogioProgresso = new QTimer(this);
    fRelogioProgresso->setInterval(kIntervaloProgressoMs);
    connect(fRelogioProgresso, &QTimer::timeout, this, &TTesseraForm::mostrarProgresso);
    pnlProgresso->hide();
}

QString TTesseraForm::TextoBarraProgresso(int pRespondidas, int pTotal) {
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    return QStringLiteral("%1 de %2").arg(local.toString(pRespondidas), local.toString(pTotal));
}

QString TTesseraForm::TextoProgresso(int pRespondidas, int pTotal, int pAceitas, int pRecusadas,
                                     qint64 pDecorridoMs) {
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    QString falta;
    // Tested first, so a total of 0 gives "0:00" and never reaches the division. Otherwise the
    // time left is the average time per answer multiplied by the notes still open: 30 of 120
    // answered in 60000 ms gives 60000 * 90 / 30 = 180000 ms, shown as "~3:00". Before the first
    // answer or the first full second it reads "calculando".
    if (pRespondidas >= pTotal)
        falta = duracao(0);
    else if (pRespondidas == 0 || pDecorridoMs < 1000)
        falta = QStringLiteral("calculando");
    else
        falta = QStringLiteral("~") + duracao(static_cast<qint64>(static_cast<double>(pDecorridoMs) *
                                                                  (pTotal - pRespondidas) / pRespondidas));
    return QStringLiteral("Aceitas: %1  Recusadas: %2\nTempo: %3  Falta: %4")
        .arg(local.toString(pAceitas), local.toString(pRecusadas), duracao(pDecorridoMs), falta);
}

void TTesseraForm::IniciarProgresso(int pTotal) {
    fTotalEnvio = pTotal;
    // Cleared before the first drawing below, which would otherwise show the counts of the
    // previous send.
    fRespondidasEnvio = fAceitasEnvio = fRecusadasEnvio = 0;
    fDecorridoEnvio.start();
    // QProgressBar takes a range of 0 to 0 as a busy indicator, hence the minimum of 1.
    // fTotalEnvio keeps the real total for the text.
    pbEnvio->setRange(0, std::max(1, pTotal));
    btnParar->setEnabled(true);
    pnlResumo->hide();
    pnlProgresso->show();
    // Draws at once, because the timer first fires only after a full interval.
    mostrarProgresso();
    fRelogioProgresso->start();
}

void TTesseraForm::AtualizarProgresso(int pRespondidas, int pAceitas, int pRecusadas) {
    // Nothing is drawn here: however fast the answers come, the strip is redrawn at the pace of
    // the timer.
    fRespondidasEnvio = pRespondidas;
    fAceitasEnvio = pAceitas;
    fRecusadasEnvio = pRecusadas;
}

void TTesseraForm::mostrarProgresso() {
    mostrarLinhaAtualEnvio(); // the grid follows the answers
    // QProgressBar ignores a value above its maximum, so the count is capped to leave the bar full
    // instead of stuck at an older value.
    pbEnvio->setValue(std::min(fRespondidasEnvio, pbEnvio->maximum()));
    pbEnvio->setFormat(TextoBarraProgresso(fRespondidasEnvio, fTotalEnvio));
    if (fInterrupcaoPedida && fSessao) {
        // Stopping: no time left to estimate, only the answers still on their way.
        const TSessaoEnvio::TProgresso p = fSessao->Progresso();
        // Sent minus concluded is what is still on its way: 12 sent and 9 concluded reads
        // "Aguardando 3 respostas".
        lblProgresso->setText(TextoInterrompendo(p.enviadas - p.concluidas));
        return;
    }
    lblProgresso->setText(TextoProgresso(fRespondidasEnvio, fTotalEnvio, fAceitasEnvio, fRecusadasEnvio,
                                         fDecorridoEnvio.elapsed()));
}

QString TTesseraForm::TextoInterrompendo(int pACaminho) {
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    // Exactly one takes the singular; a negative difference is shown as "0 respostas".
    return QStringLiteral("Interrompendo o envio...\nAguardando %1")
        .arg(pACaminho == 1 ? QStringLiteral("1 resposta")
                            : QStringLiteral("%1 respostas").arg(local.toString(std::max(0, pACaminho))));
}

void TTesseraForm::EncerrarProgresso() {
    // The timer stops first, then one last call brings the grid and the counts up to the answers
    // stored since the last tick.
    fRelogioProgresso->stop();
    mostrarProgresso();
    pnlProgresso->hide();
}
