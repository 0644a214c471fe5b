/*
 * Drives the real main window with Qt Test: how it opens, what closes it, what its notes and
 * progress texts say, and how the file dialog reads. Tests that need a window build their own on
 * the stack, so nothing done to one window reaches the next test. Controls are found by object
 * name through controle, and TJanelaTeste opens the window's inner state, such as the idle flag,
 * for reading and writing. The tests of static texts need no window, and those of the locale and
 * the file dialog rest on the application object that main sets up before any test runs.
 */
#include "app/Aplicacao.h"
#include "messages/Roteiro.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

// QtTest runs each private slot as a test, except init and the slots ending in _data, which fill
// the table for the test of the same name. The test then runs once for each row.
class TstJanela : public QObject {
    Q_OBJECT

private slots:
    // Called before every test function and, where there is a table, before every row.
    void init() {
        Roteiro::ativar();
    }
    void estadoInicial();
    void controlesPeloNome_data();
    void controlesPeloNome();
    void tituloSemVersao();
    void regraDeFechamento_data();
    void regraDeFechamento();
    void setProcessando();
    void textoProgresso_data();
    void textoProgresso();
    void janelaCentralizada();
    void dialogoDeArquivoEmPortugues();
};

// Whatever the window manager would do, the main window opens in the middle of the screen.
void TstJanela::janelaCentralizada() {
    TTesseraForm f;
    f.show();
    // The position is read only after the window is exposed, as the window system may still move
    // or size it before that.
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The available area leaves out panels and task bars, so its centre can differ from that of
    // the whole screen. The distance is the sum of both axes: 1 pixel off in x and 1 in y still
    // passes, 3 in x alone fails.
    const QPoint centro = f.screen()->availableGeometry().center();
    QVERIFY2((f.geometry().center() - centro).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 (tela: %3,%4)")
                            .arg(f.geometry().center().x())
                            .arg(f.geometry().center().y())
                            .arg(centro.x())
                            .arg(centro.y())));
}

void TstJanela::estadoInicial() {
    TTesseraForm f;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.windowTitle(), QStringLiteral("Tessera - Transmissão de Notas Fiscais Eletrônicas     v.") +
                                  f.GetVersaoSistema());
    // Three dots mean a version of four parts, as in 1.0.1.21.
    QCOMPARE(f.GetVersaoSistema().count(QLatin1Char('.')), 3);
    QCOMPARE(f.size(), QSize(984, 670));
    QVERIFY(TJanelaTeste::livre(f));
    // With no file chosen yet, loading and sending are off, while choosing a file, the returns and
    // closing are available at once.
    QVERIFY(controle<QAbstractButton>(f, "btnPathFile")->isEnabled());
    QVERIFY(!controle<QAbstractButton>(f, "btnCarregarArquivo")->isEnabled());
    QVERIFY(!controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "btnRetornos")->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "BtnFechar")->isEnabled());
    QCOMPARE(controle<QLabel>(f, "lblStatusTopo")->text(), QStringLiteral("Selecione o arquivo de envio"));
    QVERIFY(controle<QLabel>(f, "imgOff")->isVisible());
    auto* processando = controle<QLabel>(f, "pnProcessando");
    QVERIFY(!processando->isVisible());
    // The name is also the failure message, so a failed run tells which of the labels was showing.
    for (const char* nome :
         {"lblNomeEmpresa", "lblCNPJEmpresa", "lblCMCEmpresa", "lblTTextRetornoAtual", "lblRetornoAtual"})
        QVERIFY2(!controle<QLabel>(f, nome)->isVisible(), nome);
    auto* caminho = controle<QLineEdit>(f, "edPathFile");
    QVERIFY(caminho->isReadOnly());
    // The policy is a set of bits and the mask keeps the Tab one: ClickFocus gives 0 here,
    // StrongFocus does not. The field is out of the Tab order and still has to hold the focus when
    // the window opens, as the next check asks.
    QCOMPARE(caminho->focusPolicy() & Qt::TabFocus, 0);
    QCOMPARE(QApplication::focusWidget(), caminho);
    QCOMPARE(controle<QLabel>(f, "Label1")->text(), QStringLiteral("NFSe Processada com Sucesso"));
    QCOMPARE(controle<QLabel>(f, "Label2")->text(), QStringLiteral("Erro ao Processar a NFSe"));
    QCOMPARE(controle<QFrame>(f, "pnlInserido")->palette().color(QPalette::Window), QColor(0x79, 0xD2, 0x4C));
    QCOMPARE(controle<QFrame>(f, "pnlErro")->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xA6));
    QCOMPARE(processando->text(), QStringLiteral("Processando..."));
}

// The row's tag is the object name to look for and the column is the class it must have, so a
// control added to or renamed in the window needs its row changed here.
void TstJanela::controlesPeloNome_data() {
    QTest::addColumn<QString>("classe");
    const std::pair<const char*, const char*> controles[] = {
        {"panTopo", "QFrame"},
        {"panTopoNFSe", "QFrame"},
        {"panTopoDecoracao1", "QFrame"},
        {"panTopoDecoracao2", "QFrame"},
        {"imgNFSeTopo", "TCImage"},
        {"lblTransmissaoTopo", "QLabel"},
        {"lblStatusTopo", "QLabel"},
        {"imgOff", "TCImage"},
        {"gbSelecionarArquivo", "QGroupBox"},
        {"lbArquivo", "QLabel"},
        {"edPathFile", "QLineEdit"},
        {"btnPathFile", "TCBitBtn"},
        {"lblSelecione", "QLabel"},
        {"btnCarregarArquivo", "TCBitBtn"},
        {"lblCarregarArquivo", "QLabel"},
        {"btnEnviarArquivo", "TCBitBtn"},
        {"lblEnviarArquivo", "QLabel"},
        {"btnRetornos", "TCBitBtn"},
        {"lblRetornos", "QLabel"},
        {"lblNomeEmpresa", "QLabel"},
        {"lblCNPJEmpresa", "QLabel"},
        {"lblCMCEmpresa", "QLabel"},
        {"lblTTextRetornoAtual", "QLabel"},
        {"lblRetornoAtual", "TCLabelLink"},
        {"griNotas", "QTableView"},
        {"btnListarFalhas", "QPushButton"},
        {"btnPendentesRetorno", "QPushButton"},
        {"pnProcessando", "QLabel"},
        {"pnlInserido", "QFrame"},
        {"Label1", "QLabel"},
        {"pnlErro", "QFrame"},
        {"Label2", "QLabel"},
        {"BtnFechar", "TCBitBtn"},
        {"imgBottom", "TCImage"},
        {"CDSNotas", "TClientDataSet"},
        {"DSNotas", "TNotasModel"},
        {"pnlResumo", "QWidget"},
        {"lblResumo", "QLabel"},
        {"chkSomentePendentes", "QCheckBox"},
        {"btnProximoErro", "QPushButton"},
        {"btnEnviarPendentes", "QPushButton"},
        {"pnlProgresso", "QWidget"},
        {"pbEnvio", "QProgressBar"},
        {"lblProgresso", "QLabel"},
        {"btnParar", "QPushButton"},
    };
    for (const auto& [nome, classe] : controles)
        QTest::newRow(nome) << QString::fromLatin1(classe);
}

// Every control carries the name the window's design gives it, once, with its kind: the tests find what
// they drive by that name, wherever the layout puts it.
void TstJanela::controlesPeloNome() {
    QFETCH(QString, classe);
    TTesseraForm f;
    // The search covers all levels below the window and takes QObject rather than QWidget, because
    // CDSNotas and DSNotas are not widgets. A size of 1 rules out both a missing name and a
    // repeated one.
    const QList<QObject*> achados = f.findChildren<QObject*>(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(achados.size(), 1);
    // The class name is compared exactly, so a derived class does not pass for its base: a plain
    // QLabel in place of TCLabelLink fails.
    QCOMPARE(QString::fromLatin1(achados[0]->metaObject()->className()), classe);
}

// With no version known the title still ends in "v.", with nothing after it.
void TstJanela::tituloSemVersao() {
    QVERIFY(TTesseraForm::TituloJanela(QString()).endsWith(QStringLiteral("Eletrônicas     v.")));
    QVERIFY(
        TTesseraForm::TituloJanela(QStringLiteral("1.0.1.21")).endsWith(QStringLiteral("     v.1.0.1.21")));
}

// Four ways to close, each with the window idle and busy, give eight rows, such as "esc livre" and
// "alt+f ocupada".
void TstJanela::regraDeFechamento_data() {
    QTest::addColumn<QString>("como");
    QTest::addColumn<bool>("ocupada");
    for (const char* como : {"esc", "alt+f", "fechar", "botao"}) {
        QTest::newRow((QByteArray(como) + " livre").constData()) << QString::fromLatin1(como) << false;
        QTest::newRow((QByteArray(como) + " ocupada").constData()) << QString::fromLatin1(como) << true;
    }
}

void TstJanela::regraDeFechamento() {
    QFETCH(QString, como);
    QFETCH(bool, ocupada);
    TTesseraForm f;
    f.show();
    // Shortcuts and accelerators are matched in the active window only, so without this Alt+F
    // might never reach its button.
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // livre gives a reference to the window's own flag. Clearing it makes the window behave as if
    // work were under way, without starting any.
    TJanelaTeste::livre(f) = !ocupada;
    if (como == QLatin1String("esc"))
        QTest::keyClick(&f, Qt::Key_Escape);
    else if (como == QLatin1String("alt+f"))
        QTest::keyClick(&f, Qt::Key_F, Qt::AltModifier);
    else if (como == QLatin1String("fechar"))
        f.close(); // the close box and Alt+F4 come as a close request
    else
        controle<QAbstractButton>(f, "BtnFechar")->click();
    // An accelerator presses its button after a short animation: wait for the close, or long enough to be
    // sure that none comes.
    if (ocupada) {
        // A fixed wait, because a polling check would pass at once, while the window is still
        // visible and a late close could yet come.
        QTest::qWait(300);
        QVERIFY(f.isVisible());
    } else {
        QTRY_VERIFY(!f.isVisible());
    }
}

void TstJanela::setProcessando() {
    TTesseraForm f;
    f.show();
    // The grid gets a known place after the window is shown, so that the place of the note can be
    // checked to the pixel.
    controle<QTableView>(f, "griNotas")->setGeometry(12, 160, 960, 300);
    auto* processando = controle<QLabel>(f, "pnProcessando");
    f.SetProcessando(true, QStringLiteral("Validando a versão do sistema. Aguarde..."));
    // The expected numbers follow from the grid's: x is 12 + 17 = 29, y is 160 + 20 = 180, and the
    // width is 960 less 17 on either side, 926.
    QCOMPARE(processando->geometry(), QRect(29, 180, 926, 51));
    QVERIFY(processando->isVisible());
    QCOMPARE(processando->text(), QStringLiteral("Validando a versão do sistema. Aguarde..."));
    // The message separates its lines with a carriage return, and the label must receive a line
    // feed for the break to show.
    f.SetProcessando(true, QStringLiteral("Efetuando download da atualização. \rA instalação iniciará..."));
    QVERIFY(processando->text().contains(QLatin1Char('\n')));
    f.SetProcessando(false, QString());
    QVERIFY(!processando->isVisible());
}

void TstJanela::textoProgresso_data() {
    QTest::addColumn<int>("respondidas");
    QTest::addColumn<int>("total");
    // The column type must match the value exactly, which is why the rows wrap their times in
    // qint64: a plain int would stop the test with a type mismatch.
    QTest::addColumn<qint64>("decorridoMs");
    QTest::addColumn<QString>("barra");
    QTest::addColumn<QString>("texto");
    // With nothing answered there is no pace to divide by, so the time left is a word and not a
    // number.
    QTest::newRow("início") << 0 << 5000 << qint64(0) << "0 de 5.000"
                            << "Aceitas: 0  Recusadas: 0\nTempo: 0:00  Falta: calculando";
    // 1,250 answers took 30.5 s, so the other 3,750 need 30.5 x 3 = 91.5 s. Both times drop the
    // fraction: 0:30 and ~1:31.
    QTest::newRow("meio") << 1250 << 5000 << qint64(30500) << "1.250 de 5.000"
                          << "Aceitas: 1.248  Recusadas: 2\nTempo: 0:30  Falta: ~1:31";
    // 100 answers in 90 s leave 4,900 x 0.9 = 4,410 s, which is 1:13:30. The hours appear only
    // when there are some.
    QTest::newRow("mais de uma hora") << 100 << 5000 << qint64(90000) << "100 de 5.000"
                                      << "Aceitas: 1.248  Recusadas: 2\nTempo: 1:30  Falta: ~1:13:30";
    // Once all are answered, the time left is exact and loses its "~".
    QTest::newRow("fim") << 5000 << 5000 << qint64(61000) << "5.000 de 5.000"
                         << "Aceitas: 1.248  Recusadas: 2\nTempo: 1:01  Falta: 0:00";
}

// What the progress of a send reads: thousands with a dot, the time left from the pace so far.
void TstJanela::textoProgresso() {
    QFETCH(int, respondidas);
    QFETCH(int, total);
    QFETCH(qint64, decorridoMs);
    QFETCH(QString, barra);
    QFETCH(QString, texto);
    // The counts are fixed once anything is answered and add up to respondidas only in the row of
    // 1,250. The text must print them as given, not work them out from the total.
    const int aceitas = respondidas == 0 ? 0 : 1248;
    const int recusadas = respondidas == 0 ? 0 : 2;
    QCOMPARE(TTesseraForm::TextoBarraProgresso(respondidas, total), barra);
    QCOMPARE(TTesseraForm::TextoProgresso(respondidas, total, aceitas, recusadas, decorridoMs), texto);
}

// Whatever LANG says, the program's locale is Brazilian Portuguese, and its file dialog is Qt's own with a
// name column wide enough for return-file names.
void TstJanela::dialogoDeArquivoEmPortugues() {
    QCOMPARE(QLocale().name(), QStringLiteral("pt_BR"));
    QCOMPARE(QLocale().toString(QDate(2026, 12, 17), QStringLiteral("d MMM")), QStringLiteral("17 dez."));
    QFileDialog dialogo(nullptr, QStringLiteral("Abrir"), QDir::tempPath(), QStringLiteral("Arquivo RET (*.ret)"));
    Roteiro::prepararDialogoArquivo(dialogo);
    QVERIFY(dialogo.testOption(QFileDialog::DontUseNativeDialog));
    // "treeView" is the name Qt gives the detailed list inside its own dialog. A native dialog has
    // no such child, so this also depends on the option checked above.
    auto* lista = dialogo.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(lista);
    // Measured in the list's own font, so the check holds for whatever font and scale the machine
    // uses.
    QVERIFY(lista->header()->sectionSize(0) >= QFontMetrics(lista->font())
                                                  .horizontalAdvance(QStringLiteral("NFSE000123456-20240315143000.RET")));
    if (TAplicacao::carregarTraducoes())
        QCOMPARE(lista->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tipo"));

    // What the list shows of a folder and a file: sizes, types and dates as a Brazilian user reads them,
    // whatever LANG says (it is C.UTF-8 here).
    QTemporaryDir pasta;
    QVERIFY(QDir(pasta.path()).mkdir(QStringLiteral("Retornos")));
    QFile arquivo(pasta.filePath(QStringLiteral("NFSE000123456-20261218005424.RET")));
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    // 1,620 bytes read as 1,6 kB whether a kB is taken as 1,000 bytes (1.62) or 1,024 (1.58).
    arquivo.write(QByteArray(1620, 'x'));
    arquivo.close();
    const QDateTime quando(QDate(2026, 12, 18), QTime(0, 54, 24));
    // The time is set on a second opening, after the content has been written and closed, because
    // a later write would replace it with the current time.
    QVERIFY(arquivo.open(QIODevice::ReadWrite));
    QVERIFY(arquivo.setFileTime(quando, QFileDevice::FileModificationTime));
    arquivo.close();
    QFileDialog emPasta(nullptr, QStringLiteral("Abrir"), pasta.path(), QStringLiteral("Arquivo RET (*.ret)"));
    Roteiro::prepararDialogoArquivo(emPasta);
    auto* vista = emPasta.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(vista);
    const QAbstractItemModel* m = vista->model();
    QMap<QString, QStringList> linhas;
    // Reads the whole listing again on each call and clears the old one first, so that names seen
    // half way do not remain. It is complete with two rows, the folder and the file; each keeps
    // its size, type and date, in that order.
    const auto lida = [&] {
        linhas.clear();
        const QModelIndex raiz = vista->rootIndex();
        for (int r = 0; r < m->rowCount(raiz); ++r)
            linhas[m->index(r, 0, raiz).data().toString()] =
                QStringList{m->index(r, 1, raiz).data().toString(), m->index(r, 2, raiz).data().toString(),
                            m->index(r, 3, raiz).data().toString()};
        return linhas.size() == 2;
    };
    // The file system model reads folders in a thread of its own, so the rows arrive some time
    // after the dialog is built.
    QTRY_VERIFY_WITH_TIMEOUT(lida(), 5000);
    QCOMPARE(linhas.value(QStringLiteral("NFSE000123456-20261218005424.RET")),
             (QStringList{QStringLiteral("1,6 kB"), QStringLiteral("Arquivo RET"), QStringLiteral("18/12/2026 00:54")}));
    // Position 1 is the type, since the name is the map's key. A missing row gives an empty text
    // and a failed comparison, not an access out of range.
    QCOMPARE(linhas.value(QStringLiteral("Retornos")).value(1), QStringLiteral("Pasta"));
    QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tamanho"));
    QCOMPARE(m->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Data de modificação"));
}

// Written out in place of QTEST_MAIN, which would create a plain QApplication instead of the
// program's own TAplicacao.
int main(int argc, char* argv[]) {
    // Set before the application object exists, so that everything it starts with already sees a
    // LANG that is not Brazilian.
    qputenv("LANG", "C.UTF-8");
    TAplicacao app(argc, argv);
    TAplicacao::aplicarAparencia();
    TstJanela t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_janela.moc"
