/*
 * Puts two link-like buttons above the grid, one saving the notes as a CSV spreadsheet and the
 * other saving a PDF report. After a send, GuardarEnvioParaRelatorio keeps its header and outcomes
 * in the window and shows the buttons; hiding them through MostrarAcoesRelatorio drops that data
 * again. A click ends in SalvarRelatorio, which builds the report at that moment from the return
 * file in the grid or from the kept send. criarRelatorio needs btnListarFalhas and lblRetornoAtual
 * to exist already, as it takes its positions and style from them.
 */
#include "app/Aplicacao.h"
#include "app/NotasFiltro.h"
#include "app/Tessera.h"
#include "components/CLabelLink.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/Falha.h"
#include "report/RelatorioPdf.h"
#include "server/RelatorioEnvio.h"
#include "server/SessaoEnvio.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

// The report of a send and the spreadsheet of its notes: after a send, or with a return file in the grid.

void TTesseraForm::criarRelatorio() {
    // Above the grid's right end, where the links of a loaded batch show; they are hidden whenever these show.
    const auto link = [this](const QString& pTexto, const char* pNome, const QString& pDica) {
        auto* b = new QPushButton(pTexto, this);
        b->setObjectName(QLatin1String(pNome));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(pDica);
        b->setStyleSheet(btnListarFalhas->styleSheet());
        b->setFixedSize(b->fontMetrics().horizontalAdvance(pTexto) + 16, 17);
        b->hide();
        return b;
    };
    btnPlanilha = link(QStringLiteral("Exportar planilha…"), "btnPlanilha",
                       QStringLiteral("Salva as notas da grade numa planilha (CSV) que o Excel e o LibreOffice "
                                      "abrem com os valores e as datas no formato brasileiro"));
    btnRelatorio = link(QStringLiteral("Relatório…"), "btnRelatorio",
                        QStringLiteral("Salva em PDF o relatório do envio: empresa, arquivos, horários, cada nota "
                                       "com a resposta da prefeitura e os totais por situação"));
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge: x
    // 700 with width 100 gives right() 799 and direita 800. The buttons are then placed from right
    // to left, each by its own width.
    const int direita = btnListarFalhas->geometry().right() + 1;
    btnPlanilha->move(direita - btnPlanilha->width(), btnListarFalhas->y());
    btnRelatorio->move(btnPlanilha->x() - btnRelatorio->width(), btnListarFalhas->y());
    // The path of the last return file ends before them.
    lblRetornoAtual->setFixedWidth(btnRelatorio->x() - 8 - lblRetornoAtual->x());
    connect(btnRelatorio, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnRelatorioClick(); }); });
    connect(btnPlanilha, &QPushButton::clicked, this,
            [this] { TAplicacao::protegido([this] { btnPlanilhaClick(); }); });
}

void TTesseraForm::GuardarEnvioParaRelatorio(const TSessaoEnvio& pSessao, const QString& pShaLote) {
    // The header is built now because edPathFile still names the batch that was sent;
    // btnRetornosClick later overwrites that field with the path of a return file.
    fCabecalhoRelatorio = TRelatorioEnvio::CabecalhoDoEnvio(pSessao, fMunicipio, edPathFile->text().trimmed(),
                                                            pShaLote);
    fDesfechosRelatorio = pSessao.Desfechos();
    MostrarAcoesRelatorio(true);
}

void TTesseraForm::MostrarAcoesRelatorio(bool pMostrar) {
    // Hiding also forgets the last send, so that its outcomes cannot end up in a report of other
    // rows. Showing leaves the data as it is.
    if (!pMostrar) {
        fCabecalhoRelatorio.reset();
        fDesfechosRelatorio.clear();
    }
    btnRelatorio->setVisible(pMostrar);
    btnPlanilha->setVisible(pMostrar);
}

TRelatorioEnvio TTesseraForm::RelatorioAtual() const {
    // A return file in the grid takes precedence over a kept send. Without either, value_or
    // supplies an empty header, so the report can still be built.
    if (fRetornoNaGrade)
        return TRelatorioEnvio::DoRetorno(*CDSNotas, fMunicipio, QDir::fromNativeSeparators(edPathFile->text().trimmed()));
    // Rows that an earlier return file or send accepted keep that outcome.
    return TRelatorioEnvio::DoEnvio(*CDSNotas, fCabecalhoRelatorio.value_or(TRelatorioEnvio::TCabecalho{}),
                                    fDesfechosRelatorio, [this](int pLinha) {
                                        return fFiltro->Situacao(pLinha) == TNotasFiltro::TSituacao::Aceita;
                                    });
}

namespace {

// Beside the return file, with its name: NFSE...-relatorio.pdf.
QString sugestao(const TRelatorioEnvio& pRelatorio, const QString& pPasta, const QString& pFinal) {
    // Only the last suffix is cut: "lote.01.ret" gives "lote.01-notas.csv". With no return file in
    // the header the name becomes "envio-notas.csv".
    QString base = QFileInfo(pRelatorio.Cabecalho().arquivoRetorno).completeBaseName();
    if (base.isEmpty()) base = QStringLiteral("envio");
    return QDir(pPasta).filePath(base + pFinal);
}

// The file to write, asked of the user; empty when cancelled.
QString pedirArquivo(QWidget* pJanela, const QString& pSugerido, const QString& pFiltro, const QString& pExtensao) {
    QString caminho = Roteiro::salvarArquivo(pJanela, pSugerido, pFiltro);
    if (caminho.trimmed().isEmpty()) return {};
    // A name typed without a suffix gets the one of the chosen format, "maio" becoming "maio.pdf";
    // a name that has a suffix is kept as typed.
    if (QFileInfo(caminho).suffix().isEmpty()) caminho += pExtensao;
    return caminho;
}

} // namespace

void TTesseraForm::btnRelatorioClick() {
    SalvarRelatorio(true);
}

void TTesseraForm::btnPlanilhaClick() {
    SalvarRelatorio(false);
}

void TTesseraForm::SalvarRelatorio(bool pPdf) {
    // PodeFechar also serves as a busy flag: it is false while a file is being written below, and
    // a click in that state does nothing.
    if (!PodeFechar) return;
    const TRelatorioEnvio relatorio = RelatorioAtual();
    const QString caminho =
        pPdf ? pedirArquivo(this, sugestao(relatorio, PastaRetornos(), QStringLiteral("-relatorio.pdf")),
                            QStringLiteral("Relatório PDF|*.pdf"), QStringLiteral(".pdf"))
             : pedirArquivo(this, sugestao(relatorio, PastaRetornos(), QStringLiteral("-notas.csv")),
                            QStringLiteral("Planilha CSV|*.csv"), QStringLiteral(".csv"));
    if (caminho.isEmpty()) return;
    // The fault is carried out of the block so that its message appears only after the normal
    // cursor is back and PodeFechar is true again.
    std::optional<TFalha> falha;
    {
        PodeFechar = false;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            if (pPdf)
                TRelatorioPdf::Gravar(relatorio, caminho);
            else
                relatorio.GravarPlanilha(*CDSNotas, caminho);
        } catch (const EFalha& f) {
            falha = f.falha();
        }
        QApplication::restoreOverrideCursor();
        PodeFechar = true;
    }
    if (falha) {
        Mensagem::MostrarFalha(*falha);
        return;
    }
    Mensagem::Informa((pPdf ? QStringLiteral("Relatório gravado em:\r") : QStringLiteral("Planilha gravada em:\r")) +
                      QDir::toNativeSeparators(caminho));
}
