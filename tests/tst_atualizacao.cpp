#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "tests/CentralDeTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace Configuracao;

namespace {

const QString kValidando = QStringLiteral("Validando a versão do sistema. Aguarde...");
const QString kPainelVersao = QStringLiteral("Atenção! Não foi possível validar a versão do sistema...");
const QString kAlertaVersao =
    QStringLiteral("Não foi possível validar a versão do sistema. Tente novamente!");
const QString kBaixando =
    QStringLiteral("Efetuando download da atualização. \rA instalação iniciará automaticamente...");
const QString kInstalando = QStringLiteral("Instalando atualização...");
const QString kPainelDownload =
    QStringLiteral("Atenção! Não foi possível efetuar o download do instalador...");
const QString kAlertaDownload =
    QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!");

bool gravar(const QString& caminho, const QByteArray& conteudo) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(conteudo) == conteudo.size();
}

QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstAtualizacao : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void versaoComoDigitos_data();
    void versaoComoDigitos();
    void comparacao_data();
    void comparacao();
    void respostaSemVersaoUtil_data();
    void respostaSemVersaoUtil();
    void respostaQueNaoEObjeto_data();
    void respostaQueNaoEObjeto();
    void municipioDoLoteNaPergunta();
    void configuracaoVazia();
    void apiHostQueMudariaOPedido_data();
    void apiHostQueMudariaOPedido();

    void instaladorValidoIniciado();
    void instaladorExistenteSubstituido();
    void instaladorRecusado_data();
    void instaladorRecusado();
    void base64ComQuebrasDeLinha();
    void pastaSemEscrita();
    void semEditorNaoBaixa();
    void textoDoMembro_data();
    void textoDoMembro();
    void versaoDoInstalador_data();
    void versaoDoInstalador();
    void instaladorPlantadoNaoESeguido();
    void textoProgresso_data();
    void textoProgresso();
    void ritmoDoProgresso();

private:
    TAtualizacao atualizacao(const QString& pasta = {});
    QString pastaPrograma() const { return fCentral.arquivo(QStringLiteral("programa")); }
    QString marca() const { return fCentral.arquivo(QStringLiteral("instalado.marca")); }

    TCentralDeTeste fCentral;
    std::unique_ptr<TDM> fDM;
    std::vector<std::unique_ptr<TDM>> fDMsAnteriores;
    QString VersaoNfse;
    int IdVersoes = 0;
    QStringList fEventos;
    int fIniciados = 0;
    QByteArray fConteudo;
};

TAtualizacao TstAtualizacao::atualizacao(const QString& pasta) {
    TAtualizacao::TGanchos g;
    g.Processando = [this](const QString& t) { fEventos << QStringLiteral("painel ") + t; };
    g.Iniciar = [this](const QString& caminho) {
        ++fIniciados;
        return TAtualizacao::IniciarDestacado(caminho);
    };
    // The data module of a step holds the settings as they are when the step is made; an earlier one stays
    // alive for the step that still uses it.
    fDMsAnteriores.push_back(std::move(fDM));
    fDM = std::make_unique<TDM>(Configuracao::carregar());
    return TAtualizacao(*fDM, VersaoNfse, IdVersoes, pasta.isEmpty() ? pastaPrograma() : pasta, g);
}

void TstAtualizacao::initTestCase() {
    QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QVERIFY(QDir().mkpath(pastaPrograma()));

    const QString versoes = fCentral.dados() + QStringLiteral("/versoes/");
    const QList<QPair<int, QByteArray>> respostas = {
        {1, R"({"VersaoNfse":"10121","ID":5})"},
        {2, R"({"VersaoNfse":"1.0.1.21","ID":6})"},
        {3, R"({"ID":7})"},
        {4, R"({"VersaoNfse":"2001"})"},
        {5, R"([{"VersaoNfse":"10121"}])"},
        {6, R"("10121")"},
        {7, "10121"},
        {8, R"({"VersaoNfse":"../../bin/x","ID":1})"},
        {9, "<html>manutenção</html>"},
        {10, R"({"VersaoNfse":10121,"ID":"8"})"},
        {11, R"({"VersaoNfse":"","ID":1})"},
        {12, R"({"VersaoNfse":"2001","ID":1.5})"},
        {13, R"({"VersaoNfse":null,"ID":1})"},
        {14, "null"},
        {15, R"({"VersaoNfse":"１２","ID":1})"},
        {16, R"({"versaonfse":"10121","ID":1})"},
        {4205407, R"({"VersaoNfse":"30001","ID":9})"},
    };
    for (const auto& [codigo, texto] : respostas)
        QVERIFY(gravar(versoes + QString::number(codigo) + QStringLiteral(".json"), texto));

    // The installers: a harmless script of version 2.0.0.1 that leaves a mark, published in several ways.
    fConteudo =
        QStringLiteral("#!/bin/sh\n: <<'FIM'\nTESSERA-VERSAO=2.0.0.1\nFIM\necho instalado > '%1'\n").arg(marca()).toUtf8();
    erro = fCentral.publicarInstaladores(fConteudo);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    const QString inst = fCentral.dados() + QStringLiteral("/instaladores/");
    // 10: signed by the publisher, but without the version it installs.
    const QString semVersao = fCentral.arquivo(QStringLiteral("sem-versao.sh"));
    QVERIFY(gravar(semVersao, QStringLiteral("#!/bin/sh\necho instalado > '%1'\n").arg(marca()).toUtf8()));
    erro = fCentral.assinar(semVersao, QStringLiteral("editor"), inst + QStringLiteral("10"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QByteArray quebrado = ler(inst + QStringLiteral("1")).toBase64();
    for (qsizetype i = 76; i < quebrado.size(); i += 78)
        quebrado.insert(i, "\r\n");
    QVERIFY(gravar(inst + QStringLiteral("9.json"),
                   R"({"InstaladorNfse":")" + quebrado.replace("\r\n", "\\r\\n") + "\"}"));

    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
}

void TstAtualizacao::cleanupTestCase() {
    fDM.reset();
    fDMsAnteriores.clear();
    fCentral.parar();
}

void TstAtualizacao::init() {
    fCentral.configurarCliente();
    fCentral.limparRegistros();
    fDMsAnteriores.clear();
    fDM = std::make_unique<TDM>(Configuracao::carregar());
    VersaoNfse = QStringLiteral("inicial");
    IdVersoes = -1;
    fEventos.clear();
    fIniciados = 0;
    QFile::remove(marca());
}

void TstAtualizacao::versaoComoDigitos_data() {
    QTest::addColumn<QString>("versao");
    QTest::addColumn<QString>("digitos");
    QTest::newRow("1.0.1.21") << "1.0.1.21"
                              << "10121";
    QTest::newRow("1.0.12.1 dá os mesmos dígitos") << "1.0.12.1"
                                                   << "10121";
    QTest::newRow("sem informação de versão") << ""
                                              << "";
}

void TstAtualizacao::versaoComoDigitos() {
    QFETCH(QString, versao);
    QFETCH(QString, digitos);
    QCOMPARE(TAtualizacao::VersaoComoDigitos(versao), digitos);
}

void TstAtualizacao::comparacao_data() {
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("versaoSistema");
    QTest::addColumn<bool>("atual");
    QTest::addColumn<QString>("versaoNfse");
    QTest::addColumn<int>("id");
    QTest::newRow("mesma versão") << 1 << "1.0.1.21" << true << "10121" << 5;
    QTest::newRow("outra escrita, mesmos dígitos") << 1 << "1.0.12.1" << true << "10121" << 5;
    QTest::newRow("versão maior no cliente") << 1 << "1.0.1.22" << false << "10121" << 5;
    QTest::newRow("programa sem versão") << 1 << "" << false << "10121" << 5;
    QTest::newRow("versão diferente, sem ID") << 4 << "1.0.1.21" << false << "2001" << 0;
    QTest::newRow("número e ID em texto") << 10 << "1.0.1.21" << true << "10121" << 8;
    QTest::newRow("ID fracionário conta como ausente") << 12 << "1.0.1.21" << false << "2001" << 0;
}

void TstAtualizacao::comparacao() {
    QFETCH(int, codigo);
    QFETCH(QString, versaoSistema);
    QFETCH(bool, atual);
    QFETCH(QString, versaoNfse);
    QFETCH(int, id);

    const TAtualizacao::TPasso p = atualizacao().ValidarVersao(codigo, versaoSistema);
    QVERIFY(!p.falha);
    QCOMPARE(p.desfecho, atual ? TAtualizacao::TDesfecho::Atual : TAtualizacao::TDesfecho::Disponivel);
    QCOMPARE(VersaoNfse, versaoNfse);
    QCOMPARE(IdVersoes, id);
    QCOMPARE(fEventos, QStringList{QStringLiteral("painel ") + kValidando});
}

void TstAtualizacao::respostaSemVersaoUtil_data() {
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("apiHost"); // empty: the test service
    QTest::addColumn<QString>("token");   // empty: the right one
    QTest::newRow("sem VersaoNfse") << 3 << QString() << QString();
    QTest::newRow("versão com pontos") << 2 << QString() << QString();
    QTest::newRow("versão que é um caminho") << 8 << QString() << QString();
    QTest::newRow("versão vazia") << 11 << QString() << QString();
    QTest::newRow("versão null") << 13 << QString() << QString();
    QTest::newRow("dígitos que não são ASCII") << 15 << QString() << QString();
    QTest::newRow("nome do membro em outra caixa") << 16 << QString() << QString();
    QTest::newRow("resposta que não é JSON") << 9 << QString() << QString();
    QTest::newRow("município sem versão cadastrada") << 77 << QString() << QString();
    QTest::newRow("token recusado") << 1 << QString() << QStringLiteral("ffff");
    QTest::newRow("serviço fora do ar")
        << 1 << QStringLiteral("homologacao.localhost:%1").arg(TCentralDeTeste::portaFechada()) << QString();
}

void TstAtualizacao::respostaSemVersaoUtil() {
    QFETCH(int, codigo);
    QFETCH(QString, apiHost);
    QFETCH(QString, token);
    if (!apiHost.isEmpty()) definir(Chave::ApiHost, apiHost);
    if (!token.isEmpty()) definir(Chave::ApiToken, token);

    // The alert shows over the processing note with its own text; the reason is for the command-line tool.
    const TAtualizacao::TPasso p = atualizacao().ValidarVersao(codigo, QStringLiteral("1.0.1.21"));
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::SemServico);
    QVERIFY(p.falha);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::Alerta);
    QCOMPARE(p.falha->texto, kAlertaVersao);
    QVERIFY(p.falha->detalhe.contains(QStringLiteral("serviço central")));
    QCOMPARE(p.painel, kPainelVersao);
    QCOMPARE(fEventos, QStringList{QStringLiteral("painel ") + kValidando});
    QCOMPARE(VersaoNfse, QStringLiteral("inicial"));
    QCOMPARE(IdVersoes, -1);
}

void TstAtualizacao::respostaQueNaoEObjeto_data() {
    QTest::addColumn<int>("codigo");
    QTest::newRow("lista") << 5;
    QTest::newRow("texto") << 6;
    QTest::newRow("número") << 7;
    QTest::newRow("null") << 14;
}

void TstAtualizacao::respostaQueNaoEObjeto() {
    QFETCH(int, codigo);
    // Not a check that failed but an error: it goes to the standard error box, with the panel hidden.
    const TAtualizacao::TPasso p = atualizacao().ValidarVersao(codigo, QStringLiteral("1.0.1.21"));
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::SemServico);
    QVERIFY(p.falha);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::ErroPadrao);
    QCOMPARE(p.falha->texto,
             QStringLiteral("Resposta inválida do serviço central: era esperado um objeto JSON."));
    QCOMPARE(p.painel, QString());
    QCOMPARE(fEventos, QStringList{QStringLiteral("painel ") + kValidando});
}

void TstAtualizacao::municipioDoLoteNaPergunta() {
    QCOMPARE(atualizacao().ValidarVersao(4205407, QStringLiteral("1.0.1.21")).desfecho,
             TAtualizacao::TDesfecho::Disponivel);
    QCOMPARE(VersaoNfse, QStringLiteral("30001"));
    QCOMPARE(atualizacao().ValidarVersao(1, QStringLiteral("1.0.1.21")).desfecho,
             TAtualizacao::TDesfecho::Atual);
    const QList<QJsonObject> reg = fCentral.registros();
    QCOMPARE(reg.size(), 2);
    QCOMPARE(reg[0].value(QStringLiteral("caminho")).toString(),
             QStringLiteral("/api_nfseversoes/api/versaonfse/4205407"));
    QCOMPARE(reg[1].value(QStringLiteral("caminho")).toString(),
             QStringLiteral("/api_nfseversoes/api/versaonfse/1"));
}

void TstAtualizacao::configuracaoVazia() {
    for (const Chave chave : {Chave::ApiHost, Chave::ApiToken}) {
        fCentral.configurarCliente();
        definir(chave, QString());
        const TAtualizacao::TPasso p = atualizacao().ValidarVersao(1, QStringLiteral("1.0.1.21"));
        QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Impedida);
        QVERIFY(p.falha);
        QCOMPARE(p.falha->tipo, TFalha::Tipo::Erro);
        QVERIFY(p.falha->texto.contains(nome(chave)));
        QVERIFY(!p.falha->texto.contains(fCentral.token()));
        QCOMPARE(p.painel, QString());
    }
    QVERIFY(fCentral.registros().isEmpty());
}

// An ApiHost that would send the token elsewhere or change the path of the request is refused by name before
// any request: the reference service records none.
void TstAtualizacao::apiHostQueMudariaOPedido_data() {
    QTest::addColumn<QString>("antes");
    QTest::addColumn<QString>("depois");
    QTest::newRow("usuário antes do servidor") << "x@"
                                               << "";
    QTest::newRow("usuário e senha antes do servidor") << "x:y@"
                                                       << "";
    QTest::newRow("outro caminho") << ""
                                   << "/api_nfseversoes/api/versaonfse/1?";
    QTest::newRow("consulta") << ""
                              << "?a=1";
    QTest::newRow("fragmento") << ""
                               << "#";
    QTest::newRow("espaço") << ""
                            << " x";
}

void TstAtualizacao::apiHostQueMudariaOPedido() {
    QFETCH(QString, antes);
    QFETCH(QString, depois);
    definir(Chave::ApiHost, antes + fCentral.apiHost() + depois);
    const TAtualizacao::TPasso p = atualizacao().ValidarVersao(1, QStringLiteral("1.0.1.21"));
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Impedida);
    QVERIFY(p.falha);
    QVERIFY2(p.falha->texto.contains(QStringLiteral("\"ApiHost\" tem um valor inválido")),
             qPrintable(p.falha->texto));
    QVERIFY(!p.falha->texto.contains(fCentral.token()));
    QVERIFY(fCentral.registros().isEmpty());
}

void TstAtualizacao::instaladorValidoIniciado() {
    VersaoNfse = QStringLiteral("2001");
    IdVersoes = 1;
    const TAtualizacao::TPasso p = atualizacao().BaixarInstalador();

    const QString caminho = pastaPrograma() + QStringLiteral("/Tessera_2001_Install.exe");
    QVERIFY(!p.falha);
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Iniciada);
    QCOMPARE(p.instalador, caminho);
    QCOMPARE(fEventos,
             (QStringList{QStringLiteral("painel ") + kBaixando, QStringLiteral("painel ") + kInstalando}));
    QCOMPARE(fIniciados, 1);
    // Exactly the signed payload is written, owner-only and executable, and it ran.
    QCOMPARE(ler(caminho), fConteudo);
    QCOMPARE(QFile::permissions(caminho) &
                 (QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::ExeOwner);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca()), 10000);
    QCOMPARE(fCentral.registros().last().value(QStringLiteral("caminho")).toString(),
             QStringLiteral("/api_nfseversoes/api/instaladornfse/1"));
}

void TstAtualizacao::instaladorExistenteSubstituido() {
    VersaoNfse = QStringLiteral("2001");
    const QString caminho = pastaPrograma() + QStringLiteral("/Tessera_2001_Install.exe");
    QVERIFY(gravar(caminho, QByteArray(100000, 'v')));
    const TAtualizacao::TPasso p = atualizacao().ExecutarInstalador(
        QString::fromLatin1(ler(fCentral.dados() + QStringLiteral("/instaladores/1")).toBase64()));
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Iniciada);
    QCOMPARE(ler(caminho), fConteudo);
    QCOMPARE(fIniciados, 1);
}

void TstAtualizacao::instaladorRecusado_data() {
    QTest::addColumn<int>("id");
    QTest::newRow("conteúdo adulterado") << 2;
    QTest::newRow("raiz não confiável") << 3;
    QTest::newRow("editor errado") << 4;
    QTest::newRow("sem assinatura") << 5;
    QTest::newRow("Base64 inválido") << 6;
    QTest::newRow("certificado sem assinatura de código") << 7;
    QTest::newRow("resposta sem InstaladorNfse") << 8;
    QTest::newRow("instalador inexistente") << 99;
    // Authentic, but not of the announced version: an installer the publisher once signed for another.
    QTest::newRow("instalador de outra versão") << 1;
    QTest::newRow("instalador que não diz a versão") << 10;
}

void TstAtualizacao::instaladorRecusado() {
    QFETCH(int, id);
    VersaoNfse = QStringLiteral("20002");
    IdVersoes = id;
    // A stale installer of the same name must not survive a refused one.
    const QString caminho = pastaPrograma() + QStringLiteral("/Tessera_20002_Install.exe");
    QVERIFY(gravar(caminho, fConteudo));

    const TAtualizacao::TPasso p = atualizacao().BaixarInstalador();
    QStringList esperado{QStringLiteral("painel ") + kBaixando};
    if (id != 8 && id != 99) esperado << QStringLiteral("painel ") + kInstalando;
    QCOMPARE(fEventos, esperado);
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Recusada);
    QVERIFY(p.falha);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::Alerta);
    QCOMPARE(p.falha->texto, kAlertaDownload);
    QVERIFY(!p.falha->detalhe.isEmpty());
    QCOMPARE(p.painel, kPainelDownload);
    QCOMPARE(fIniciados, 0);
    if (id == 8 || id == 99)
        QVERIFY(QFile::exists(caminho)); // nothing was downloaded, nothing touched
    else
        QVERIFY(!QFile::exists(caminho));
    QVERIFY(!QFile::exists(marca()));
    QFile::remove(caminho);
}

void TstAtualizacao::base64ComQuebrasDeLinha() {
    VersaoNfse = QStringLiteral("2001");
    IdVersoes = 9;
    QCOMPARE(atualizacao().BaixarInstalador().desfecho, TAtualizacao::TDesfecho::Iniciada);
    QCOMPARE(ler(pastaPrograma() + QStringLiteral("/Tessera_2001_Install.exe")), fConteudo);
    QCOMPARE(fIniciados, 1);
}

void TstAtualizacao::pastaSemEscrita() {
    VersaoNfse = QStringLiteral("2001");
    IdVersoes = 1;
    const QString pasta = fCentral.arquivo(QStringLiteral("nao-existe/programa"));
    const TAtualizacao::TPasso p = atualizacao(pasta).BaixarInstalador();
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Impedida);
    QVERIFY(p.falha);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::ErroPadrao);
    QVERIFY2(p.falha->texto.startsWith(QStringLiteral("Não foi possível gravar o instalador em ") + pasta),
             qPrintable(p.falha->texto));
    QCOMPARE(p.painel, QString());
    QCOMPARE(fIniciados, 0);
}

void TstAtualizacao::semEditorNaoBaixa() {
    definir(Chave::InstallerPublisher, QString());
    VersaoNfse = QStringLiteral("20005");
    IdVersoes = 1;
    const TAtualizacao::TPasso p = atualizacao().BaixarInstalador();
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Impedida);
    QVERIFY(p.falha);
    QVERIFY(p.falha->texto.contains(nome(Chave::InstallerPublisher)));
    QVERIFY(fCentral.registros().isEmpty());
    QCOMPARE(fIniciados, 0);
}

void TstAtualizacao::textoDoMembro_data() {
    QTest::addColumn<QByteArray>("resposta");
    QTest::addColumn<bool>("lido");
    QTest::addColumn<QByteArray>("texto"); // the text read, or the answer as it must stay

    QTest::newRow("objeto simples") << QByteArray(R"({"InstaladorNfse":"QUJD"})") << true << QByteArray("QUJD");
    QTest::newRow("espaços e outros membros")
        << QByteArray(" {\n \"ID\" : [1, {\"a\": \"}\"}],\r\n \"InstaladorNfse\" : \"QU\\/JD\" , \"x\": null }\n")
        << true << QByteArray("QU/JD");
    QTest::newRow("escapes de quebra de linha e \\u")
        << QByteArray(R"({"InstaladorNfse":"QUJD\r\nRUZH\u0041"})") << true << QByteArray("QUJD\r\nRUZHA");
    QTest::newRow("membro aninhado não conta")
        << QByteArray(R"({"Outro":{"InstaladorNfse":"QUJD"}})") << false << QByteArray(R"({"Outro":{"InstaladorNfse":"QUJD"}})");
    QTest::newRow("membro ausente") << QByteArray(R"({"ID":1})") << false << QByteArray(R"({"ID":1})");
    QTest::newRow("membro que é número")
        << QByteArray(R"({"InstaladorNfse":12})") << false << QByteArray(R"({"InstaladorNfse":12})");
    // As the JSON reader does, the last one counts.
    QTest::newRow("membro repetido") << QByteArray(R"({"InstaladorNfse":"QUJD","InstaladorNfse":"RUZH"})") << true
                                     << QByteArray("RUZH");
    QTest::newRow("lista") << QByteArray(R"(["InstaladorNfse","QUJD"])") << false
                           << QByteArray(R"(["InstaladorNfse","QUJD"])");
    QTest::newRow("sobra depois do objeto") << QByteArray(R"({"InstaladorNfse":"QUJD"} x)") << false
                                            << QByteArray(R"({"InstaladorNfse":"QUJD"} x)");
    QTest::newRow("nome com escape") << QByteArray(R"({"Instalador\u004efse":"QUJD"})") << false
                                     << QByteArray(R"({"Instalador\u004efse":"QUJD"})");
    QTest::newRow("texto que não fecha") << QByteArray(R"({"InstaladorNfse":"QUJD)") << false
                                         << QByteArray(R"({"InstaladorNfse":"QUJD)");
    // Not valid JSON inside the text: no answer at all.
    QTest::newRow("caractere de controle no texto")
        << QByteArray("{\"InstaladorNfse\":\"QU\tJD\"}") << false << QByteArray();
    QTest::newRow("escape inválido") << QByteArray(R"({"InstaladorNfse":"QU\xJD"})") << false << QByteArray();
}

void TstAtualizacao::textoDoMembro() {
    QFETCH(QByteArray, resposta);
    QFETCH(bool, lido);
    QFETCH(QByteArray, texto);
    QCOMPARE(TAtualizacao::TextoDoMembro(resposta, QStringLiteral("InstaladorNfse")), lido);
    QCOMPARE(resposta, texto);
}

void TstAtualizacao::versaoDoInstalador_data() {
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("versao");
    QTest::newRow("no cabeçalho") << QByteArray("#!/bin/sh\nlabel=x\nTESSERA-VERSAO=1.0.0.2\nexit 0\n")
                                  << QStringLiteral("1.0.0.2");
    QTest::newRow("sem a linha") << QByteArray("#!/bin/sh\nexit 0\n") << QString();
    QTest::newRow("no meio de uma linha") << QByteArray("#!/bin/sh\necho TESSERA-VERSAO=1.0.0.2\n") << QString();
    QTest::newRow("com outro texto") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=1.0.0.2; rm -rf ~\n") << QString();
    QTest::newRow("sem fim de linha") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=1.0.0.2") << QString();
    // "10.0.2" and "1.0.0.2" both give the digits 1002; 1.0.1.10 and 1.0.11.0 both 10110.
    QTest::newRow("três números") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=10.0.2\n") << QString();
    QTest::newRow("número de dois algarismos") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=1.0.1.10\n") << QString();
    QTest::newRow("cinco números") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=1.0.0.0.2\n") << QString();
    QTest::newRow("pontos seguidos") << QByteArray("#!/bin/sh\nTESSERA-VERSAO=1..0.02\n") << QString();
    QTest::newRow("depois do cabeçalho")
        << (QByteArray("#!/bin/sh\n") + QByteArray(70000, '#') + "\nTESSERA-VERSAO=1.0.0.2\n") << QString();
}

void TstAtualizacao::versaoDoInstalador() {
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, versao);
    QCOMPARE(TAtualizacao::VersaoDoInstalador(conteudo), versao);
}

void TstAtualizacao::instaladorPlantadoNaoESeguido() {
    // A link planted at the installer's name is replaced; the file it points to stays as it was.
    VersaoNfse = QStringLiteral("2001");
    const QString alvo = fCentral.arquivo(QStringLiteral("arquivo-do-usuario"));
    QVERIFY(gravar(alvo, "dados do usuário"));
    const QString caminho = pastaPrograma() + QStringLiteral("/Tessera_2001_Install.exe");
    QFile::remove(caminho);
    QVERIFY(QFile::link(alvo, caminho));
    QCOMPARE(atualizacao()
                 .ExecutarInstalador(QString::fromLatin1(
                     ler(fCentral.dados() + QStringLiteral("/instaladores/1")).toBase64()))
                 .desfecho,
             TAtualizacao::TDesfecho::Iniciada);
    QCOMPARE(ler(alvo), QByteArray("dados do usuário"));
    QVERIFY(!QFileInfo(caminho).isSymLink());
    QCOMPARE(ler(caminho), fConteudo);
    QCOMPARE(fIniciados, 1);
    // No temporary file is left beside it.
    QCOMPARE(QDir(pastaPrograma()).entryList(QStringList{QStringLiteral(".Tessera_*")}, QDir::Hidden | QDir::Files),
             QStringList());
}

void TstAtualizacao::textoProgresso_data() {
    QTest::addColumn<qint64>("recebidos");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("porSegundo");
    QTest::addColumn<QString>("texto");
    const QString d = QStringLiteral("Efetuando download da atualização: ");
    QTest::newRow("no meio") << qint64(12'400'000) << qint64(43'000'000) << 1.1e6
                             << d + QStringLiteral("12,4 de 43,0 MB, 1,1 MB/s, falta 0:28");
    QTest::newRow("ritmo ainda desconhecido") << qint64(16'384) << qint64(43'000'000) << 0.0
                                              << d + QStringLiteral("0,0 de 43,0 MB");
    QTest::newRow("abaixo de 1 MB/s") << qint64(2'000'000) << qint64(10'000'000) << 250'000.0
                                      << d + QStringLiteral("2,0 de 10,0 MB, 250 kB/s, falta 0:32");
    QTest::newRow("mais de uma hora") << qint64(0) << qint64(4'000'000'000) << 1e6
                                      << d + QStringLiteral("0,0 de 4.000,0 MB, 1,0 MB/s, falta 1:06:40");
    QTest::newRow("sem total anunciado") << qint64(5'000'000) << qint64(-1) << 2e6
                                         << d + QStringLiteral("5,0 MB, 2,0 MB/s");
    QTest::newRow("completo") << qint64(43'000'000) << qint64(43'000'000) << 1.1e6
                              << d + QStringLiteral("43,0 de 43,0 MB, 1,1 MB/s");
}

void TstAtualizacao::textoProgresso() {
    QFETCH(qint64, recebidos);
    QFETCH(qint64, total);
    QFETCH(double, porSegundo);
    QFETCH(QString, texto);
    QCOMPARE(TAtualizacao::TProgressoDownload::Texto(recebidos, total, porSegundo), texto);
}

// The line is due the first time, then at most four times a second and at the last byte; the rate follows
// the last seconds of the line, not the whole download.
void TstAtualizacao::ritmoDoProgresso() {
    TAtualizacao::TProgressoDownload p;
    const qint64 total = 30'000'000;
    QVERIFY(p.Receber(16'000, total, 0));
    QVERIFY(!p.Receber(100'000, total, 100));
    QVERIFY(p.Receber(260'000, total, 260));
    QVERIFY(p.Texto().endsWith(QStringLiteral("0,3 de 30,0 MB"))); // less than a second: no rate yet
    // 1 MB/s for ten seconds, then 250 kB/s for six.
    TAtualizacao::TProgressoDownload q;
    qint64 recebidos = 0;
    int mostrados = 0;
    for (qint64 ms = 0; ms <= 16'000; ms += 50) {
        recebidos += ms <= 10'000 ? 50'000 : 12'500;
        mostrados += q.Receber(recebidos, total, ms);
        if (ms == 10'000) QVERIFY2(q.Texto().contains(QStringLiteral(", 1,0 MB/s, ")), qPrintable(q.Texto()));
    }
    QVERIFY2(q.Texto().contains(QStringLiteral(", 250 kB/s, ")), qPrintable(q.Texto()));
    QVERIFY(mostrados <= 16 * 4 + 1);
    QVERIFY(q.Receber(total, total, 16'010));
}

QTEST_GUILESS_MAIN(TstAtualizacao)
#include "tst_atualizacao.moc"
