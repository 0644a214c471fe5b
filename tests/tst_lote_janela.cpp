/*
 * Drives the main window through its real controls and checks what the user would see: grid rows,
 * button states, status line, summary and message dialogs. A typical test writes batch bytes to a
 * temporary folder, queues that path as the answer of the file picker, clicks the buttons and then
 * compares the window with its dataset. The scripted dialog layer, Roteiro, is shared by the
 * tests, so it is reset before each one, and an answer has to be queued before the click that
 * consumes it. Private window state, such as the busy flag and the return mode, is read and forced
 * through TJanelaTeste.
 */
#include "app/Aplicacao.h"
#include "app/NotasDesenho.h"
#include "app/NotasModel.h"
#include "messages/Mensagens.h"
#include "messages/MensagensClass.h"
#include "server/RetornoClass.h"
#include "server/SessaoEnvio.h"
#include "server/TransmissaoClass.h"
#include "messages/Roteiro.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <algorithm>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace Qt::StringLiterals;

// QtTest runs the private slots as tests, except init() and the slots ending in _data, which
// supply the rows for the test of the same name. Helpers stay outside the slots section so that
// they are not run as tests.
class TstLoteJanela : public QObject {
    Q_OBJECT

private:
    // Shared by the whole run, so a path returned by grava() stays usable for as long as the test
    // object lives.
    PastaDeLotes fLotes;

    QString grava(const QByteArray& conteudo) { return fLotes.grava(conteudo); }

    // The path goes in first because click() runs the button's handler before it returns. An empty
    // path stands for a cancelled dialog. This only picks the file; loading it takes a separate
    // click on btnCarregarArquivo.
    static void escolhe(TTesseraForm& f, const QString& caminho) {
        Roteiro::escolherArquivo(caminho);
        controle<QAbstractButton>(f, "btnPathFile")->click();
    }

    // Finds the column by its dataset field name, relying on model column c showing dataset field
    // c. The row counts from 0, while the dataset's RecNo counts from 1.
    static QString celula(TTesseraForm& f, int linha, const char* coluna) {
        const QAbstractItemModel* m = controle<QTableView>(f, "griNotas")->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (TJanelaTeste::notas(f).Fields(c).FieldName() == QLatin1String(coluna))
                return m->data(m->index(linha, c)).toString();
        // A marker instead of an empty string, so a misspelt field name cannot pass for a null
        // cell, which also reads as empty.
        return QStringLiteral("<sem coluna>");
    }

private slots:
    // Runs before each test and before each data row. The tests compare absolute message counts,
    // such as exactly one alert, so nothing scripted or shown earlier may carry over.
    void init() {
        Roteiro::ativar();
        Roteiro::limpar();
    }
    void escolherECarregar();
    void gradeTitulosEFormatos();
    void cancelarEscolhaSoDesligaRetorno();
    void caminhoVazio();
    void falhaDeixaEstadoConsistente_data();
    void falhaDeixaEstadoConsistente();
    void modoRetorno();
    void ocupadaNadaFaz();
    void edicaoRepintaALinha();
    void mensagensInteiras_data();
    void mensagensInteiras();
    void recusaDeRetornoInteira();
    void retornoComUmaSoRegra();
    void ordemDeTabulacao_data();
    void ordemDeTabulacao();
};

// Follows the normal path in two steps. Picking only fills in the path and enables the load
// button; loading opens the dataset, fills the grid and moves the enabled state from the load
// button to the send button.
void TstLoteJanela::escolherECarregar() {
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    auto* status = controle<QLabel>(f, "lblStatusTopo");
    const QTableView* grade = controle<QTableView>(f, "griNotas");
    const TClientDataSet& notas = TJanelaTeste::notas(f);
    // Forced on so that the later check proves the pick itself turns it off.
    TJanelaTeste::modoRetorno(f) = true;
    // One of the three lines goes through curta(), and all three must still load as one batch.
    const QString caminho = grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste().curta()}));
    escolhe(f, caminho);
    QCOMPARE(Roteiro::ultimoFiltro(), QStringLiteral("Arquivo TXT|*.txt"));
    QVERIFY(!TJanelaTeste::modoRetorno(f));
    QCOMPARE(controle<QLineEdit>(f, "edPathFile")->text(), QDir::toNativeSeparators(caminho));
    QVERIFY(carregar->isEnabled());
    QVERIFY(!enviar->isEnabled());
    QCOMPARE(status->text(), QStringLiteral("Clique em Carregar Arquivo."));
    QVERIFY(!notas.Active());
    QCOMPARE(grade->model()->rowCount(), 0);

    carregar->click();
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QCOMPARE(notas.RecordCount(), 3);
    QCOMPARE(grade->model()->rowCount(), 3);
    // Loading has to finish on the first note in both places: grid row 0 is the same note as
    // dataset record 1.
    QCOMPARE(grade->currentIndex().row(), 0);
    QCOMPARE(notas.RecNo(), 1);
    QVERIFY(!carregar->isEnabled());
    QVERIFY(enviar->isEnabled());
    QCOMPARE(status->text(), QStringLiteral("Clique em Enviar Arquivo."));
    // The busy flag must be released after a load, or the picker and load buttons would ignore
    // later clicks, as ocupadaNadaFaz shows.
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(TJanelaTeste::municipio(f), 9999);
    // Below the grid: how many notes were loaded and the total of their services.
    QVERIFY(controle<QWidget>(f, "pnlResumo")->isVisible());
    QCOMPARE(controle<QLabel>(f, "lblResumo")->text(),
             QStringLiteral("Notas carregadas: <b>3</b><br>Valor dos serviços: <b>R$ 4.500,00</b>"));

    // Picking again closes the table and hides the labels of the last send.
    auto* empresa = controle<QLabel>(f, "lblNomeEmpresa");
    auto* retornoAtual = controle<QLabel>(f, "lblTTextRetornoAtual");
    // Both labels are shown by hand first; without that, finding them invisible after the second
    // pick would prove nothing.
    empresa->show();
    retornoAtual->show();
    escolhe(f, caminho);
    QVERIFY(!notas.Active());
    QCOMPARE(grade->model()->rowCount(), 0);
    QVERIFY(!empresa->isVisible());
    QVERIFY(!retornoAtual->isVisible());
    QVERIFY(!enviar->isEnabled());
}

// Loads a single note with chosen values, then checks the header titles and widths and the text
// that the grid makes of each kind of field.
void TstLoteJanela::gradeTitulosEFormatos() {
    TTesseraForm f;
    f.show();
    escolhe(f, grava(LinhaTeste()
                         .set("pdt_emissao", "05/01/2024 08:07:06")
                         .set("pvl_servicos", LinhaTeste::valor(123456789))
                         .set("pnr_cepprestador", "01310100")
                         .bytes()));
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    const QTableView* grade = controle<QTableView>(f, "griNotas");
    QCOMPARE(grade->model()->rowCount(), 1);
    const QHeaderView* h = grade->horizontalHeader();
    const QAbstractItemModel* m = grade->model();
    QCOMPARE(m->columnCount(), 61);
    struct Coluna {
        int indice;
        const char* titulo;
        int largura;
    };
    // A sample of columns, with the title and the design width in pixels expected for each. The
    // titles are UTF-8 literals with accents, hence the explicit fromUtf8 in the comparison.
    for (const Coluna& c : {Coluna{2, "Nº Nota", 50}, Coluna{1, "Status do Retorno", 300},
                            Coluna{14, "Nº Série RPS Substituído", 120}, Coluna{22, "Discriminação", 400},
                            Coluna{59, "R$ Outras Deduções", 105}}) {
        QCOMPARE(m->headerData(c.indice, Qt::Horizontal).toString(), QString::fromUtf8(c.titulo));
        // The design's width, or what the title needs.
        QVERIFY(h->sectionSize(c.indice) >= c.largura);
        // The upper bound stops a column from growing without need. With a design width of 50 and
        // a size hint of 70, widths from 50 to 70 pass; with a hint of 40, only 50 does.
        QVERIFY(h->sectionSize(c.indice) <= std::max(c.largura, h->sectionSizeHint(c.indice)));
    }
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Seq."));
    // Every title whole: a column is at least as wide as its title with the header's margins.
    const int margem = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    // Covers indexes 0 to 59, the visible columns. The model has 61, and the last one, index 60,
    // is the hidden plinha.
    for (int c = 0; c < 60; ++c) {
        const QString titulo = m->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(h->sectionSize(c) >= h->fontMetrics().horizontalAdvance(titulo) + margem, qPrintable(titulo));
    }
    QVERIFY(grade->isColumnHidden(60)); // plinha
    for (int c = 0; c < 60; ++c)
        QVERIFY(!grade->isColumnHidden(c));

    QCOMPARE(celula(f, 0, "pId"), QStringLiteral("1"));
    // The amount was given in hundredths: 123456789 appears as 1234567,89. Grid cells use a
    // decimal comma without thousands separators, unlike the summary label, which writes 4.500,00.
    QCOMPARE(celula(f, 0, "pvl_servicos"), QStringLiteral("1234567,89"));
    QCOMPARE(celula(f, 0, "pvl_aliquotaservicos"), QStringLiteral("2,00"));
    QCOMPARE(celula(f, 0, "pvl_pis"), QStringLiteral("0,00"));
    QCOMPARE(celula(f, 0, "pdt_emissao"), QStringLiteral("05/01/2024 08:07:06"));
    QCOMPARE(celula(f, 0, "pdt_emissaorps"), QStringLiteral("15/03/2024"));
    QCOMPARE(celula(f, 0, "pdt_cancelamento"), QString()); // null
    QCOMPARE(celula(f, 0, "pst_retorno"), QString());
    // The postcode was set as 01310100 and loses its leading zero in the grid, while the fourteen
    // digits of the CNPJ below appear in full.
    QCOMPARE(celula(f, 0, "pnr_cepprestador"), QStringLiteral("1310100"));
    QCOMPARE(celula(f, 0, "pnr_cnpjprestador"), QStringLiteral("12345678000195"));
    QCOMPARE(celula(f, 0, "pds_discriminacao"), QStringLiteral("Serviços de desenvolvimento de sistemas"));
    const QVariant alinhamento = m->data(m->index(0, 15), Qt::TextAlignmentRole);
    // Tests the one flag with a mask, because the alignment value may also carry a vertical flag.
    QVERIFY(alinhamento.value<Qt::Alignment>() & Qt::AlignRight);
}

// Cancelling the picker leaves the return mode but must leave the loaded batch alone: same path,
// same row, and sending still possible.
void TstLoteJanela::cancelarEscolhaSoDesligaRetorno() {
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    const QLineEdit* caminho = controle<QLineEdit>(f, "edPathFile");
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste()})));
    carregar->click();
    const QString antes = caminho->text();
    // Set again here because the successful pick above has already cleared it.
    TJanelaTeste::modoRetorno(f) = true;
    escolhe(f, QString()); // cancelled
    QVERIFY(!TJanelaTeste::modoRetorno(f));
    QCOMPARE(caminho->text(), antes);
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 1);
    QCOMPARE(controle<QTableView>(f, "griNotas")->model()->rowCount(), 1);
    QVERIFY(controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(!carregar->isEnabled());
}

void TstLoteJanela::caminhoVazio() {
    TTesseraForm f;
    f.show();
    QApplication::setActiveWindow(&f);
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    // click() does nothing on a disabled button, so the button is enabled by hand to make sure the
    // handler runs with no path chosen.
    carregar->setEnabled(true);
    carregar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, QStringLiteral("Informe o Arquivo!"));
    QVERIFY(TJanelaTeste::livre(f));
}

void TstLoteJanela::falhaDeixaEstadoConsistente_data() {
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("linhas");

    // The field spans positions 59 to 73, which is 15 characters, and the test value is also 15
    // long, so only the letter x is wrong and the line length stays valid.
    QTest::newRow("terceira linha com letra no RPS")
        << LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste().set("pnr_rps", "0000000001x3456")})
        << "alerta"
        << QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: "
                          "\"0000000001x3456\" na Linha 3")
        << 2;
    QTest::newRow("status 2 na segunda: a linha parcial fica")
        << LinhaTeste::arquivo({LinhaTeste(), LinhaTeste().set("pst_nfse", "2")}) << "alerta"
        << QStringLiteral("Status da Nota Inválido. Posição 16 até a posição 16 deve conter a constante "
                          "\"1\"!\r\rEncontrado: \"2\" na Linha 2")
        << 2;
    // Each line is valid by itself; the conflict only appears when the second is compared with the
    // first, so one note is already in the grid.
    QTest::newRow("município diferente")
        << LinhaTeste::arquivo({LinhaTeste(4205), LinhaTeste(4206)}) << "erro"
        << QStringLiteral("Municípios diferentes identificados no arquivo!") << 1;
    // The text has the shape of a date but names a day that does not exist, since February 2024
    // ends on the 29th. It fails on the first line and leaves no rows.
    QTest::newRow("data inválida") << LinhaTeste::arquivo({LinhaTeste().set("pdt_emissaorps", "31/02/2024")})
                                   << "erro"
                                   << QStringLiteral(
                                          "Data Inválida na posição 80\rEncontrado \"31/02/2024\" na linha 1")
                                   << 0;
    QTest::newRow("linha vazia no fim")
        << QByteArray(LinhaTeste().bytes() + "\r\n\r\n") << "alerta"
        << QStringLiteral(
               "Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: 0 na linha 2")
        << 1;
    QTest::newRow("arquivo vazio") << QByteArray() << "alerta"
                                   << QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!") << 0;
}

// Whatever makes the load fail, the window must end in one coherent state: grid and dataset agree
// on the remaining rows, sending is blocked, loading is still offered and the busy flag is
// released.
void TstLoteJanela::falhaDeixaEstadoConsistente() {
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, tipo);
    QFETCH(QString, texto);
    QFETCH(int, linhas);
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    const QTableView* grade = controle<QTableView>(f, "griNotas");
    const TClientDataSet& notas = TJanelaTeste::notas(f);
    // An arbitrary value planted before the load. Finding it unchanged at the end shows that a
    // failed load does not overwrite the municipality, whereas a successful one does.
    TJanelaTeste::municipio(f) = 77;
    escolhe(f, grava(conteudo));
    carregar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, tipo);
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, texto);
    QCOMPARE(notas.RecordCount(), linhas);
    QCOMPARE(grade->model()->rowCount(), linhas);
    // With no rows left there is no current record or current cell to compare.
    if (linhas) {
        QCOMPARE(notas.RecNo(), 1);
        QCOMPARE(grade->currentIndex().row(), 0);
    }
    QVERIFY(!controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(carregar->isEnabled()); // unchanged: the user may fix the file and load again
    QCOMPARE(controle<QLabel>(f, "lblStatusTopo")->text(), QStringLiteral("Clique em Carregar Arquivo."));
    // isHidden() reports the panel's own hidden state, while isVisible() would also be false if
    // merely the parent window were not shown.
    QVERIFY(controle<QWidget>(f, "pnlResumo")->isHidden()); // no count of a batch that did not load whole
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(TJanelaTeste::municipio(f), 77);
}

// The returns button picks and loads in one click, so escolhe() and the load button are not used
// for return files.
void TstLoteJanela::modoRetorno() {
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    auto* retornos = controle<QAbstractButton>(f, "btnRetornos");
    // A batch loaded first; then a return file picked through the returns button, which loads it in the
    // return mode.
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste()})));
    carregar->click();
    QVERIFY(enviar->isEnabled());
    const QString retorno =
        grava(LinhaTeste::arquivo({LinhaTeste().mensagem(QStringLiteral("OK! Nota 1 inserida.")),
                                   LinhaTeste().curta().mensagem(QStringLiteral("ERRO: CMC inválido"))}));
    Roteiro::escolherArquivo(retorno);
    retornos->click();
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QCOMPARE(controle<QLineEdit>(f, "edPathFile")->text(), retorno);
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 2);
    // Nothing can be sent from the rows of a return file; the status line says so.
    QCOMPARE(
        controle<QLabel>(f, "lblStatusTopo")->text(),
        QStringLiteral("Retorno carregado só para consulta. Para enviar, selecione um arquivo de lote."));
    QVERIFY(!enviar->isEnabled());
    QVERIFY(!carregar->isEnabled());
    const QAbstractItemModel* m = controle<QTableView>(f, "griNotas")->model();
    // The role gives the return text of the whole row whatever column is asked, which is why
    // columns 30 and 5 are probed here rather than the text's own column.
    QCOMPARE(m->data(m->index(0, 30), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("OK! Nota 1 inserida."));
    QCOMPARE(m->data(m->index(1, 5), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("ERRO: CMC inválido"));
    QCOMPARE(celula(f, 1, "pst_retorno"), QStringLiteral("ERRO: CMC inválido"));

    // The status rule holds in return mode as well.
    Roteiro::escolherArquivo(grava(LinhaTeste::arquivo({LinhaTeste().set("pst_nfse", "3").mensagem(u"OK!"_s)})));
    retornos->click();
    // The first return file loaded without a message, so this one message belongs to the refused
    // file.
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QVERIFY(Roteiro::mensagensMostradas()[0].texto.startsWith(QStringLiteral("Status da Nota Inválido.")));
    QVERIFY(TJanelaTeste::livre(f));
}

// While the window is busy, the picker and the load button must ignore clicks without any message.
// The flag is forced here instead of running a real operation.
void TstLoteJanela::ocupadaNadaFaz() {
    TTesseraForm f;
    f.show();
    auto* escolher = controle<QAbstractButton>(f, "btnPathFile");
    const QLineEdit* caminho = controle<QLineEdit>(f, "edPathFile");
    const QString lote = grava(LinhaTeste::arquivo({LinhaTeste()}));
    escolhe(f, lote);
    TJanelaTeste::livre(f) = false;
    // Picking a file always clears this mode, so finding it still on shows that the picker's
    // handler left early.
    TJanelaTeste::modoRetorno(f) = true;
    // The same content as the first batch, so the path shown in the edit box is what tells the two
    // picks apart.
    const QString outro = grava(LinhaTeste::arquivo({LinhaTeste()}));
    Roteiro::escolherArquivo(outro);
    escolher->click();
    QVERIFY(TJanelaTeste::modoRetorno(f)); // the picker did nothing and showed no dialog
    QCOMPARE(caminho->text(), QDir::toNativeSeparators(lote));
    // The first pick left this button enabled, so the click does reach the handler and it is the
    // busy flag that stops it.
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    QVERIFY(!TJanelaTeste::notas(f).Active());
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    TJanelaTeste::livre(f) = true;
    escolher->click(); // the queued path is still there
    QCOMPARE(caminho->text(), QDir::toNativeSeparators(outro));
}

// An edit made through the dataset has to reach the grid as one change notice for the row
// concerned, and must not alter the neighbouring rows.
void TstLoteJanela::edicaoRepintaALinha() {
    TTesseraForm f;
    f.show();
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste()})));
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    const QAbstractItemModel* m = controle<QTableView>(f, "griNotas")->model();
    TClientDataSet& notas = TJanelaTeste::notas(f);
    // Created after the load, so the signals sent while the grid was being filled are not counted.
    QSignalSpy mudancas(m, &QAbstractItemModel::dataChanged);
    // Record 2 of the dataset is row 1 of the model, as the checks below expect. Moving, editing
    // and posting must add up to a single dataChanged.
    notas.SetRecNo(2);
    notas.Edit();
    notas.FieldByName(QStringLiteral("pst_retorno")).SetAsString(QStringLiteral("OK! inserida"));
    notas.Post();
    QCOMPARE(mudancas.count(), 1);
    QCOMPARE(mudancas[0][0].toModelIndex().row(), 1);
    QCOMPARE(m->data(m->index(1, 0), TNotasModel::PapelRetorno).toString(), QStringLiteral("OK! inserida"));
    QCOMPARE(m->data(m->index(0, 0), TNotasModel::PapelRetorno).toString(), QString());
}

namespace {

// Whether the message dialog shows its whole text: the label is as tall as its text needs at its width, and
// no line is wider than the label.
QString textoCortado(const TMensagemForm& d) {
    const QLabel* l = d.TipoLabel;
    if (l->height() < l->heightForWidth(l->width()))
        return QStringLiteral("altura %1 < %2").arg(l->height()).arg(l->heightForWidth(l->width()));
    // Height alone is not enough: a word too long to wrap sticks out sideways without adding
    // lines. Each paragraph is therefore laid out again with the label's font and width.
    for (const QString& paragrafo : l->text().split(QLatin1Char('\n'))) {
        QTextLayout linhas(paragrafo, l->font());
        QTextOption opcao;
        // WordWrap breaks only between words, so an unbreakable stretch keeps its full natural
        // width and is caught below.
        opcao.setWrapMode(QTextOption::WordWrap);
        linhas.setTextOption(opcao);
        linhas.beginLayout();
        for (QTextLine linha = linhas.createLine(); linha.isValid(); linha = linhas.createLine()) {
            // The width has to be set before the natural width is read, because it decides how
            // much text falls on this line.
            linha.setLineWidth(l->width());
            if (linha.naturalTextWidth() > l->width())
                return QStringLiteral("linha de %1 px: %2")
                    .arg(linha.naturalTextWidth())
                    .arg(paragrafo.mid(linha.textStart(), linha.textLength()));
        }
        linhas.endLayout();
    }
    // bottom() is the last pixel row inside the label. A label at y 10 with height 40 ends at 49,
    // so it passes with the panel at 50 and fails with it at 49.
    if (l->geometry().bottom() >= d.Panel1->y()) return QStringLiteral("o texto passa do rodapé");
    return {};
}

} // namespace

void TstLoteJanela::mensagensInteiras_data() {
    QTest::addColumn<QString>("mensagem");
    const QString pasta = QStringLiteral("/home/usuario/Documentos/Notas fiscais de serviço eletrônicas/"
                                         "2026/dezembro/faturamento-da-segunda-quinzena");
    // Long on purpose: twelve line numbers are listed, matching the count of 12, and 25000 less
    // those 12 gives the 24988 passed last.
    QTest::newRow("retorno perguntado") << TTesseraForm::TextoConferenciaRetorno(
        {25000, 12, {3, 17, 250, 1001, 1002, 1003, 2004, 3005, 4006, 5007, 6008, 7009}, 19988}, 24988);
    QTest::newRow("conexão caída") << TSessaoEnvio::TextoSemResposta(12345, 678, true,
                                                                     TTesseraForm::ComoReenviarPendentes);
    QTest::newRow("fechada durante o envio")
        << QStringLiteral("Envio interrompido. As respostas recebidas estão no arquivo de retorno:\r") + pasta +
               QStringLiteral("/Retornos/NFSE000123456-20261218005424.RET");
}

// Every message of the window shown whole in its dialog: a lot of text makes the dialog taller, and a path
// wider than the dialog breaks at its separators.
void TstLoteJanela::mensagensInteiras() {
    QFETCH(QString, mensagem);
    // If the dialog never opens, this text remains and the test fails, instead of passing on an
    // empty result.
    QString cortado = QStringLiteral("(não mostrada)");
    // The callback must be in place before Alerta opens the dialog. It measures while the dialog
    // is on screen and then rejects it, so that the call can return without a user.
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        cortado = textoCortado(*qobject_cast<TMensagemForm*>(d));
        d->reject();
    });
    Mensagem::Alerta(mensagem, QString());
    QVERIFY2(cortado.isEmpty(), qPrintable(cortado));
}

// A batch given as a return file, in a folder with a long name: the refusal names the file and ends with the
// folder to choose from, all of it shown.

// A batch given as a return file, in a folder with a long name: the refusal, path and all, is shown whole.
void TstLoteJanela::recusaDeRetornoInteira() {
    QDir pasta(fLotes.caminho());
    const QString funda = QStringLiteral("Notas fiscais de serviço eletrônicas/2026/dezembro/"
                                         "faturamento-da-segunda-quinzena-de-dezembro");
    QVERIFY(pasta.mkpath(funda));
    const QString lote = pasta.filePath(funda + QStringLiteral("/lote-do-faturamento.txt"));
    QFile arquivo(lote);
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    arquivo.write(LinhaTeste::arquivo({LinhaTeste()}));
    // Closing flushes the bytes to disk before the window reads the file.
    arquivo.close();
    TTesseraForm f;
    f.show();
    QString texto, cortado = QStringLiteral("(não mostrada)");
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        auto* m = qobject_cast<TMensagemForm*>(d);
        // The wording is checked on the caption property, while textoCortado measures the text the
        // label really displays.
        texto = m->TipoLabel->property("caption").toString();
        cortado = textoCortado(*m);
        d->reject();
    });
    Roteiro::escolherArquivo(lote);
    controle<QAbstractButton>(f, "btnRetornos")->click();
    QVERIFY2(texto.contains(QStringLiteral("não é um arquivo de retorno")), qPrintable(texto));
    QVERIFY(texto.endsWith(QStringLiteral("Escolha um arquivo da pasta Retornos.")));
    QVERIFY2(cortado.isEmpty(), qPrintable(cortado));
}

// A return file whose texts and marks disagree, cut in the text of its last line (a note never sent, which
// keeps the batch's emission date at 17-35): the grid counts and paints each note as accepted exactly when
// the file records an acceptance, and leaves the cut line out with a warning.
void TstLoteJanela::retornoComUmaSoRegra() {
    const QDateTime login(QDate(2024, 3, 20), QTime(9, 30, 0));
    const QByteArray lote = LinhaTeste().bytes();
    // Builds one return line whose acceptance mark and text are chosen separately, so they can
    // contradict each other. An accepted note gets number 1001, a refused one 0.
    const auto linha = [&](bool aceita, const QString& texto) {
        return TArquivoRetorno::PecasNota(aceita ? 1001 : 0, 1, aceita, login, "202403", lote, {}, texto).join();
    };
    const QByteArray naoEnviada = TArquivoRetorno::LinhaErro(
        LinhaTeste().set("pdt_emissao", "15/03/2024 10:00:00").bytes(), TArquivoRetorno::MensagemEnvioInterrompido);
    const QByteArray conteudo = linha(true, QStringLiteral("OK! NFS-e Nº 1001 GERADA COM SUCESSO.")) +
                                linha(false, QStringLiteral("OK! SEM A MARCA DE ACEITE.")) +
                                linha(true, QStringLiteral("NFS-e 1003 GERADA.")) +
                                linha(false, QStringLiteral("ERRO! RPS INVÁLIDO.")) +
                                naoEnviada.left(3443 + 30);
    TTesseraForm f;
    f.show();
    Roteiro::escolherArquivo(grava(conteudo));
    controle<QAbstractButton>(f, "btnRetornos")->click();
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 4);
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QVERIFY2(Roteiro::mensagensMostradas()[0].texto.contains(QStringLiteral("A linha 5")),
             qPrintable(Roteiro::mensagensMostradas()[0].texto));
    // The label holds HTML, so it is converted to plain text, and simplified() turns line breaks
    // and repeated spaces into single spaces. The cut line is in none of the three counts.
    QTextDocument resumo;
    resumo.setHtml(controle<QLabel>(f, "lblResumo")->text());
    QCOMPARE(resumo.toPlainText().simplified(), QStringLiteral("Aceitas: 2 Recusadas: 2 Sem resposta: 0"));
    auto* grade = controle<QTableView>(f, "griNotas");
    // A selected row would be painted in the selection colour and hide the colour being tested.
    grade->clearSelection();
    QCoreApplication::processEvents();
    const QImage imagem = grade->viewport()->grab().toImage();
    QStringList cores;
    for (int l = 0; l < 4; ++l) {
        const QRect c = grade->visualRect(grade->model()->index(l, 2));
        // Samples a point near the top right corner of the cell, 2 pixels in and 3 down, to read
        // the background and not the text.
        cores << imagem.pixelColor(c.right() - 2, c.top() + 3).name();
    }
    const QString verde = TNotasDesenho::Processada.name(), amarelo = TNotasDesenho::Falhou.name();
    // The colours follow the marks in order, true, false, true, false, whatever the texts say.
    QCOMPARE(cores, (QStringList{verde, amarelo, verde, amarelo}));
}

// The expected stops follow the buttons that can act in each state: a loaded batch offers sending
// but not loading, a failed one the reverse, and a return file neither.
void TstLoteJanela::ordemDeTabulacao_data() {
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QStringList>("ordem");
    QTest::newRow("lote carregado")
        << QStringLiteral("lote")
        << QStringList{u"btnPathFile"_s, u"btnEnviarArquivo"_s, u"btnRetornos"_s, u"btnPendentesRetorno"_s,
                       u"griNotas"_s, u"BtnFechar"_s};
    QTest::newRow("retorno carregado")
        << QStringLiteral("retorno")
        << QStringList{u"btnPathFile"_s, u"btnRetornos"_s, u"btnRelatorio"_s, u"btnPlanilha"_s, u"griNotas"_s,
                       u"chkSomentePendentes"_s, u"btnProximoErro"_s, u"BtnFechar"_s};
    QTest::newRow("lote com falha")
        << QStringLiteral("falha")
        << QStringList{u"btnPathFile"_s, u"btnCarregarArquivo"_s, u"btnRetornos"_s, u"btnListarFalhas"_s,
                       u"griNotas"_s, u"BtnFechar"_s};
}

// The keyboard reaches every control that can act, in reading order, and leaves the grid with Tab; Shift+Tab
// walks back. Each stop has a name for screen readers. After a batch loads, the focus is on the send.
void TstLoteJanela::ordemDeTabulacao() {
    QFETCH(QString, estado);
    QFETCH(QStringList, ordem);
    TTesseraForm f;
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    if (estado == QLatin1String("lote")) {
        escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste().set("pnr_rps", LinhaTeste::zeros(2, 15))})));
        controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
        QCOMPARE(QApplication::focusWidget(), controle<QWidget>(f, "btnEnviarArquivo"));
    } else if (estado == QLatin1String("retorno")) {
        Roteiro::escolherArquivo(
            grava(LinhaTeste::arquivo({LinhaTeste().mensagem(QStringLiteral("OK! Nota 1 inserida.")),
                                       LinhaTeste().mensagem(QStringLiteral("ERRO: CMC inválido"))})));
        controle<QAbstractButton>(f, "btnRetornos")->click();
    } else {
        // The empty second line makes the load fail after the first note is in, which gives the
        // failed state with a row in the grid.
        escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste(), QByteArray()})));
        controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    }
    // Only the failed batch shows a message; one in another state would mean the setup did not
    // reach the state under test.
    QVERIFY(Roteiro::mensagensMostradas().size() == (estado == QLatin1String("falha") ? 1 : 0));
    // The window is activated again after the loading steps, because focusWidget() and the key
    // events below depend on it being the active one.
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    controle<QWidget>(f, "btnPathFile")->setFocus();
    QStringList andou;
    // The name is recorded before Tab is pressed, so a list of 6 stops sends 6 Tabs and the last
    // one must come back to the first stop.
    for (int i = 0; i < ordem.size(); ++i) {
        QWidget* foco = QApplication::focusWidget();
        QVERIFY(foco);
        andou << foco->objectName();
        QVERIFY2(!foco->accessibleName().isEmpty(), qPrintable(foco->objectName()));
        QTest::keyClick(foco, Qt::Key_Tab);
    }
    QCOMPARE(andou, ordem);
    // Round the walk and back.
    QCOMPARE(QApplication::focusWidget()->objectName(), ordem.first());
    // From the first stop, Shift+Tab must wrap round to the last, which shows that the chain is
    // closed in both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), ordem.last());
}

// Generates main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstLoteJanela)
#include "tst_lote_janela.moc"
