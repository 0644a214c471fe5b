#include "app/Aplicacao.h"
#include "app/Autenticacao.h"
#include "app/NotasDesenho.h"
#include "components/CBitBtn.h"
#include "messages/Mensagens.h"
#include "messages/Roteiro.h"
#include "platform/Configuracao.h"
#include "platform/EstadoLocal.h"
#include "server/RetornoClass.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// While it lives, the homologation entry leads to pEndereco (a slow link or a listener that never answers), with
// room for a connection through it; then back to the test server, pProxy stopped.
struct TDesvio {
    QProcess& proxy;
    TDesvio(const QString& pEndereco, QProcess& pProxy) : proxy(pProxy) {
        Configuracao::definir(Configuracao::Chave::HomologationHost, pEndereco);
        Configuracao::definir(Configuracao::Chave::DbConnectTimeout, QStringLiteral("60"));
    }
    ~TDesvio() {
        Configuracao::definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao-janela.teste"));
        Configuracao::definir(Configuracao::Chave::DbConnectTimeout, QString());
        proxy.kill();
        proxy.waitForFinished();
    }
    TDesvio(const TDesvio&) = delete;
    TDesvio& operator=(const TDesvio&) = delete;
};

} // namespace

// The send from the main window, against the reference servers: the login dialog answered by the test, the
// rows painted by their answers, the return file, and the window's state on every way out.
class TstEnvioJanela : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void envioCompleto();
    void resumoEPendentesDepoisDoEnvio();
    void interrupcaoComNotasACaminho_data();
    void interrupcaoComNotasACaminho();
    void janelaRespondeDuranteOEnvio();
    void conexaoCaiDuranteOEnvio();
    void perguntaDeInterromperSuspendeOEnvio();
    void pendentesDeUmRetornoAnterior();
    void retornoCarregadoNaoSeEnvia();
    void retornoDeOutroLoteOuAlterado();
    void retornoAnteriorRecusado_data();
    void retornoAnteriorRecusado();
    void loginCanceladoDeixaJanelaComoEstava();
    void cancelarDuranteOAcesso_data();
    void cancelarDuranteOAcesso();
    void pararAntesDasNotasComServidorLento();
    void empresaRecusada();
    void coresDaGrade_data();
    void coresDaGrade();
    void situacaoComoValor();
    void gradeRoladaPeloUsuario();
    void relatorioEPlanilha();

private:
    static QString resumo(const TTesseraForm& f);
    static QList<int> linhasMostradas(const TTesseraForm& f);
    void carregarLote(TTesseraForm& f, const QList<QByteArray>& linhas);
    // pQuantidade valid notes with RPS numbers from pPrimeiroRps on.
    static QList<QByteArray> notas(int pQuantidade, int pPrimeiroRps);
    void responderLogin(const QString& usuario, const QString& senha);

    QTemporaryDir fConfiguracao;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    TCentralDeTeste fCentral;
};

void TstEnvioJanela::initTestCase() {
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(42), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    Configuracao::definir(Configuracao::Chave::HomologationHost, QStringLiteral("homologacao-janela.teste"));
    QVERIFY(fCentral.prepararCertificados().isEmpty());
    QDir().mkpath(fCentral.dados() + QStringLiteral("/versoes"));
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/9999.json"));
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(R"({"VersaoNfse": "1001", "ID": 1})");
    versao.close();
    QVERIFY(fCentral.iniciar().isEmpty());
    fCentral.configurarCliente();
}

void TstEnvioJanela::init() {
    Roteiro::ativar();
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
}

void TstEnvioJanela::carregarLote(TTesseraForm& f, const QList<QByteArray>& linhas) {
    Roteiro::escolherArquivo(fLotes.grava(LinhaTeste::arquivo(linhas)));
    controle<QAbstractButton>(f, "btnPathFile")->click();
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), linhas.size());
    QVERIFY(controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
}

QList<QByteArray> TstEnvioJanela::notas(int pQuantidade, int pPrimeiroRps) {
    QList<QByteArray> linhas;
    for (int i = 0; i < pQuantidade; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(pPrimeiroRps + i, 15));
    return linhas;
}

// The count of outcomes as the user reads it.
QString TstEnvioJanela::resumo(const TTesseraForm& f) {
    if (controle<QWidget>(f, "pnlResumo")->isHidden()) return QStringLiteral("(oculto)");
    QTextDocument texto;
    texto.setHtml(controle<QLabel>(f, "lblResumo")->text());
    return texto.toPlainText().simplified();
}

// The rows of the table that the grid shows (0-based, in the grid's order).
QList<int> TstEnvioJanela::linhasMostradas(const TTesseraForm& f) {
    QList<int> linhas;
    const TNotasFiltro& filtro = filtroDaGrade(f);
    for (int i = 0; i < filtro.rowCount(); ++i)
        linhas << filtro.mapToSource(filtro.index(i, 0)).row();
    return linhas;
}

void TstEnvioJanela::responderLogin(const QString& usuario, const QString& senha) {
    Roteiro::aoAbrirDialogo([usuario, senha](QDialog* d) {
        auto* login = qobject_cast<TFrmAutenticacao*>(d);
        QVERIFY(login);
        login->edtUsuario->setText(usuario);
        login->edtSenha->setText(senha);
        login->btnAcessar->click();
    });
}

void TstEnvioJanela::envioCompleto() {
    TTesseraForm f;
    f.show();
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    auto* retornos = controle<QAbstractButton>(f, "btnRetornos");
    auto* grade = controle<QTableView>(f, "griNotas");
    auto* retornoAtual = controle<QLabel>(f, "lblRetornoAtual");
    auto* empresa = controle<QLabel>(f, "lblNomeEmpresa");
    QList<QByteArray> linhas;
    for (int i = 1; i <= 5; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(100 + i, 15));
    linhas << linhas.first(); // repeated RPS: refused
    linhas << LinhaTeste()
                  .set("pnr_rps", LinhaTeste::zeros(200, 15))
                  .set("pnr_competencia", "100001"); // refused
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    enviar->click();

    const auto mostradas = Roteiro::mostradas();
    QVERIFY2(mostradas.isEmpty(), mostradas.isEmpty() ? "" : qPrintable(mostradas.first().texto));
    // The user code accepted is kept for the next login on this machine; the password never is.
    QCOMPARE(EstadoLocal::ultimoUsuario(), QStringLiteral("1"));
    QFile estado(EstadoLocal::caminhoArquivo());
    QVERIFY(estado.open(QIODevice::ReadOnly));
    QVERIFY(!estado.readAll().contains(fServidor.credenciais().senhaDemo.toUtf8()));
    QCOMPARE(estado.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // Final state.
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(controle<QAbstractButton>(f, "btnPathFile")->isEnabled());
    QVERIFY(retornos->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "BtnFechar")->isEnabled());
    QVERIFY(grade->isEnabled());
    QVERIFY(retornoAtual->isEnabled());
    QVERIFY(!controle<QAbstractButton>(f, "btnCarregarArquivo")->isEnabled());
    QVERIFY(!enviar->isEnabled());
    QCOMPARE(controle<QLabel>(f, "lblStatusTopo")->text(), QStringLiteral("Selecione o arquivo de envio."));
    QCOMPARE(empresa->text(), QStringLiteral("EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA"));
    QCOMPARE(controle<QLabel>(f, "lblCNPJEmpresa")->text(), QStringLiteral("CNPJ: 11222333000181"));
    QCOMPARE(controle<QLabel>(f, "lblCMCEmpresa")->text(), QStringLiteral("CMC: 123456"));
    for (QWidget* w : {static_cast<QWidget*>(empresa), static_cast<QWidget*>(retornoAtual),
                       static_cast<QWidget*>(controle<QLabel>(f, "lblTTextRetornoAtual"))})
        QVERIFY(w->isVisible());

    // Rows: five green, two yellow.
    QStringList cores;
    for (int i = 0; i < linhas.size(); ++i) {
        const QString r = grade->model()->index(i, 0).data(Qt::UserRole + 1).toString();
        cores << TNotasDesenho::CorDoRetorno(r).name();
    }
    QCOMPARE(cores.count(TNotasDesenho::Processada.name()), 5);
    QCOMPARE(cores.count(TNotasDesenho::Falhou.name()), 2);

    // The return file: one line per note, and it loads back with the same answers.
    const QString retorno = retornoAtual->text();
    QVERIFY2(QFile::exists(retorno), qPrintable(retorno));
    QVERIFY(QFileInfo(retorno).fileName().startsWith(QStringLiteral("NFSE000123456-")));
    QFile arquivo(retorno);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QCOMPARE(arquivo.readAll().count("\r\n"), linhas.size());
    QTest::mouseClick(retornoAtual, Qt::LeftButton);
    QCOMPARE(Roteiro::mostradas().last().tipo, QStringLiteral("abrir"));

    Roteiro::escolherArquivo(retorno);
    retornos->click();
    QVERIFY(Roteiro::ultimoFiltro() == QStringLiteral("Arquivo RET|*.ret"));
    QVERIFY(Roteiro::ultimaPasta().endsWith(QStringLiteral("Retornos/")));
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), linhas.size());
    QStringList coresVolta;
    for (int i = 0; i < linhas.size(); ++i)
        coresVolta << TNotasDesenho::CorDoRetorno(
                          grade->model()->index(i, 0).data(Qt::UserRole + 1).toString())
                          .name();
    QCOMPARE(coresVolta, cores);
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 5 Recusadas: 2 Sem resposta: 0"));
}

// After a send with 3 of 50 refused: the count, only the rows that need attention and back, the next yellow
// row with F3 (Shift+F3 back), round the end.
void TstEnvioJanela::resumoEPendentesDepoisDoEnvio() {
    TTesseraForm f;
    f.show();
    auto* proximoErro = controle<QAbstractButton>(f, "btnProximoErro");
    auto* somentePendentes = controle<QAbstractButton>(f, "chkSomentePendentes");
    auto* grade = controle<QTableView>(f, "griNotas");
    auto* barraEnvio = controle<QProgressBar>(f, "pbEnvio");
    auto* painelProgresso = controle<QWidget>(f, "pnlProgresso");
    const TNotasFiltro& filtro = filtroDaGrade(f);
    QList<QByteArray> linhas;
    for (int i = 0; i < 50; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(1000 + i, 15));
    linhas[9] = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(2000, 15)).set("pnr_competencia", "100001");
    linhas[24] = linhas[3]; // the RPS of row 3 again
    linhas[49] = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(2001, 15)).set("pnr_competencia", "100001");
    const QList<int> recusadas{9, 24, 49};
    carregarLote(f, linhas);
    // A batch just loaded has no outcome yet: the strip tells what was loaded.
    QCOMPARE(resumo(f), QStringLiteral("Notas carregadas: 50 Valor dos serviços: R$ 75.000,00"));
    QVERIFY(somentePendentes->isHidden() && proximoErro->isHidden());
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    // While the notes go out, the progress below the grid shows the notes answered of the total.
    QStringList progresso;
    QTimer amostra;
    connect(&amostra, &QTimer::timeout, &f, [&] {
        if (painelProgresso->isVisible()) progresso << barraEnvio->text();
    });
    amostra.start(5);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    amostra.stop();
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QVERIFY(!progresso.isEmpty());
    for (const QString& p : progresso)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ de 50$")).match(p).hasMatch(), qPrintable(p));
    QCOMPARE(barraEnvio->text(), QStringLiteral("50 de 50"));
    QVERIFY(painelProgresso->isHidden());

    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 47 Recusadas: 3 Sem resposta: 0"));
    QCOMPARE(filtro.Resumo().pendentes(), 3);
    QCOMPARE(linhasMostradas(f).size(), 50);

    somentePendentes->click();
    QCOMPARE(linhasMostradas(f), recusadas);
    for (int i = 0; i < 3; ++i)
        QVERIFY(filtro.index(i, 1).data().toString().startsWith(QStringLiteral("ERRO!")));
    somentePendentes->click();
    QCOMPARE(linhasMostradas(f).size(), 50);

    // F3 from the top goes through the yellow rows and round the end; Shift+F3 goes back.
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    grade->selectRow(0);
    QList<int> visitadas;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&f, Qt::Key_F3);
        visitadas << grade->currentIndex().row();
    }
    QCOMPARE(visitadas, (QList<int>{9, 24, 49, 9}));
    QTest::keyClick(&f, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(grade->currentIndex().row(), 49);
    proximoErro->click();
    QCOMPARE(grade->currentIndex().row(), 9);

    // Picking another file clears the count.
    Roteiro::escolherArquivo(fLotes.grava(LinhaTeste::arquivo({LinhaTeste()})));
    controle<QAbstractButton>(f, "btnPathFile")->click();
    QCOMPARE(resumo(f), QStringLiteral("(oculto)"));
}

void TstEnvioJanela::loginCanceladoDeixaJanelaComoEstava() {
    TTesseraForm f;
    f.show();
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    carregarLote(f, {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(300, 15))});
    Roteiro::aoAbrirDialogo([](QDialog* d) { qobject_cast<TFrmAutenticacao*>(d)->btnCancelar->click(); });
    enviar->click();
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(enviar->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "btnPathFile")->isEnabled());
    QVERIFY(!controle<QLabel>(f, "lblNomeEmpresa")->isVisible());
    QVERIFY(!controle<QLabel>(f, "lblRetornoAtual")->isVisible());
    QCOMPARE(controle<QLabel>(f, "lblStatusTopo")->text(), QStringLiteral("Clique em Enviar Arquivo."));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
    f.close();
    QVERIFY(!f.isVisible()); // idle and closable
}

void TstEnvioJanela::cancelarDuranteOAcesso_data() {
    QTest::addColumn<bool>("lento");   // true: a 600 ms link; false: a listener that never answers
    QTest::addColumn<QString>("como"); // "Cancelar", "Esc" or "Fechar" (the close box)
    QTest::addColumn<QString>("aviso"); // the line of the dialog when the user gives up
    const QString conectando = QStringLiteral("Conectando ao servidor do município…");
    const QString conferindo = QStringLiteral("Conferindo o usuário e a senha…");
    QTest::newRow("conexão parada, Cancelar") << false << QStringLiteral("Cancelar") << conectando;
    QTest::newRow("conexão parada, Esc") << false << QStringLiteral("Esc") << conectando;
    QTest::newRow("conexão parada, caixa de fechar") << false << QStringLiteral("Fechar") << conectando;
    QTest::newRow("validação do usuário, Cancelar") << true << QStringLiteral("Cancelar") << conferindo;
    QTest::newRow("validação do usuário, Esc") << true << QStringLiteral("Esc") << conferindo;
}

// The user gives up the login while the server is awaited (a connection that never gets an answer, or the
// validation of the user over a slow link): the dialog closes within a second, the connection is closed, no
// message follows, the window is idle as it was, and the server records no note call.
void TstEnvioJanela::cancelarDuranteOAcesso() {
    QFETCH(bool, lento);
    QFETCH(QString, como);
    QFETCH(QString, aviso);
    const QString endereco = TServidorMunicipalTeste::endereco(lento ? 59 : 58);
    QProcess proxy;
    // A listener that never answers: the system accepts the connections, nobody reads them.
    struct TParado {
        int soquete = -1;
        ~TParado() {
            if (soquete >= 0) ::close(soquete);
        }
    } parado;
    if (lento) {
        QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(proxy, endereco, TServidorMunicipalTeste::endereco(42),
                                                             5432, 600),
                 qPrintable(proxy.errorString()));
    } else {
        parado.soquete = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(5432);
        QCOMPARE(::inet_pton(AF_INET, endereco.toLatin1().constData(), &local.sin_addr), 1);
        const int sim = 1;
        ::setsockopt(parado.soquete, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
        QCOMPARE(::bind(parado.soquete, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        QCOMPARE(::listen(parado.soquete, 8), 0);
    }
    const TDesvio desvio(endereco, proxy);

    TTesseraForm f;
    f.show();
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    carregarLote(f, notas(12, 40000));
    QElapsedTimer relogio;
    qint64 cancelou = -1, fechou = -1;
    bool acessoTravado = false;
    QTimer vigia;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        auto* login = qobject_cast<TFrmAutenticacao*>(d);
        QVERIFY(login);
        connect(login, &QDialog::finished, &f, [&] { fechou = relogio.elapsed(); });
        login->edtUsuario->setText(QStringLiteral("1"));
        login->edtSenha->setText(fServidor.credenciais().senhaDemo);
        // The attempt runs inside the click: the timer acts while it waits, as the user's events would.
        qint64 desde = -1;
        connect(&vigia, &QTimer::timeout, login, [&, login, desde]() mutable {
            if (cancelou >= 0 || !login->lblConectando->isVisible() || login->lblConectando->text() != aviso)
                return;
            if (desde < 0) desde = relogio.elapsed();
            // Well inside the wait: the connection is stuck, or the validation is on its way.
            if (relogio.elapsed() - desde < (lento ? 50 : 300)) return;
            acessoTravado = !login->edtUsuario->isEnabled() && !login->btnAcessar->isEnabled() &&
                            login->btnCancelar->isEnabled();
            cancelou = relogio.elapsed();
            if (como == QLatin1String("Cancelar"))
                login->btnCancelar->click();
            else if (como == QLatin1String("Esc"))
                QTest::keyClick(login, Qt::Key_Escape);
            else
                login->close();
        });
        vigia.start(10);
        login->btnAcessar->click();
    });
    relogio.start();
    enviar->click();
    vigia.stop();
    QVERIFY2(cancelou >= 0, "the attempt never reached the expected wait");
    QVERIFY(acessoTravado);
    QVERIFY(fechou >= cancelou);
    qInfo("%s: a janela de acesso fechou %lld ms depois do pedido", qPrintable(como), fechou - cancelou);
    QVERIFY2(fechou - cancelou < 1000, qPrintable(QString::number(fechou - cancelou)));
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(enviar->isEnabled());
    QVERIFY(!controle<QLabel>(f, "lblNomeEmpresa")->isVisible());
    QVERIFY(!controle<QWidget>(f, "pnlProgresso")->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    if (!lento) {
        // The connection the attempt opened was closed: past what it sent, its end of the stream.
        const int lado = ::accept(parado.soquete, nullptr, nullptr);
        QVERIFY(lado >= 0);
        char bytes[256];
        ssize_t lidos = 1;
        for (int i = 0; i < 20 && lidos > 0; ++i) {
            pollfd p{lado, POLLIN, 0};
            QVERIFY(::poll(&p, 1, 2000) == 1);
            lidos = ::recv(lado, bytes, sizeof bytes, 0);
        }
        ::close(lado);
        QCOMPARE(lidos, ssize_t(0));
    }
    // Nothing that came late reaches the server afterwards either.
    QTest::qWait(lento ? 1500 : 100);
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse"))[0][0], QStringLiteral("0"));
    QVERIFY(f.close());
}

// "Parar envio" while the company check waits on a slow link: the send ends within a second of the answer,
// before any note, without a return file.
void TstEnvioJanela::pararAntesDasNotasComServidorLento() {
    const QString endereco = TServidorMunicipalTeste::endereco(59);
    QProcess proxy;
    QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(proxy, endereco, TServidorMunicipalTeste::endereco(42),
                                                         5432, 600),
             qPrintable(proxy.errorString()));
    const TDesvio desvio(endereco, proxy);

    TTesseraForm f;
    f.show();
    auto* parar = controle<QAbstractButton>(f, "btnParar");
    carregarLote(f, notas(12, 41000));
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    QElapsedTimer relogio;
    qint64 respondeu = -1;
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, &f, [&] {
        if (respondeu >= 0 || !f.EnvioEmCurso() || !parar->isVisible()) return;
        Roteiro::aoAbrirDialogo([&](QDialog* d) {
            respondeu = relogio.elapsed();
            qobject_cast<TMensagemForm*>(d)->ConfirmaButton->click();
        });
        parar->click();
    });
    relogio.start();
    vigia.start(10);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    vigia.stop();
    QVERIFY(respondeu >= 0);
    const qint64 depois = relogio.elapsed() - respondeu;
    qInfo("o envio terminou %lld ms depois da resposta", depois);
    QVERIFY2(depois < 1000, qPrintable(QString::number(depois)));
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(controle<QLabel>(f, "lblRetornoAtual")->text().isEmpty());
    QTest::qWait(2000);
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

void TstEnvioJanela::empresaRecusada() {
    TTesseraForm f;
    f.show();
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    carregarLote(f, {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(400, 15))});
    responderLogin(QStringLiteral("3"), fServidor.credenciais().senhaDemo);
    Roteiro::responder(Roteiro::Resposta::Ok);
    enviar->click();
    const auto m = Roteiro::mostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("alerta"));
    QVERIFY(m[0].texto.contains(QStringLiteral("DÉBITOS DE ISS")));
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(controle<QAbstractButton>(f, "btnPathFile")->isEnabled());
    QVERIFY(enviar->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "BtnFechar")->isEnabled());
    QVERIFY(controle<QTableView>(f, "griNotas")->isEnabled());
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

void TstEnvioJanela::coresDaGrade_data() {
    QTest::addColumn<QString>("retorno");
    QTest::addColumn<QColor>("cor");
    QTest::newRow("OK!") << "OK! NFS-e Nº 1 GERADA" << QColor(121, 210, 76);
    QTest::newRow("ok! minúsculo") << "ok! gerada" << QColor(Qt::white);
    QTest::newRow("ERR do servidor") << "ERRO! ASSINATURA" << QColor(255, 255, 166);
    QTest::newRow("erro do envio") << "ERRO! NFS-e NÃO INSERIDA. ERRO AO ENVIAR A NOTA."
                                   << QColor(255, 255, 166);
    QTest::newRow("outra mensagem") << "Aviso qualquer" << QColor(Qt::white);
    QTest::newRow("curta") << "OK" << QColor(Qt::white);
    QTest::newRow("vazia") << "" << QColor(Qt::white);
}

// The colours as painted: a grid rendered to an image, every cell of the row, selected or not.
void TstEnvioJanela::coresDaGrade() {
    QFETCH(QString, retorno);
    QFETCH(QColor, cor);
    TTesseraForm f;
    f.show();
    auto* grade = controle<QTableView>(f, "griNotas");
    TClientDataSet& tabela = TJanelaTeste::notas(f);
    carregarLote(f, {LinhaTeste(), LinhaTeste()});
    for (int linha : {0, 1}) {
        tabela.SetRecNo(linha + 1);
        tabela.Edit();
        tabela.FieldByName(QStringLiteral("pst_retorno")).SetAsString(retorno);
        tabela.Post();
    }
    grade->selectRow(1);
    QCoreApplication::processEvents();
    const QImage imagem = grade->viewport()->grab().toImage();
    for (int linha : {0, 1}) {
        for (int coluna : {0, 2, 5}) {
            const QRect celula = grade->visualRect(grade->model()->index(linha, coluna));
            if (!celula.isValid() || celula.right() > imagem.width()) continue;
            // A point of the cell's background, away from its text.
            const QColor pintada = imagem.pixelColor(celula.right() - 2, celula.top() + 3);
            QCOMPARE(pintada.name(), cor.name());
            // The selected row is framed in the titles' blue, whatever its colour; the other is not.
            const QColor borda = imagem.pixelColor(celula.center().x(), celula.top());
            QCOMPARE(borda.name() == TNotasDesenho::Cursor.name(), linha == 1);
        }
    }
}

// The strip, "Só pendentes" and F3 go by each note's outcome as the send reported it: a row whose text is
// changed afterwards counts as before.
void TstEnvioJanela::situacaoComoValor() {
    TTesseraForm f;
    f.show();
    auto* somentePendentes = controle<QAbstractButton>(f, "chkSomentePendentes");
    auto* grade = controle<QTableView>(f, "griNotas");
    TClientDataSet& tabela = TJanelaTeste::notas(f);
    QList<QByteArray> linhas;
    for (int i = 0; i < 4; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(800 + i, 15));
    linhas[2] = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(810, 15)).set("pnr_competencia", "100001");
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3 Recusadas: 1 Sem resposta: 0"));
    // Other wording in the rows: an accepted one without "OK!", the refused one with it.
    for (const auto& [linha, texto] : {std::pair{0, "NFS-e GERADA"}, std::pair{2, "OK! lido errado"}}) {
        tabela.SetRecNo(linha + 1);
        tabela.Edit();
        tabela.FieldByName(QStringLiteral("pst_retorno")).SetAsString(QString::fromUtf8(texto));
        tabela.Post();
    }
    f.AtualizarResumo(true);
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3 Recusadas: 1 Sem resposta: 0"));
    somentePendentes->click();
    QCOMPARE(linhasMostradas(f), QList<int>{2});
    somentePendentes->click();
    grade->selectRow(0);
    controle<QAbstractButton>(f, "btnProximoErro")->click();
    QCOMPARE(grade->currentIndex().row(), 2);
}

// The user scrolls the grid while the answers come: it stays where the user put it; the end of the send
// brings it to the last answer.
void TstEnvioJanela::gradeRoladaPeloUsuario() {
    TTesseraForm f;
    f.show();
    auto* grade = controle<QTableView>(f, "griNotas");
    auto* barraEnvio = controle<QProgressBar>(f, "pbEnvio");
    const int total = 3000;
    const QList<QByteArray> linhas = notas(total, 50000);
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    QScrollBar* barra = grade->verticalScrollBar();
    bool rolada = false, seguiu = false, puxada = false;
    int amostras = 0;
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, &f, [&] {
        if (!f.EnvioEmCurso()) return;
        if (!rolada) {
            // The grid follows the answers until the user scrolls it back to the top.
            if (barraEnvio->value() < 100) return;
            seguiu = barra->value() > 0;
            QVERIFY(grade->isEnabled());
            barra->setValue(0);
            rolada = true;
            return;
        }
        ++amostras;
        puxada = puxada || barra->value() != 0;
    });
    vigia.start(20);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    vigia.stop();
    QVERIFY(rolada);
    QVERIFY(seguiu);
    QVERIFY2(amostras > 0, "the send ended before the grid could be watched");
    QVERIFY(!puxada);
    // Nor does the end of the send: the grid stays where the user left it.
    QCOMPARE(barra->value(), 0);
}

void TstEnvioJanela::interrupcaoComNotasACaminho_data() {
    QTest::addColumn<bool>("fechando");
    QTest::newRow("botão Parar envio") << false;
    QTest::newRow("pedido de fechar a janela") << true;
}

// Stopped while notes are on their way, by the stop button or by the close request, both answered yes in the
// dialog: every row holds one of the four outcomes, what the server recorded is exactly what the rows call
// accepted, the notes never queued read "not sent", the window is idle (or closed, when closing), and
// "Enviar pendentes" then sends exactly the rest.
void TstEnvioJanela::interrupcaoComNotasACaminho() {
    QFETCH(bool, fechando);
    TTesseraForm f;
    f.show();
    auto* enviarPendentes = controle<QAbstractButton>(f, "btnEnviarPendentes");
    auto* parar = controle<QAbstractButton>(f, "btnParar");
    auto* barraEnvio = controle<QProgressBar>(f, "pbEnvio");
    auto* textoProgresso = controle<QLabel>(f, "lblProgresso");
    auto* retornoAtual = controle<QLabel>(f, "lblRetornoAtual");
    TClientDataSet& tabela = TJanelaTeste::notas(f);
    const int total = 3000;
    const QList<QByteArray> linhas = notas(total, 10000);
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    bool pedido = false, haviaACaminho = false;
    bool faixaSobAMensagem = false, resumoSobAMensagem = !fechando;
    QString parando;
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, &f, [&] {
        if (pedido || !f.EnvioEmCurso() || barraEnvio->value() < 50) return;
        pedido = true;
        haviaACaminho = barraEnvio->value() < total;
        Roteiro::responder(Roteiro::Resposta::Sim);
        if (fechando) {
            // Behind the last message before the window closes: the summary, not the strip of the send.
            Roteiro::aoAbrirDialogo([&](QDialog* d) {
                faixaSobAMensagem = controle<QWidget>(f, "pnlProgresso")->isVisible();
                resumoSobAMensagem = controle<QWidget>(f, "pnlResumo")->isVisible();
                d->reject();
            });
            f.close();
        } else {
            parar->click();
        }
        if (f.EnvioEmCurso()) parando = textoProgresso->text();
    });
    vigia.start(2);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    vigia.stop();
    QVERIFY(pedido);
    QVERIFY(haviaACaminho);
    // While the answers on their way are awaited, the strip says so (no time left that would grow).
    QVERIFY2(parando.isEmpty() || parando.startsWith(QStringLiteral("Interrompendo o envio...\nAguardando ")),
             qPrintable(parando));
    const auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), fechando ? 2 : 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    QVERIFY(m[0].texto.startsWith(QStringLiteral("Deseja interromper o envio?")));
    // Before the window closes it says where the answers are kept.
    if (fechando) {
        QCOMPARE(m[1].tipo, QStringLiteral("informacao"));
        QVERIFY2(m[1].texto.endsWith(retornoAtual->text()), qPrintable(m[1].texto));
    }
    QCOMPARE(f.isVisible(), !fechando);
    QVERIFY(!faixaSobAMensagem);
    QVERIFY(resumoSobAMensagem);
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(controle<QAbstractButton>(f, "btnPathFile")->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "BtnFechar")->isEnabled());
    QVERIFY(!f.EnvioEmCurso());

    const QStringList conhecidos{TArquivoRetorno::MensagemErroEnvio,
                                 TArquivoRetorno::MensagemSituacaoDesconhecida,
                                 TArquivoRetorno::MensagemEnvioInterrompido};
    QStringList aceitasNasLinhas;
    int interrompidas = 0;
    for (int i = 0; i < total; ++i) {
        tabela.SetRecNo(i + 1);
        const QString r = tabela.FieldByName(QStringLiteral("pst_retorno")).AsString();
        QVERIFY2(r.startsWith(QStringLiteral("OK!")) || conhecidos.contains(r), qPrintable(r));
        if (r.startsWith(QStringLiteral("OK!")))
            aceitasNasLinhas << QString::number(tabela.FieldByName(QStringLiteral("pnr_rps")).AsInteger());
        if (r == TArquivoRetorno::MensagemEnvioInterrompido) ++interrompidas;
    }
    QVERIFY(interrompidas > 0);
    QStringList noServidor;
    for (const QStringList& l : fServidor.administrar(QStringLiteral("SELECT nr_rps FROM web.nfse")))
        noServidor << l[0];
    aceitasNasLinhas.sort();
    noServidor.sort();
    QCOMPARE(noServidor, aceitasNasLinhas);
    // The return file has a line for every note, in table order.
    QFile arquivo(retornoAtual->text());
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QCOMPARE(arquivo.readAll().count("\r\n"), total);
    if (fechando) return;

    // The rest, and only the rest, goes with "Enviar pendentes"; every note is then issued once.
    QVERIFY(enviarPendentes->isVisible() && enviarPendentes->isEnabled());
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    enviarPendentes->click();
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3.000 Recusadas: 0 Sem resposta: 0"));
    QCOMPARE(
        fServidor.administrar(QStringLiteral("SELECT count(*), count(DISTINCT nr_rps) FROM web.nfse"))[0],
        (QStringList{QString::number(total), QString::number(total)}));
    QFile segundo(retornoAtual->text());
    QVERIFY(segundo.fileName() != arquivo.fileName());
    QVERIFY(segundo.open(QIODevice::ReadOnly));
    QCOMPARE(segundo.readAll().count("\r\n"), total - aceitasNasLinhas.size());
}

// The window answers its events while 1,000 notes go through a link with 20 ms of round trip: a 50 ms timer
// keeps its pace, and the progress ends at the total.
void TstEnvioJanela::janelaRespondeDuranteOEnvio() {
    const QString proxyEndereco = TServidorMunicipalTeste::endereco(57);
    QProcess proxy;
    QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(proxy, proxyEndereco,
                                                         TServidorMunicipalTeste::endereco(42), 5432, 20),
             qPrintable(proxy.errorString()));
    Configuracao::definir(Configuracao::Chave::HomologationHost, proxyEndereco);
    struct TVolta {
        ~TVolta() {
            Configuracao::definir(Configuracao::Chave::HomologationHost,
                                  QStringLiteral("homologacao-janela.teste"));
        }
    } volta;

    TTesseraForm f;
    f.show();
    const QList<QByteArray> linhas = notas(1000, 20000);
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    QElapsedTimer relogio;
    qint64 inicio = -1, ultimo = 0, maiorIntervalo = 0;
    int batidas = 0;
    QTimer pulso;
    pulso.setInterval(50);
    connect(&pulso, &QTimer::timeout, &f, [&] {
        if (!f.EnvioEmCurso()) return;
        const qint64 agora = relogio.elapsed();
        if (inicio < 0)
            inicio = agora;
        else
            maiorIntervalo = std::max(maiorIntervalo, agora - ultimo);
        ultimo = agora;
        ++batidas;
    });
    relogio.start();
    pulso.start();
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    pulso.stop();
    proxy.kill();
    proxy.waitForFinished();
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());
    QCOMPARE(filtroDaGrade(f).Resumo().aceitas, 1000);
    QCOMPARE(controle<QProgressBar>(f, "pbEnvio")->text(), QStringLiteral("1.000 de 1.000"));
    qInfo("envio de 1.000 notas a 20 ms: %lld ms com notas a caminho, %d batidas de 50 ms, maior intervalo "
          "%lld ms",
          ultimo - inicio, batidas, maiorIntervalo);
    QVERIFY2(batidas >= 4, "the send was too short to tell");
    QVERIFY2(maiorIntervalo < 1000, qPrintable(QString::number(maiorIntervalo)));
}

// The server ends the connection while notes are on their way: the rows and the return file stay truthful,
// and one message says how many notes got no answer, which text they carry and how to send them.
void TstEnvioJanela::conexaoCaiDuranteOEnvio() {
    TTesseraForm f;
    f.show();
    auto* enviarPendentes = controle<QAbstractButton>(f, "btnEnviarPendentes");
    auto* barraEnvio = controle<QProgressBar>(f, "pbEnvio");
    const int total = 3000;
    const QList<QByteArray> linhas = notas(total, 30000);
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    // Behind the alert, the state it speaks of: the summary, not the strip of the send.
    QString resumoSobOAlerta;
    bool faixaSobOAlerta = true;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        resumoSobOAlerta = resumo(f);
        faixaSobOAlerta = controle<QWidget>(f, "pnlProgresso")->isVisible();
        d->reject();
    });
    bool derrubada = false;
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, &f, [&] {
        if (derrubada || !f.EnvioEmCurso() || barraEnvio->value() < 100) return;
        derrubada = true;
        fServidor.administrar(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = :t1"),
            QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario});
    });
    vigia.start(2);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    vigia.stop();
    QVERIFY(derrubada);

    const auto r = filtroDaGrade(f).Resumo();
    QVERIFY2(r.semResposta > 0, "a conexão caiu depois da última nota: nada foi posto à prova");
    const auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("alerta"));
    const QString& texto = m[0].texto;
    QVERIFY2(texto.startsWith(QStringLiteral("A conexão com o servidor do município caiu durante o envio: ")),
             qPrintable(texto));
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    QVERIFY2(texto.contains(local.toString(r.semResposta) + QStringLiteral(" notas ficaram sem resposta.")),
             qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("\"") + TArquivoRetorno::MensagemErroEnvio + QStringLiteral("\"")),
             qPrintable(texto));
    QVERIFY2(texto.endsWith(QStringLiteral("clique em \"Enviar pendentes\" para enviar somente essas notas; as "
                                           "aceitas não são enviadas de novo.")),
             qPrintable(texto));
    QCOMPARE(m[0].detalhe,
             QStringLiteral("Arquivo de retorno: ") + controle<QLabel>(f, "lblRetornoAtual")->text());
    QVERIFY(TJanelaTeste::livre(f));
    QVERIFY(enviarPendentes->isVisible() && enviarPendentes->isEnabled());
    QVERIFY(!faixaSobOAlerta);
    QCOMPARE(resumoSobOAlerta, resumo(f));
}

// While the question whether to stop is open, no note is queued (the server's count of calls stands still
// for two seconds) and the answers on their way are applied; on "Não" the send goes on to the end.
void TstEnvioJanela::perguntaDeInterromperSuspendeOEnvio() {
    TTesseraForm f;
    f.show();
    auto* parar = controle<QAbstractButton>(f, "btnParar");
    auto* barraEnvio = controle<QProgressBar>(f, "pbEnvio");
    const int total = 3000;
    const QList<QByteArray> linhas = notas(total, 40000);
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    const QString chamadas = QStringLiteral("SELECT count(*) FROM web.nfse_chamadas");
    bool perguntou = false;
    int noInicio = -1, depoisDeDoisSegundos = -1, respondidasNoFim = -1;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        // What was already on its way arrives; then nothing more for two seconds.
        QTest::qWait(500);
        noInicio = fServidor.administrar(chamadas)[0][0].toInt();
        QTest::qWait(2000);
        depoisDeDoisSegundos = fServidor.administrar(chamadas)[0][0].toInt();
        respondidasNoFim = barraEnvio->value();
        d->findChild<QAbstractButton*>(QStringLiteral("CancelaButton"))->click();
    });
    QTimer vigia;
    connect(&vigia, &QTimer::timeout, &f, [&] {
        if (perguntou || !f.EnvioEmCurso() || barraEnvio->value() < 50) return;
        perguntou = true;
        parar->click();
    });
    vigia.start(2);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    vigia.stop();
    QVERIFY(perguntou);
    QVERIFY(noInicio > 0 && noInicio < total);
    QCOMPARE(depoisDeDoisSegundos, noInicio);
    QCOMPARE(respondidasNoFim, noInicio); // every call made was answered and applied
    const auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3.000 Recusadas: 0 Sem resposta: 0"));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse"))[0][0],
             QString::number(total));
}

// A batch loaded together with an earlier return file of it: only the notes that file did not accept go
// (matched by RPS, not by line: the file lists them in another order), the accepted rows keep that file's
// answer, and the send writes a return file of its own.
void TstEnvioJanela::pendentesDeUmRetornoAnterior() {
    TTesseraForm f;
    f.show();
    auto* pendentesRetorno = controle<QAbstractButton>(f, "btnPendentesRetorno");
    TClientDataSet& tabela = TJanelaTeste::notas(f);
    QList<QByteArray> linhas;
    for (int i = 0; i < 5; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(500 + i, 15));
    const QByteArray aceita = "OK! NFS-E 77 GERADA COM SUCESSO.";
    // The accepted lines as a send writes them: the NFS-e number, its status and the emission in front.
    auto respondida = [&](int i, int numero) {
        QByteArray l = linhas[i];
        l.replace(0, 15, LinhaTeste::zeros(numero, 15));
        l.replace(16, 19, "05/03/2026 10:20:30");
        return l + aceita;
    };
    const QString anterior = fLotes.grava(LinhaTeste::arquivo(
        {respondida(3, 45004), linhas[2] + "ERRO! NFS-e NAO INSERIDA.", respondida(0, 45001),
         respondida(1, 45002)}));
    const QByteArray bytesAnterior = [&] {
        QFile a(anterior);
        return a.open(QIODevice::ReadOnly) ? a.readAll() : QByteArray();
    }();
    carregarLote(f, linhas);
    QVERIFY(pendentesRetorno->isVisible());
    Roteiro::escolherArquivo(anterior);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    pendentesRetorno->click();

    const auto m = Roteiro::mensagensMostradas();
    QVERIFY2(m.isEmpty(), m.isEmpty() ? "" : qPrintable(m.first().texto));
    QCOMPARE(Roteiro::ultimoFiltro(), QStringLiteral("Arquivo RET|*.ret"));
    QVERIFY(Roteiro::ultimaPasta().endsWith(QStringLiteral("Retornos/")));
    QStringList noServidor;
    for (const QStringList& l : fServidor.administrar(QStringLiteral("SELECT nr_rps FROM web.nfse ORDER BY 1")))
        noServidor << l[0];
    QCOMPARE(noServidor, (QStringList{QStringLiteral("502"), QStringLiteral("504")}));
    for (int i = 0; i < linhas.size(); ++i) {
        tabela.SetRecNo(i + 1);
        const QString r = tabela.FieldByName(QStringLiteral("pst_retorno")).AsString();
        if (i == 2 || i == 4) {
            QVERIFY2(r.startsWith(QStringLiteral("OK!")) && r != QString::fromLatin1(aceita), qPrintable(r));
        } else {
            // The rows restored from that file show its note number and emission, as loading it would.
            QCOMPARE(r, QString::fromLatin1(aceita));
            QCOMPARE(tabela.FieldByName(QStringLiteral("pnr_nfse")).AsInteger(), 45001 + i);
            QCOMPARE(tabela.FieldByName(QStringLiteral("pdt_emissao"))
                         .AsDateTime()
                         .toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
                     QStringLiteral("05/03/2026 10:20:30"));
        }
    }
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 5 Recusadas: 0 Sem resposta: 0"));
    QVERIFY(!pendentesRetorno->isVisible());
    QVERIFY(TJanelaTeste::livre(f));
    // A new return file with the two lines of this send; the earlier one untouched.
    QFile novo(controle<QLabel>(f, "lblRetornoAtual")->text());
    QVERIFY(QFileInfo(novo.fileName()).absoluteFilePath() != QFileInfo(anterior).absoluteFilePath());
    QVERIFY(novo.open(QIODevice::ReadOnly));
    QCOMPARE(novo.readAll().count("\r\n"), 2);
    QFile velho(anterior);
    QVERIFY(velho.open(QIODevice::ReadOnly));
    QCOMPARE(velho.readAll(), bytesAnterior);
}

// A return file that holds notes of another batch and a line changed since it was accepted: the user is asked
// before anything is sent (how many notes it answers for, how many are of another batch, the changed line by
// number); "Não" leaves everything as it was; "Sim" sends every note the file does not accept with this very
// line, the changed one included, and paints green only the notes it does.
void TstEnvioJanela::retornoDeOutroLoteOuAlterado() {
    TTesseraForm f;
    f.show();
    auto* pendentesRetorno = controle<QAbstractButton>(f, "btnPendentesRetorno");
    QList<QByteArray> linhas;
    for (int i = 0; i < 4; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(600 + i, 15)).bytes();
    const QByteArray aceita = "OK! NFS-E GERADA COM SUCESSO.";
    auto respondida = [&](const QByteArray& pLinha, int numero) {
        QByteArray l = pLinha;
        l.replace(0, 15, LinhaTeste::zeros(numero, 15));
        l.replace(16, 19, "05/03/2026 10:20:30");
        return l + aceita;
    };
    // Notes 1 and 2 accepted as they stand; note 3 accepted before its value changed; two notes of another
    // batch of the company.
    QList<QByteArray> outro{respondida(linhas[0], 46001), respondida(linhas[1], 46002),
                            respondida(linhas[2], 46003)};
    for (int i = 0; i < 2; ++i)
        outro << respondida(LinhaTeste().set("pnr_rps", LinhaTeste::zeros(900 + i, 15)).bytes(), 46100 + i);
    const QString arquivo = fLotes.grava(LinhaTeste::arquivo(outro));
    linhas[2] = LinhaTeste()
                    .set("pnr_rps", LinhaTeste::zeros(602, 15))
                    .set("pvl_pis", LinhaTeste::valor(9999999))
                    .bytes();
    carregarLote(f, linhas);

    Roteiro::escolherArquivo(arquivo);
    Roteiro::responder(Roteiro::Resposta::Nao);
    pendentesRetorno->click();
    auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("confirma"));
    QCOMPARE(m[0].texto, QStringLiteral("O arquivo de retorno informado responde por 2 das 4 notas deste lote.\r"
                                        "2 notas dele não são deste lote.\r"
                                        "Linha do lote alterada depois daquele envio: 3.\r"
                                        "2 notas serão enviadas (as que o retorno não mostra como aceitas).\r"
                                        "Deseja enviar?"));
    QCOMPARE(filtroDaGrade(f).Resumo().aceitas, 0);
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));

    Roteiro::limpar();
    Roteiro::escolherArquivo(arquivo);
    Roteiro::responder(Roteiro::Resposta::Sim);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    pendentesRetorno->click();
    QStringList noServidor;
    for (const QStringList& l : fServidor.administrar(QStringLiteral("SELECT nr_rps FROM web.nfse ORDER BY 1")))
        noServidor << l[0];
    QCOMPARE(noServidor, (QStringList{QStringLiteral("602"), QStringLiteral("603")}));
    TClientDataSet& tabela = TJanelaTeste::notas(f);
    for (int i = 0; i < 2; ++i) {
        tabela.SetRecNo(i + 1);
        QCOMPARE(tabela.FieldByName(QStringLiteral("pnr_nfse")).AsInteger(), 46001 + i);
    }
    tabela.SetRecNo(3);
    QVERIFY(tabela.FieldByName(QStringLiteral("pnr_nfse")).AsInteger() != 46003);
}

// A return file loaded into the grid after a batch: every send is off until a batch is loaded again, and the
// send buttons, even if they were enabled, send nothing (the server records no call).
void TstEnvioJanela::retornoCarregadoNaoSeEnvia() {
    TTesseraForm f;
    f.show();
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    auto* enviarPendentes = controle<QAbstractButton>(f, "btnEnviarPendentes");
    auto* pendentesRetorno = controle<QAbstractButton>(f, "btnPendentesRetorno");
    auto* status = controle<QLabel>(f, "lblStatusTopo");
    QList<QByteArray> linhas;
    for (int i = 0; i < 3; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(700 + i, 15));
    linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(710, 15)).set("pnr_competencia", "100001");
    carregarLote(f, linhas);
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    enviar->click();
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3 Recusadas: 1 Sem resposta: 0"));
    const QString retorno = controle<QLabel>(f, "lblRetornoAtual")->text();
    const QString chamadas = QStringLiteral("SELECT count(*) FROM web.nfse_chamadas");
    const QString antes = fServidor.administrar(chamadas)[0][0];

    // The next batch loaded, then the return file of the first one.
    carregarLote(f, linhas);
    Roteiro::escolherArquivo(retorno);
    controle<QAbstractButton>(f, "btnRetornos")->click();
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), linhas.size());
    QCOMPARE(resumo(f), QStringLiteral("Aceitas: 3 Recusadas: 1 Sem resposta: 0"));
    QVERIFY(!enviar->isEnabled());
    QVERIFY(!enviarPendentes->isVisible());
    QVERIFY(!pendentesRetorno->isVisible() || !pendentesRetorno->isEnabled());
    QCOMPARE(
        status->text(),
        QStringLiteral("Retorno carregado só para consulta. Para enviar, selecione um arquivo de lote."));
    Roteiro::limpar();
    Roteiro::aoAbrirDialogo([](QDialog* d) {
        QVERIFY2(!qobject_cast<TFrmAutenticacao*>(d), "no login from the rows of a return file");
        d->reject();
    });
    Roteiro::escolherArquivo(retorno);
    for (QAbstractButton* botao : {enviar, enviarPendentes, pendentesRetorno}) {
        const bool habilitado = botao->isEnabled();
        botao->setEnabled(true);
        botao->click();
        botao->setEnabled(habilitado);
    }
    QVERIFY(Roteiro::mostradas().isEmpty());
    QCOMPARE(fServidor.administrar(chamadas)[0][0], antes);
    QVERIFY(TJanelaTeste::livre(f));
    Roteiro::limpar();

    // A batch loaded again can be sent.
    carregarLote(f, {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(720, 15))});
    QVERIFY(pendentesRetorno->isVisible() && pendentesRetorno->isEnabled());
    QCOMPARE(status->text(), QStringLiteral("Clique em Enviar Arquivo."));
}

void TstEnvioJanela::retornoAnteriorRecusado_data() {
    const LinhaTeste nota = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(600, 15));
    const QByteArray aceita = "OK! NFS-E 1 GERADA COM SUCESSO.";
    QTest::addColumn<QByteArray>("retorno");
    QTest::addColumn<QString>("texto");
    QTest::newRow("outra empresa") << LinhaTeste::arquivo(
        {LinhaTeste(nota).set("pnr_cnpjprestador", "11222333000181").bytes() + aceita})
                                   << "é de outra empresa";
    QTest::newRow("outro município")
        << LinhaTeste::arquivo({LinhaTeste(22)
                                    .set("pnr_rps", LinhaTeste::zeros(600, 15))
                                    .set("pnm_cidadeprestador", LinhaTeste::zeros(22, 15))
                                    .bytes() +
                                aceita})
        << "é de outro município";
    QTest::newRow("ilegível") << QByteArray("isto não é um retorno\r\n") << "Não foi possível ler";
    // The same company and municipality, but another batch: not one of its notes is in this one.
    QTest::newRow("outro lote") << LinhaTeste::arquivo(
        {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(601, 15)).bytes() + aceita,
         LinhaTeste().set("pnr_rps", LinhaTeste::zeros(602, 15)).bytes() + "ERRO! NFS-e NAO INSERIDA."})
                                << "não tem nenhuma nota deste lote";
}

// A return file that is not of this batch is refused with its reason: nothing is asked, sent or changed.
void TstEnvioJanela::retornoAnteriorRecusado() {
    QFETCH(QByteArray, retorno);
    QFETCH(QString, texto);
    TTesseraForm f;
    f.show();
    carregarLote(f, {LinhaTeste().set("pnr_rps", LinhaTeste::zeros(600, 15))});
    Roteiro::escolherArquivo(fLotes.grava(retorno));
    Roteiro::aoAbrirDialogo([](QDialog* d) {
        QVERIFY2(!qobject_cast<TFrmAutenticacao*>(d), "no login for a refused return file");
        d->reject();
    });
    controle<QAbstractButton>(f, "btnPendentesRetorno")->click();
    const auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, QStringLiteral("erro"));
    QVERIFY2(m[0].texto.contains(texto), qPrintable(m[0].texto));
    QCOMPARE(resumo(f), QStringLiteral("Notas carregadas: 1 Valor dos serviços: R$ 1.500,00"));
    QVERIFY(controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))[0][0],
             QStringLiteral("0"));
}

// The report and the spreadsheet from the window: offered after a send and with a return file in the grid,
// never with a batch only loaded; saved where the user chose, or not at all when the user cancels.
void TstEnvioJanela::relatorioEPlanilha() {
    TTesseraForm f;
    f.show();
    auto* relatorio = controle<QAbstractButton>(f, "btnRelatorio");
    auto* planilha = controle<QAbstractButton>(f, "btnPlanilha");
    QList<QByteArray> linhas = notas(3, 700);
    linhas << linhas.first(); // repeated RPS: refused
    carregarLote(f, linhas);
    QVERIFY(!relatorio->isVisible() && !planilha->isVisible());
    responderLogin(QStringLiteral("1"), fServidor.credenciais().senhaDemo);
    controle<QAbstractButton>(f, "btnEnviarArquivo")->click();
    QVERIFY(relatorio->isVisible() && planilha->isVisible());

    QTemporaryDir pasta;
    // Cancelled: nothing written, nothing said.
    Roteiro::limpar();
    Roteiro::escolherArquivo(QString());
    relatorio->click();
    QVERIFY(Roteiro::ultimaPasta().endsWith(QStringLiteral("-relatorio.pdf")));
    QCOMPARE(Roteiro::ultimoFiltro(), QStringLiteral("Relatório PDF|*.pdf"));
    QVERIFY(Roteiro::mensagensMostradas().isEmpty());

    // The extension is added when the user leaves it out.
    Roteiro::escolherArquivo(pasta.filePath(QStringLiteral("envio")));
    relatorio->click();
    const QString pdf = pasta.filePath(QStringLiteral("envio.pdf"));
    QVERIFY(QFile::exists(pdf));
    QCOMPARE(Roteiro::mensagensMostradas().last().tipo, QStringLiteral("informacao"));
    QVERIFY(Roteiro::mensagensMostradas().last().texto.contains(pdf));
    QProcess texto;
    texto.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(texto.waitForFinished(60000));
    const QString conteudo = QString::fromUtf8(texto.readAllStandardOutput());
    for (const QString& esperado :
         {QStringLiteral("EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA"), QStringLiteral("Código do usuário: 1"),
          QFileInfo(controle<QLabel>(f, "lblRetornoAtual")->text()).fileName(), QStringLiteral("Página 1 de 1")})
        QVERIFY2(conteudo.contains(esperado), qPrintable(esperado + QStringLiteral("\n") + conteudo));
    QVERIFY(conteudo.contains(QRegularExpression(QStringLiteral("Aceita\\s+3\\s+4\\.500,00\\s+90,00"))));
    QVERIFY(conteudo.contains(QRegularExpression(QStringLiteral("Recusada\\s+1\\s+1\\.500,00\\s+30,00"))));

    const QString csv = pasta.filePath(QStringLiteral("notas.csv"));
    Roteiro::escolherArquivo(csv);
    planilha->click();
    QFile arquivo(csv);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    const QByteArray bytes = arquivo.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFSitua\xC3\xA7\xC3\xA3o;"));
    QCOMPARE(bytes.count("\r\n"), 5);
    QCOMPARE(bytes.count("\r\nAceita;"), 3);
    QCOMPARE(bytes.count("\r\nRecusada;"), 1);

    // A new batch picked: nothing to report until it is sent.
    const QString retorno = controle<QLabel>(f, "lblRetornoAtual")->text();
    carregarLote(f, notas(1, 800));
    QVERIFY(!relatorio->isVisible() && !planilha->isVisible());
    // The return file of that send in the grid: its report again.
    Roteiro::escolherArquivo(retorno);
    controle<QAbstractButton>(f, "btnRetornos")->click();
    QVERIFY(relatorio->isVisible() && planilha->isVisible());
    Roteiro::escolherArquivo(pdf);
    relatorio->click();
    texto.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(texto.waitForFinished(60000));
    const QString doRetorno = QString::fromUtf8(texto.readAllStandardOutput());
    QVERIFY2(doRetorno.contains(QStringLiteral("relatório feito do arquivo de retorno")), qPrintable(doRetorno));
    QVERIFY(doRetorno.contains(QRegularExpression(QStringLiteral("Aceita\\s+3\\s+4\\.500,00\\s+90,00"))));
}

int main(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    TAplicacao::aplicarAparencia();
    TstEnvioJanela t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_envio_janela.moc"
