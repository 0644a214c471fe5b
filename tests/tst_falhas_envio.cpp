// Faults in the middle of a send, against the reference municipal server: the return file's disk fills up
// after some notes, and the server goes away before the company check. Whatever happens, the lines already
// written stay intact, no row claims an answer the server did not give, and nothing hangs.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/banco/BancoDados.h"
#include "server/RetornoClass.h"
#include "server/TransmissaoClass.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

class TstFalhasEnvio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void discoCheioNoMeio_data();
    void discoCheioNoMeio();
    void servidorParadoAntesDaEmpresa();
    void conexaoDerrubadaComNotasEmVoo();

private:
    void carregar(int quantidade);

    QTemporaryDir fConfiguracao;
    TServidorMunicipalTeste fServidor;
    QString fEndereco;
    TClientDataSet fNotas;
    TDadosLogin fLogin;
};

void TstFalhasEnvio::initTestCase() {
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    fEndereco = TServidorMunicipalTeste::endereco(46);
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(fEndereco, 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    fLogin = TServidorMunicipalTeste::loginDemonstracao();
    // A write beyond the file-size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TstFalhasEnvio::init() {
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    fServidor.administrar(QStringLiteral("UPDATE web.cadastros_mobiliarios SET nr_ultima_nfse = 0"));
}

void TstFalhasEnvio::carregar(int quantidade) {
    QList<QByteArray> lote;
    for (int i = 1; i <= quantidade; ++i)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(5000 + i, 15)).bytes();
    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(QStringLiteral("lote.txt"));
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(LinhaTeste::arquivo(lote));
    f.close();
    CriaCDSNotas(fNotas);
    TNFSeValidate carga(caminho);
    carga.Validate(fNotas, false);
}

void TstFalhasEnvio::discoCheioNoMeio_data() {
    QTest::addColumn<int>("janela");
    QTest::addColumn<int>("linhasQueCabem");
    QTest::newRow("uma de cada vez, cabem 3") << 1 << 3;
    QTest::newRow("muitas em voo, cabem 7") << 16 << 7;
    QTest::newRow("nem a primeira cabe") << 16 << 0;
}

// The return file's disk fills up (a file-size limit of the process) after some lines: the send stops sending
// and reports the file error; the complete lines written stay intact, in order; every row that shows an
// answer got it from the server, and every call the server recorded has its answer in its row.
void TstFalhasEnvio::discoCheioNoMeio() {
    QFETCH(int, janela);
    QFETCH(int, linhasQueCabem);
    const int total = 30;
    carregar(total);

    BancoDados::TConexao conexao;
    conexao.parametros() = fServidor.parametrosCliente();
    conexao.abrir();
    QTemporaryDir programa;
    TArquivoRetorno retorno;
    retorno.Criar(programa.path(), fLogin.cmc, fLogin.dtHoje);
    const QString caminho = retorno.Caminho();
    // A line is the batch line (3443 bytes), the answer and CR LF: room for the lines wanted and part of one
    // more.
    const rlim_t limite = static_cast<rlim_t>(linhasQueCabem) * 3500 + 3000;

    TEnvioNotas envio(conexao, fNotas, fLogin, 9999, QStringLiteral("SC"), fServidor.credenciais().constante,
                      janela);
    rlimit antes{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &antes) == 0);
    rlimit limitado = antes;
    limitado.rlim_cur = limite;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limitado) == 0);
    QString erro;
    QElapsedTimer relogio;
    relogio.start();
    try {
        envio.Enviar(retorno);
    } catch (const EArquivoRetorno& e) {
        erro = QString::fromStdString(e.what());
    }
    // Closing fails too while the disk is full; what could not be written is not written later.
    try {
        retorno.Fechar();
    } catch (const EArquivoRetorno&) {
    }
    QVERIFY(setrlimit(RLIMIT_FSIZE, &antes) == 0);
    QVERIFY2(!erro.isEmpty(), "o envio terminou sem relatar o arquivo de retorno cheio");
    QVERIFY(relogio.elapsed() < 60000);

    // The complete lines are those of the first notes, in table order, each as the answer made it.
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray conteudo = f.readAll();
    QVERIFY(static_cast<rlim_t>(conteudo.size()) <= limite);
    // The torn line was cut off: every line in the file is whole, and the message gives the system's reason.
    QVERIFY(conteudo.isEmpty() || conteudo.endsWith("\r\n"));
    QVERIFY2(erro.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(erro));
    QList<QByteArray> completas = conteudo.split('\n');
    completas.removeLast(); // what follows the last line end: nothing
    QVERIFY(completas.size() >= linhasQueCabem - 1);
    for (int i = 0; i < completas.size(); ++i) {
        const QByteArray& l = completas[i];
        QVERIFY(l.endsWith('\r'));
        fNotas.SetRecNo(i + 1);
        QCOMPARE(l.mid(59 - 1, 15), LinhaTeste::zeros(5001 + i, 15)); // pnr_rps of the i-th note
        QVERIFY2(l.contains(fNotas.FieldByName(QStringLiteral("pst_retorno")).AsBytes()),
                 l.right(80).constData());
    }

    // Rows and server agree: an answer in a row is the server's answer to that note; a row without one was
    // never recorded by the server.
    const QList<QStringList> chamadas = fServidor.administrar(
        QStringLiteral("SELECT pnr_rps, ds_log FROM web.nfse_chamadas ORDER BY pnr_rps"));
    QHash<QString, QString> doServidor;
    for (const QStringList& c : chamadas)
        doServidor.insert(c[0], c[1]);
    int comResposta = 0;
    for (int i = 0; i < total; ++i) {
        fNotas.SetRecNo(i + 1);
        const QString resposta = fNotas.FieldByName(QStringLiteral("pst_retorno")).AsString();
        const QString rps = QString::number(5001 + i);
        if (resposta.isEmpty()) {
            QVERIFY2(!doServidor.contains(rps),
                     qPrintable(QStringLiteral("nota %1 gravada sem resposta").arg(i + 1)));
        } else {
            ++comResposta;
            QVERIFY2(doServidor.value(rps) == resposta,
                     qPrintable(QStringLiteral("nota %1: %2").arg(i + 1).arg(resposta)));
        }
    }
    QCOMPARE(comResposta, static_cast<int>(doServidor.size()));
    QVERIFY(comResposta < total);
    QVERIFY(comResposta >= completas.size());
}

// The server goes away between the login and the company check: the check raises its database fault at once
// (the window shows it), and nothing waits for ever.
void TstFalhasEnvio::servidorParadoAntesDaEmpresa() {
    BancoDados::TConexao conexao;
    conexao.parametros() = fServidor.parametrosCliente();
    conexao.abrir();
    fServidor.parar();
    QElapsedTimer relogio;
    relogio.start();
    bool falhou = false;
    try {
        BancoDados::TPipeline pipeline(conexao);
        pipeline.executar(Transmissao::ComandoValidaEmpresa(fLogin.idCadMob));
        Transmissao::LerValidacaoEmpresa(pipeline.aguardar().at(0));
    } catch (const BancoDados::EBancoDados& e) {
        falhou = true;
        QVERIFY(!e.texto().isEmpty());
    }
    QVERIFY(falhou);
    QVERIFY(relogio.elapsed() < 30000);
    QVERIFY2(fServidor.iniciar(fEndereco, 5432), qPrintable(fServidor.erro()));
}

// The server ends the client's connection while thousands of calls are in flight: every answer that reached
// the client is applied before the rest get their failure; a note is called accepted only when the server
// issued it, and a note the server issued without its answer reaching the client reads "unknown", never "not
// inserted".
void TstFalhasEnvio::conexaoDerrubadaComNotasEmVoo() {
    const int total = 6000;
    carregar(total);
    BancoDados::TConexao conexao;
    conexao.parametros() = fServidor.parametrosCliente();
    conexao.abrir();
    QTemporaryDir programa;
    TArquivoRetorno retorno;
    retorno.Criar(programa.path(), fLogin.cmc, fLogin.dtHoje);
    TEnvioNotas envio(conexao, fNotas, fLogin, 9999, QStringLiteral("SC"), fServidor.credenciais().constante,
                      4000);
    // Once 200 notes have their outcome, the server ends the connection.
    int concluidas = 0;
    bool derrubada = false;
    envio.AoConcluirNota = [&](int) { ++concluidas; };
    envio.AoEsperar = [&] {
        if (derrubada || concluidas < 200) return;
        fServidor.administrar(
            QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = :t1"),
            QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario});
        derrubada = true;
    };
    envio.Enviar(retorno);
    retorno.Fechar();
    QVERIFY(derrubada);

    QSet<QString> emitidas;
    for (const QStringList& l : fServidor.administrar(
             QStringLiteral("SELECT nr_rps FROM web.nfse WHERE id_cadastrosmobiliarios = :t1::int"),
             QStringLiteral("lume_homologacao"), {QString::number(fLogin.idCadMob)}))
        emitidas.insert(l[0]);
    QVERIFY2(emitidas.size() < total, "a conexão caiu depois da última nota: nada foi posto à prova");

    QFile f(retorno.Caminho());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = f.readAll().split('\n');
    QCOMPARE(linhas.size(), total + 1);
    int aceitas = 0;
    for (int i = 0; i < total; ++i) {
        fNotas.SetRecNo(i + 1);
        const QString resposta = fNotas.FieldByName(QStringLiteral("pst_retorno")).AsString();
        const bool emitida = emitidas.contains(QString::number(5001 + i));
        const bool aceita = resposta.startsWith(QStringLiteral("OK!"));
        aceitas += aceita;
        QVERIFY2(!aceita || emitida, qPrintable(QStringLiteral("nota %1 aceita sem ser emitida").arg(i + 1)));
        // A note the server issued but whose answer was lost is never called "not inserted".
        QVERIFY2(aceita || !emitida || resposta == TArquivoRetorno::MensagemSituacaoDesconhecida,
                 qPrintable(QStringLiteral("nota %1 emitida: \"%2\"").arg(i + 1).arg(resposta)));
        QVERIFY(aceita || resposta == TArquivoRetorno::MensagemSituacaoDesconhecida ||
                resposta == TArquivoRetorno::MensagemErroEnvio);
        QCOMPARE(linhas[i].mid(59 - 1, 15), LinhaTeste::zeros(5001 + i, 15));
        QVERIFY(linhas[i].endsWith(Codificacao::codificar(resposta) + '\r'));
    }
    QVERIFY(aceitas >= 200);
}

QTEST_GUILESS_MAIN(TstFalhasEnvio)
#include "tst_falhas_envio.moc"
