#include "app/Aplicacao.h"
#include "app/NotasModel.h"
#include "app/Tessera.h"
#include "components/CBitBtn.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "tests/LinhaTeste.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

class TstLoteJanela : public QObject {
    Q_OBJECT

private:
    PastaDeLotes fLotes;

    QString grava(const QByteArray& conteudo) { return fLotes.grava(conteudo); }

    static void escolhe(TTesseraForm& f, const QString& caminho) {
        Roteiro::escolherArquivo(caminho);
        f.btnPathFile->click();
    }

    static QString celula(TTesseraForm& f, int linha, const char* coluna) {
        const QAbstractItemModel* m = f.griNotas->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (f.CDSNotas->Fields(c).FieldName() == QLatin1String(coluna))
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
    f.fRetorno = true;
    const QString caminho = grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste().curta()}));
    escolhe(f, caminho);
    QCOMPARE(Roteiro::ultimoFiltro(), QStringLiteral("Arquivo TXT|*.txt"));
    QVERIFY(!f.fRetorno);
    QCOMPARE(f.edPathFile->text(), QDir::toNativeSeparators(caminho));
    QVERIFY(f.btnCarregarArquivo->isEnabled());
    QVERIFY(!f.btnEnviarArquivo->isEnabled());
    QCOMPARE(f.lblStatusTopo->text(), QStringLiteral("Clique em Carregar Arquivo."));
    QVERIFY(!f.CDSNotas->Active());
    QCOMPARE(f.griNotas->model()->rowCount(), 0);

    f.btnCarregarArquivo->click();
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QCOMPARE(f.CDSNotas->RecordCount(), 3);
    QCOMPARE(f.griNotas->model()->rowCount(), 3);
    QCOMPARE(f.griNotas->currentIndex().row(), 0);
    QCOMPARE(f.CDSNotas->RecNo(), 1);
    QVERIFY(!f.btnCarregarArquivo->isEnabled());
    QVERIFY(f.btnEnviarArquivo->isEnabled());
    QCOMPARE(f.lblStatusTopo->text(), QStringLiteral("Clique em Enviar Arquivo."));
    QVERIFY(f.PodeFechar);
    QCOMPARE(f.fMunicipio, 9999);
    // Below the grid: how many notes were loaded and the total of their services.
    QVERIFY(f.pnlResumo->isVisible());
    QCOMPARE(f.lblResumo->text(),
             QStringLiteral("Notas carregadas: <b>3</b><br>Valor dos serviços: <b>R$ 4.500,00</b>"));

    // Picking again closes the table and hides the labels of the last send.
    f.lblNomeEmpresa->show();
    f.lblTTextRetornoAtual->show();
    escolhe(f, caminho);
    QVERIFY(!f.CDSNotas->Active());
    QCOMPARE(f.griNotas->model()->rowCount(), 0);
    QVERIFY(!f.lblNomeEmpresa->isVisible());
    QVERIFY(!f.lblTTextRetornoAtual->isVisible());
    QVERIFY(!f.btnEnviarArquivo->isEnabled());
}

void TstLoteJanela::gradeTitulosEFormatos() {
    TTesseraForm f;
    f.show();
    escolhe(f, grava(LinhaTeste()
                         .set("pdt_emissao", "05/01/2024 08:07:06")
                         .set("pvl_servicos", LinhaTeste::valor(123456789))
                         .set("pnr_cepprestador", "01310100")
                         .bytes()));
    f.btnCarregarArquivo->click();
    QCOMPARE(f.griNotas->model()->rowCount(), 1);
    const QHeaderView* h = f.griNotas->horizontalHeader();
    const QAbstractItemModel* m = f.griNotas->model();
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
    QVERIFY(f.griNotas->isColumnHidden(60)); // plinha
    for (int c = 0; c < 60; ++c)
        QVERIFY(!f.griNotas->isColumnHidden(c));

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
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste()})));
    f.btnCarregarArquivo->click();
    const QString antes = f.edPathFile->text();
    f.fRetorno = true;
    escolhe(f, QString()); // cancelled
    QVERIFY(!f.fRetorno);
    QCOMPARE(f.edPathFile->text(), antes);
    QCOMPARE(f.CDSNotas->RecordCount(), 1);
    QCOMPARE(f.griNotas->model()->rowCount(), 1);
    QVERIFY(f.btnEnviarArquivo->isEnabled());
    QVERIFY(!f.btnCarregarArquivo->isEnabled());
}

void TstLoteJanela::caminhoVazio() {
    TTesseraForm f;
    f.show();
    QApplication::setActiveWindow(&f);
    f.btnCarregarArquivo->setEnabled(true);
    f.btnCarregarArquivo->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, QStringLiteral("alerta"));
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, QStringLiteral("Informe o Arquivo!"));
    QVERIFY(f.PodeFechar);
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
    f.fMunicipio = 77;
    escolhe(f, grava(conteudo));
    f.btnCarregarArquivo->click();
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QCOMPARE(Roteiro::mensagensMostradas()[0].tipo, tipo);
    QCOMPARE(Roteiro::mensagensMostradas()[0].texto, texto);
    QCOMPARE(f.CDSNotas->RecordCount(), linhas);
    QCOMPARE(f.griNotas->model()->rowCount(), linhas);
    if (linhas) {
        QCOMPARE(f.CDSNotas->RecNo(), 1);
        QCOMPARE(f.griNotas->currentIndex().row(), 0);
    }
    QVERIFY(!f.btnEnviarArquivo->isEnabled());
    QVERIFY(f.btnCarregarArquivo->isEnabled()); // unchanged: the user may fix the file and load again
    QCOMPARE(f.lblStatusTopo->text(), QStringLiteral("Clique em Carregar Arquivo."));
    QVERIFY(f.pnlResumo->isHidden()); // no count of a batch that did not load whole
    QVERIFY(f.PodeFechar);
    QCOMPARE(f.fMunicipio, 77);
}

void TstLoteJanela::modoRetorno() {
    TTesseraForm f;
    f.show();
    // A batch loaded first; then a return file read through the load step with the return mode on.
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste()})));
    f.btnCarregarArquivo->click();
    QVERIFY(f.btnEnviarArquivo->isEnabled());
    const QString retorno =
        grava(LinhaTeste::arquivo({LinhaTeste().mensagem(QStringLiteral("OK! Nota 1 inserida.")),
                                   LinhaTeste().curta().mensagem(QStringLiteral("ERRO: CMC inválido"))}));
    f.fRetorno = true;
    f.edPathFile->setText(retorno);
    f.lblStatusTopo->clear();
    TAplicacao::protegido([&] { f.btnCarregarArquivoClick(); });
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QCOMPARE(f.CDSNotas->RecordCount(), 2);
    // Nothing can be sent from the rows of a return file; the status line says so.
    QCOMPARE(f.lblStatusTopo->text(),
             QStringLiteral("Retorno carregado só para consulta. Para enviar, selecione um arquivo de lote."));
    QVERIFY(!f.btnEnviarArquivo->isEnabled());
    QVERIFY(!f.btnCarregarArquivo->isEnabled());
    const QAbstractItemModel* m = f.griNotas->model();
    QCOMPARE(m->data(m->index(0, 30), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("OK! Nota 1 inserida."));
    QCOMPARE(m->data(m->index(1, 5), TNotasModel::PapelRetorno).toString(),
             QStringLiteral("ERRO: CMC inválido"));
    QCOMPARE(celula(f, 1, "pst_retorno"), QStringLiteral("ERRO: CMC inválido"));

    // The status rule holds in return mode as well.
    f.edPathFile->setText(grava(LinhaTeste().set("pst_nfse", "3").mensagem("OK!").bytes()));
    TAplicacao::protegido([&] { f.btnCarregarArquivoClick(); });
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QVERIFY(Roteiro::mensagensMostradas()[0].texto.startsWith(QStringLiteral("Status da Nota Inválido.")));
    QVERIFY(f.PodeFechar);
}

void TstLoteJanela::ocupadaNadaFaz() {
    TTesseraForm f;
    f.show();
    const QString caminho = grava(LinhaTeste::arquivo({LinhaTeste()}));
    escolhe(f, caminho);
    f.PodeFechar = false;
    f.fRetorno = true;
    const QString outro = grava(LinhaTeste::arquivo({LinhaTeste()}));
    Roteiro::escolherArquivo(outro);
    TAplicacao::protegido([&] { f.btnPathFileClick(); });
    QVERIFY(f.fRetorno); // the picker did nothing and showed no dialog
    QCOMPARE(f.edPathFile->text(), QDir::toNativeSeparators(caminho));
    f.btnCarregarArquivo->click();
    QVERIFY(!f.CDSNotas->Active());
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    f.PodeFechar = true;
    f.btnPathFile->click(); // the queued path is still there
    QCOMPARE(f.edPathFile->text(), QDir::toNativeSeparators(outro));
}

void TstLoteJanela::edicaoRepintaALinha() {
    TTesseraForm f;
    f.show();
    escolhe(f, grava(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), LinhaTeste()})));
    f.btnCarregarArquivo->click();
    QSignalSpy mudancas(f.griNotas->model(), &QAbstractItemModel::dataChanged);
    f.CDSNotas->SetRecNo(2);
    f.CDSNotas->Edit();
    f.CDSNotas->FieldByName(QStringLiteral("pst_retorno")).SetAsString(QStringLiteral("OK! inserida"));
    f.CDSNotas->Post();
    QCOMPARE(mudancas.count(), 1);
    QCOMPARE(mudancas[0][0].toModelIndex().row(), 1);
    const QAbstractItemModel* m = f.griNotas->model();
    QCOMPARE(m->data(m->index(1, 0), TNotasModel::PapelRetorno).toString(), QStringLiteral("OK! inserida"));
    QCOMPARE(m->data(m->index(0, 0), TNotasModel::PapelRetorno).toString(), QString());
}

QTEST_MAIN(TstLoteJanela)
#include "tst_lote_janela.moc"
