#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "server/SessaoEnvio.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

// The send session on its own, without a window or a program around it, against the reference municipal
// server: each way a send can end, what the session reports, and what reached the server.
class TstSessaoEnvio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fins_data();
    void fins();
    void perguntasQueFalham_data();
    void perguntasQueFalham();

private:
    // How a case sets the session up before Iniciar().
    enum class TCaso {
        Concluida,
        Interrompida,
        InterrompidaAntesDasNotas,
        VersaoRecusada,
        LoginRecusado,
        EmpresaRecusada,
        SemConexao,
        RetornoInacessivel,
        RetornoFalhou,
        SemConstante,
    };

    int chamadasNoServidor();

    QTemporaryDir fConfiguracao;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    // The settings of the sessions: no file holds them.
    TConfiguracao fCfg;
};

void TstSessaoEnvio::initTestCase() {
    QVERIFY(fConfiguracao.isValid());
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(44), 5432), qPrintable(fServidor.erro()));
}

void TstSessaoEnvio::init() {
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    fServidor.administrar(QStringLiteral("UPDATE web.cadastros_mobiliarios SET nr_ultima_nfse = 0"));
    fCfg = TConfiguracao();
    fServidor.configurarCliente(fCfg);
    fCfg.definir(Configuracao::Chave::HomologationHost, TServidorMunicipalTeste::endereco(44));
}

int TstSessaoEnvio::chamadasNoServidor() {
    return fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse_chamadas"))
        .value(0)
        .value(0)
        .toInt();
}

void TstSessaoEnvio::fins_data() {
    QTest::addColumn<int>("caso");
    QTest::addColumn<int>("usuario");
    QTest::addColumn<int>("fim");
    QTest::addColumn<int>("chamadas");          // save calls the server recorded
    QTest::addColumn<QString>("mensagem");      // a part of the end's text (empty: no text)
    QTest::addColumn<QStringList>("situacoes"); // each note's outcome (empty: the notes never started)

    auto linha = [](const char* nome, TCaso caso, int usuario, TSessaoEnvio::TFim fim, int chamadas,
                    const QString& mensagem, const QStringList& situacoes) {
        QTest::newRow(nome) << static_cast<int>(caso) << usuario << static_cast<int>(fim) << chamadas
                            << mensagem << situacoes;
    };
    using F = TSessaoEnvio::TFim;
    // Three notes, the third repeating the second's RPS: the server refuses it.
    linha("concluida", TCaso::Concluida, 1, F::Concluida, 3, {}, {u"aceita"_s, u"aceita"_s, u"recusada"_s});
    // Stopped once the first answer came: the other two are not sent.
    linha("interrompida", TCaso::Interrompida, 1, F::Interrompida, 1, {},
          {u"aceita"_s, u"nao_enviada"_s, u"nao_enviada"_s});
    // Stopped right after the login: the company check is not even asked, nothing is sent, no file is left.
    linha("interrompida antes das notas", TCaso::InterrompidaAntesDasNotas, 1, F::Interrompida, 0,
          QStringLiteral("nenhuma nota foi enviada"), {});
    linha("versao recusada", TCaso::VersaoRecusada, 1, F::VersaoRecusada, 0, {}, {});
    linha("login recusado", TCaso::LoginRecusado, 1, F::SemLogin, 0, {}, {});
    linha("usuario bloqueado", TCaso::Concluida, 2, F::SemLogin, 0, {}, {});
    linha("empresa recusada", TCaso::EmpresaRecusada, 3, F::EmpresaRecusada, 0,
          QStringLiteral("CONSTAM DÉBITOS DE ISS EM ABERTO"), {});
    linha("sem conexao na empresa", TCaso::SemConexao, 1, F::SemConexao, 0,
          QStringLiteral("SEM CONEXÃO COM O SERVIDOR DO MUNICÍPIO"), {});
    linha("retorno inacessivel", TCaso::RetornoInacessivel, 1, F::RetornoInacessivel, 0,
          QStringLiteral("Retornos"), {});
    linha("retorno falhou", TCaso::RetornoFalhou, 1, F::RetornoFalhou, -1, {}, {});
    linha("sem constante", TCaso::SemConstante, 1, F::Falha, 0, QStringLiteral("NoteSignatureConstant"), {});
}

void TstSessaoEnvio::fins() {
    QFETCH(int, caso);
    QFETCH(int, usuario);
    QFETCH(int, fim);
    QFETCH(int, chamadas);
    QFETCH(QString, mensagem);
    QFETCH(QStringList, situacoes);
    const TCaso c = static_cast<TCaso>(caso);

    LinhaTeste nota;
    nota.set("pnr_rps", LinhaTeste::zeros(501, 15));
    QList<QByteArray> linhas{nota};
    nota.set("pnr_rps", LinhaTeste::zeros(502, 15));
    linhas << nota << nota;
    TClientDataSet notas;
    CriaCDSNotas(notas);
    TNFSeValidate(fLotes.grava(LinhaTeste::arquivo(linhas))).Validate(notas, false);

    QTemporaryDir programa;
    if (c == TCaso::RetornoInacessivel) {
        // A file where the folder of return files should be: it cannot be made.
        QFile bloqueio(QDir(programa.path()).filePath(QStringLiteral("Retornos")));
        QVERIFY(bloqueio.open(QIODevice::WriteOnly));
    }
    if (c == TCaso::SemConstante)
        fCfg.definir(Configuracao::Chave::NoteSignatureConstant, QString());

    TSessaoEnvio sessao(notas, 9999, programa.path(), fCfg);
    sessao.DefinirJanela(1);
    bool versaoPerguntada = false;
    sessao.VerificarVersao = [&] {
        versaoPerguntada = true;
        return c != TCaso::VersaoRecusada;
    };
    int tentativas = 0;
    sessao.PedirLogin = [&](TSessaoEnvio& s) {
        ++tentativas;
        const QString senha =
            c == TCaso::LoginRecusado ? QStringLiteral("senha errada") : fServidor.credenciais().senhaDemo;
        const TOuFalha<TDadosLogin> login = s.Entrar(usuario, senha);
        if (!login && login.falha().texto.isEmpty()) qWarning("a refused login without a text for the user");
        return login.ok();
    };
    sessao.AoEntrar = [&](const TDadosLogin&) {
        if (c == TCaso::InterrompidaAntesDasNotas) sessao.Interromper();
        // The server drops every connection of the client's role: the company check finds none.
        if (c == TCaso::SemConexao)
            fServidor.administrar(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                                 "WHERE usename = :t1"),
                                  QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario});
    };
    QString retorno;
    sessao.AoCriarRetorno = [&](const QString& caminho) { retorno = caminho; };
    connect(&sessao, &TSessaoEnvio::notaConcluida, &sessao, [&](const TEnvioNotas::TDesfecho&) {
        if (c == TCaso::Interrompida) sessao.Interromper();
    });

    // A return file that can take only its first line: the second write fails as on a full disk.
    struct rlimit antes {};
    getrlimit(RLIMIT_FSIZE, &antes);
    auto sinalAntes = std::signal(SIGXFSZ, SIG_IGN);
    if (c == TCaso::RetornoFalhou) {
        struct rlimit limite = antes;
        limite.rlim_cur = 4000;
        setrlimit(RLIMIT_FSIZE, &limite);
    }

    QSignalSpy terminou(&sessao, &TSessaoEnvio::terminou);
    sessao.Iniciar();
    if (terminou.isEmpty()) terminou.wait(60000);
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinalAntes);

    QCOMPARE(terminou.size(), 1);
    QCOMPARE(terminou.at(0).at(0).value<TSessaoEnvio::TFim>(), static_cast<TSessaoEnvio::TFim>(fim));
    const QString texto = terminou.at(0).at(1).toString();
    if (mensagem.isEmpty())
        QVERIFY2(texto.isEmpty() || c == TCaso::RetornoFalhou, qPrintable(texto));
    else
        QVERIFY2(texto.contains(mensagem, Qt::CaseInsensitive), qPrintable(texto));
    QVERIFY(!sessao.Ativa());
    QCOMPARE(sessao.Etapa(), TSessaoEnvio::TEtapa::Concluida);
    QVERIFY(versaoPerguntada);
    QCOMPARE(tentativas, c == TCaso::VersaoRecusada ? 0 : 1);

    if (chamadas >= 0) QCOMPARE(chamadasNoServidor(), chamadas);
    QStringList obtidas;
    for (const TEnvioNotas::TDesfecho& d : sessao.Desfechos())
        obtidas << TEnvioNotas::NomeSituacao(d.situacao);
    if (c != TCaso::RetornoFalhou) QCOMPARE(obtidas, situacoes);

    // A return file exists exactly when the notes started, with one line per note.
    if (situacoes.isEmpty() && c != TCaso::RetornoFalhou) {
        QVERIFY2(retorno.isEmpty(), qPrintable(retorno));
        QVERIFY(QDir(programa.path() + QStringLiteral("/Retornos"))
                    .entryList({QStringLiteral("*.RET")})
                    .isEmpty());
        return;
    }
    QVERIFY(!retorno.isEmpty());
    QFile f(retorno);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray conteudo = f.readAll();
    if (c == TCaso::RetornoFalhou) {
        // The send stopped at the line it could not write: the third note never went out.
        QVERIFY(conteudo.count("\r\n") < 2);
        QVERIFY(chamadasNoServidor() < 3);
    } else {
        QCOMPARE(conteudo.count("\r\n"), situacoes.size());
    }
}

void TstSessaoEnvio::perguntasQueFalham_data() {
    QTest::addColumn<int>("usuario");
    QTest::addColumn<QStringList>("negados"); // what the client's role may no longer run or read
    QTest::addColumn<int>("fim");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("detalhe");  // a part of the end's fault's detail (empty: none)
    QTest::addColumn<QString>("estranho"); // what that detail must not name

    const QString empresa =
        QStringLiteral("FUNCTION web.fnc_tessera_validaempresa(integer, boolean, boolean)");
    const QString estado = QStringLiteral("web.vw_municipios");
    using F = TSessaoEnvio::TFim;
    QTest::newRow("empresa falha, estado responde")
        << 1 << QStringList{empresa} << int(F::SemConexao) << TTessera::SemConexao
        << QStringLiteral("fnc_tessera_validaempresa") << QString();
    QTest::newRow("estado falha, empresa responde")
        << 1 << QStringList{estado} << int(F::SemConexao) << TTessera::SemConexao
        << QStringLiteral("vw_municipios") << QString();
    QTest::newRow("as duas falham: a falha é a da empresa")
        << 1 << QStringList{empresa, estado} << int(F::SemConexao) << TTessera::SemConexao
        << QStringLiteral("fnc_tessera_validaempresa") << QStringLiteral("vw_municipios");
    QTest::newRow("empresa recusada, estado falha")
        << 3 << QStringList{estado} << int(F::EmpresaRecusada)
        << QStringLiteral("CONSTAM DÉBITOS DE ISS EM ABERTO") << QString() << QStringLiteral("vw_municipios");
}

// The company check and the state lookup go out together, but each answer is read in its turn: a failure is
// reported as its own call's, a refused company stays refused whatever became of the lookup, and nothing is
// sent or written in any of these ends.
void TstSessaoEnvio::perguntasQueFalham() {
    QFETCH(int, usuario);
    QFETCH(QStringList, negados);
    QFETCH(int, fim);
    QFETCH(QString, mensagem);
    QFETCH(QString, detalhe);
    QFETCH(QString, estranho);

    const QString papel = fServidor.credenciais().usuario;
    auto direito = [&](const QString& objeto, bool dar) {
        const QString tipo = objeto.startsWith(QLatin1String("FUNCTION")) ? QStringLiteral("EXECUTE")
                                                                          : QStringLiteral("SELECT");
        fServidor.administrar(
            (dar ? QStringLiteral("GRANT %1 ON %2 TO \"%3\"") : QStringLiteral("REVOKE %1 ON %2 FROM \"%3\""))
                .arg(tipo, objeto, papel));
    };
    struct TVolta {
        std::function<void()> f;
        ~TVolta() { f(); }
    } volta{[&] {
        for (const QString& o : negados)
            direito(o, true);
    }};
    for (const QString& o : negados)
        direito(o, false);

    LinhaTeste nota;
    nota.set("pnr_rps", LinhaTeste::zeros(601, 15));
    TClientDataSet notas;
    CriaCDSNotas(notas);
    TNFSeValidate(fLotes.grava(LinhaTeste::arquivo({nota}))).Validate(notas, false);
    QTemporaryDir programa;
    TSessaoEnvio sessao(notas, 9999, programa.path(), fCfg);
    sessao.PedirLogin = [&](TSessaoEnvio& s) {
        return s.Entrar(usuario, fServidor.credenciais().senhaDemo).ok();
    };
    QSignalSpy terminou(&sessao, &TSessaoEnvio::terminou);
    sessao.Iniciar();
    if (terminou.isEmpty()) terminou.wait(60000);

    QCOMPARE(terminou.size(), 1);
    QCOMPARE(terminou.at(0).at(0).value<TSessaoEnvio::TFim>(), static_cast<TSessaoEnvio::TFim>(fim));
    const QString texto = terminou.at(0).at(1).toString();
    QVERIFY2(texto.contains(mensagem, Qt::CaseInsensitive), qPrintable(texto));
    // The end's fault: its text is the end's message, its detail what lies behind it.
    QVERIFY(sessao.Falha());
    QCOMPARE(sessao.Falha()->texto, texto);
    const QString detalheFim = sessao.Falha()->detalhe;
    if (detalhe.isEmpty())
        QVERIFY2(detalheFim.isEmpty(), qPrintable(detalheFim));
    else
        QVERIFY2(detalheFim.contains(detalhe), qPrintable(detalheFim));
    if (!estranho.isEmpty()) QVERIFY2(!detalheFim.contains(estranho), qPrintable(detalheFim));
    QVERIFY(sessao.Desfechos().empty());
    QVERIFY(sessao.CaminhoRetorno().isEmpty());
    QCOMPARE(chamadasNoServidor(), 0);
    QVERIFY(!QDir(programa.path() + QStringLiteral("/Retornos")).exists());
}

QTEST_GUILESS_MAIN(TstSessaoEnvio)
#include "tst_sessao_envio.moc"
