#include "app/Aplicacao.h"
#include "app/NotasModel.h"
#include "messages/Roteiro.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstLoteJanela : public QObject {
    Q_OBJECT

private:
    PastaDeLotes fLotes;

    QString grava(const QByteArray& conteudo) { return fLotes.grava(conteudo); }

    static void escolhe(TTesseraForm& f, const QString& caminho) {
        Roteiro::escolherArquivo(caminho);
        controle<QAbstractButton>(f, "btnPathFile")->click();
    }

    static QString celula(TTesseraForm& f, int linha, const char* coluna) {
        const QAbstractItemModel* m = controle<QTableView>(f, "griNotas")->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (TJanelaTeste::notas(f).Fields(c).FieldName() == QLatin1String(coluna))
                return m->data(m->index(linha, c)).toString();
        return QStringLiteral("<sem coluna>");
    }

private slots:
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
};

void TstLoteJanela::escolherECarregar() {
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    auto* status = controle<QLabel>(f, "lblStatusTopo");
    const QTableView* grade = controle<QTableView>(f, "griNotas");
    const TClientDataSet& notas = TJanelaTeste::notas(f);
    TJanelaTeste::modoRetorno(f) = true;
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
    QCOMPARE(grade->currentIndex().row(), 0);
    QCOMPARE(notas.RecNo(), 1);
    QVERIFY(!carregar->isEnabled());
    QVERIFY(enviar->isEnabled());
    QCOMPARE(status->text(), QStringLiteral("Clique em Enviar Arquivo."));
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(TJanelaTeste::municipio(f), 9999);
    // Below the grid: how many notes were loaded and the total of their services.
    QVERIFY(controle<QWidget>(f, "pnlResumo")->isVisible());
    QCOMPARE(controle<QLabel>(f, "lblResumo")->text(),
             QStringLiteral("Notas carregadas: <b>3</b><br>Valor dos serviços: <b>R$ 4.500,00</b>"));

    // Picking again closes the table and hides the labels of the last send.
    auto* empresa = controle<QLabel>(f, "lblNomeEmpresa");
    auto* retornoAtual = controle<QLabel>(f, "lblTTextRetornoAtual");
    empresa->show();
    retornoAtual->show();
    escolhe(f, caminho);
    QVERIFY(!notas.Active());
    QCOMPARE(grade->model()->rowCount(), 0);
    QVERIFY(!empresa->isVisible());
    QVERIFY(!retornoAtual->isVisible());
    QVERIFY(!enviar->isEnabled());
}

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
    for (const Coluna& c : {Coluna{2, "Nº Nota", 50}, Coluna{1, "Status do Retorno", 300},
                            Coluna{14, "Nº Série RPS Substituído", 120}, Coluna{22, "Discriminação", 400},
                            Coluna{59, "R$ Outras Deduções", 105}}) {
        QCOMPARE(m->headerData(c.indice, Qt::Horizontal).toString(), QString::fromUtf8(c.titulo));
        QCOMPARE(h->sectionSize(c.indice), c.largura);
    }
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Seq."));
    QVERIFY(grade->isColumnHidden(60)); // plinha
    for (int c = 0; c < 60; ++c)
        QVERIFY(!grade->isColumnHidden(c));

    QCOMPARE(celula(f, 0, "pId"), QStringLiteral("1"));
    QCOMPARE(celula(f, 0, "pvl_servicos"), QStringLiteral("1234567,89"));
    QCOMPARE(celula(f, 0, "pvl_aliquotaservicos"), QStringLiteral("2,00"));
    QCOMPARE(celula(f, 0, "pvl_pis"), QStringLiteral("0,00"));
    QCOMPARE(celula(f, 0, "pdt_emissao"), QStringLiteral("05/01/2024 08:07:06"));
    QCOMPARE(celula(f, 0, "pdt_emissaorps"), QStringLiteral("15/03/2024"));
    QCOMPARE(celula(f, 0, "pdt_cancelamento"), QString()); // null
    QCOMPARE(celula(f, 0, "pst_retorno"), QString());
    QCOMPARE(celula(f, 0, "pnr_cepprestador"), QStringLiteral("1310100"));
    QCOMPARE(celula(f, 0, "pnr_cnpjprestador"), QStringLiteral("12345678000195"));
    QCOMPARE(celula(f, 0, "pds_discriminacao"), QStringLiteral("Serviços de desenvolvimento de sistemas"));
    const QVariant alinhamento = m->data(m->index(0, 15), Qt::TextAlignmentRole);
    QVERIFY(alinhamento.value<Qt::Alignment>() & Qt::AlignRight);
}

void TstLoteJanela::cancelarEscolhaSoDesligaRetorno() {
    TTesseraForm f;
    f.show();
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    const QLineEdit* caminho = controle<QLineEdit>(f, "edPathFile");
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste()})));
    carregar->click();
    const QString antes = caminho->text();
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
    QTest::newRow("município diferente")
        << LinhaTeste::arquivo({LinhaTeste(4205), LinhaTeste(4206)}) << "erro"
        << QStringLiteral("Municípios diferentes identificados no arquivo!") << 1;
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
    TJanelaTeste::municipio(f) = 77;
    escolhe(f, grava(conteudo));
    carregar->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, tipo);
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, texto);
    QCOMPARE(notas.RecordCount(), linhas);
    QCOMPARE(grade->model()->rowCount(), linhas);
    if (linhas) {
        QCOMPARE(notas.RecNo(), 1);
        QCOMPARE(grade->currentIndex().row(), 0);
    }
    QVERIFY(!controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(carregar->isEnabled()); // unchanged: the user may fix the file and load again
    QCOMPARE(controle<QLabel>(f, "lblStatusTopo")->text(), QStringLiteral("Clique em Carregar Arquivo."));
    QVERIFY(controle<QWidget>(f, "pnlResumo")->isHidden()); // no count of a batch that did not load whole
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(TJanelaTeste::municipio(f), 77);
}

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
    QCOMPARE(m->data(m->index(0, 30), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("OK! Nota 1 inserida."));
    QCOMPARE(m->data(m->index(1, 5), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("ERRO: CMC inválido"));
    QCOMPARE(celula(f, 1, "pst_retorno"), QStringLiteral("ERRO: CMC inválido"));

    // The status rule holds in return mode as well.
    Roteiro::escolherArquivo(grava(LinhaTeste().set("pst_nfse", "3").mensagem(u"OK!"_s).bytes()));
    retornos->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QVERIFY(Roteiro::mensagensMostradas()[0].texto.startsWith(QStringLiteral("Status da Nota Inválido.")));
    QVERIFY(TJanelaTeste::livre(f));
}

void TstLoteJanela::ocupadaNadaFaz() {
    TTesseraForm f;
    f.show();
    auto* escolher = controle<QAbstractButton>(f, "btnPathFile");
    const QLineEdit* caminho = controle<QLineEdit>(f, "edPathFile");
    const QString lote = grava(LinhaTeste::arquivo({LinhaTeste()}));
    escolhe(f, lote);
    TJanelaTeste::livre(f) = false;
    TJanelaTeste::modoRetorno(f) = true;
    const QString outro = grava(LinhaTeste::arquivo({LinhaTeste()}));
    Roteiro::escolherArquivo(outro);
    escolher->click();
    QVERIFY(TJanelaTeste::modoRetorno(f)); // the picker did nothing and showed no dialog
    QCOMPARE(caminho->text(), QDir::toNativeSeparators(lote));
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    QVERIFY(!TJanelaTeste::notas(f).Active());
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    TJanelaTeste::livre(f) = true;
    escolher->click(); // the queued path is still there
    QCOMPARE(caminho->text(), QDir::toNativeSeparators(outro));
}

void TstLoteJanela::edicaoRepintaALinha() {
    TTesseraForm f;
    f.show();
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste()})));
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    const QAbstractItemModel* m = controle<QTableView>(f, "griNotas")->model();
    TClientDataSet& notas = TJanelaTeste::notas(f);
    QSignalSpy mudancas(m, &QAbstractItemModel::dataChanged);
    notas.SetRecNo(2);
    notas.Edit();
    notas.FieldByName(QStringLiteral("pst_retorno")).SetAsString(QStringLiteral("OK! inserida"));
    notas.Post();
    QCOMPARE(mudancas.count(), 1);
    QCOMPARE(mudancas[0][0].toModelIndex().row(), 1);
    QCOMPARE(m->data(m->index(1, 0), TNotasModel::PapelRetorno).toString(), QStringLiteral("OK! inserida"));
    QCOMPARE(m->data(m->index(0, 0), TNotasModel::PapelRetorno).toString(), QString());
}

QTEST_MAIN(TstLoteJanela)
#include "tst_lote_janela.moc"
