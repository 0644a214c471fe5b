// The central service misbehaving during a download, against the reference service: a reply far larger than
// any installer, and an installer cut short on the way. The user gets the download alert, memory stays
// bounded, no installer file is left and nothing is started. (Invalid JSON, a JSON array, invalid Base64, a
// tampered installer and the time limit are covered by tst_atualizacao and tst_rest.) And the download on a
// slow line, through the delay proxy with a rate limit: it lasts longer than the time limit and completes, it
// fails when the server stops sending for longer than the limit, and a stop in the middle leaves nothing.

#include "platform/Falha.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "tests/CentralDeTeste.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <functional>

class TstFalhasCentral : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void downloadRecusado_data();
    void downloadRecusado();
    void respostaDeVersaoLimitada_data();
    void respostaDeVersaoLimitada();
    void downloadLongoCompleta();
    void servidorCaladoFalhaPorTempo();
    void cancelarNoMeioNaoDeixaNada();

private:
    QString pastaPrograma() const { return fCentral.arquivo(QStringLiteral("programa")); }

    TCentralDeTeste fCentral;
    std::unique_ptr<TDM> fDM;
};

void TstFalhasCentral::initTestCase() {
    QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QVERIFY(QDir().mkpath(pastaPrograma()));
    const QString instaladores = fCentral.dados() + QStringLiteral("/instaladores/");

    // 1: a reply of 3 MiB, where the client keeps at most 1 MiB.
    QFile grande(instaladores + QStringLiteral("1.json"));
    QVERIFY(grande.open(QIODevice::WriteOnly));
    grande.write("{\"InstaladorNfse\":\"");
    const QByteArray bloco(64 * 1024, 'A');
    for (int i = 0; i < 48; ++i)
        grande.write(bloco);
    grande.write("\"}");
    grande.close();

    // 2: a signed installer of which only the first half arrives.
    const QString conteudo = fCentral.arquivo(QStringLiteral("instalador.sh"));
    QFile script(conteudo);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QByteArray("#!/bin/sh\n: <<'FIM'\nTESSERA-VERSAO=3.0.0.3\nFIM\nexit 0\n") + QByteArray(4000, '#') + '\n');
    script.close();
    const QString assinado = fCentral.arquivo(QStringLiteral("assinado"));
    erro = fCentral.assinar(conteudo, QStringLiteral("editor"), assinado);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QFile inteiro(assinado);
    QVERIFY(inteiro.open(QIODevice::ReadOnly));
    const QByteArray bytes = inteiro.readAll();
    QFile metade(instaladores + QStringLiteral("2"));
    QVERIFY(metade.open(QIODevice::WriteOnly));
    metade.write(bytes.left(bytes.size() / 2));
    metade.close();
    // 3: the same installer whole, to show the download itself works.
    QVERIFY(QFile::copy(assinado, instaladores + QStringLiteral("3")));
    // 4: the same installer with 300 kB more of comment: about 6 s on the test's slow line (64 kB/s).
    QVERIFY(script.open(QIODevice::Append));
    for (int i = 0; i < 3000; ++i)
        script.write(QByteArray(99, '#') + '\n');
    script.close();
    erro = fCentral.assinar(conteudo, QStringLiteral("editor"), instaladores + QStringLiteral("4"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/7.json"));
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(R"({"VersaoNfse": "3003", "ID": 4})");
    versao.close();

    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente();
    fDM = std::make_unique<TDM>(Configuracao::carregar());
}

void TstFalhasCentral::cleanupTestCase() {
    fDM.reset();
    fCentral.parar();
}

void TstFalhasCentral::downloadRecusado_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("aceito");
    QTest::newRow("resposta enorme") << 1 << false;
    QTest::newRow("instalador cortado ao meio") << 2 << false;
    QTest::newRow("instalador inteiro") << 3 << true;
}

void TstFalhasCentral::downloadRecusado() {
    QFETCH(int, id);
    QFETCH(bool, aceito);
    fDM->RestRequest()->TamanhoMaximo = 1024 * 1024;
    QString VersaoNfse = QStringLiteral("3003");
    int IdVersoes = id;
    int iniciados = 0;
    TAtualizacao::TGanchos g;
    g.Iniciar = [&](const QString&) {
        ++iniciados;
        return true;
    };
    TAtualizacao atualizacao(*fDM, VersaoNfse, IdVersoes, pastaPrograma(), g);
    const QString caminho = atualizacao.CaminhoInstalador();
    QFile::remove(caminho);
    const TAtualizacao::TPasso p = atualizacao.BaixarInstalador();
    if (aceito) {
        QVERIFY2(!p.falha, qPrintable(p.falha ? p.falha->texto : QString()));
        QCOMPARE(iniciados, 1);
        QVERIFY(QFile::exists(caminho));
        return;
    }
    QVERIFY(p.falha);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::Alerta);
    QCOMPARE(p.falha->texto,
             QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!"));
    QCOMPARE(iniciados, 0);
    QVERIFY(!QFile::exists(caminho));
    QVERIFY(fDM->RestResponse()->RawBytes.size() <= 1024 * 1024);
}

// A version answer is a few bytes: one past 64 KiB is cut off and counts as no answer, however valid it is.
void TstFalhasCentral::respostaDeVersaoLimitada_data() {
    QTest::addColumn<int>("tamanho");
    QTest::addColumn<bool>("aceita");
    QTest::newRow("pouco abaixo de 64 KiB") << 64 * 1024 - 100 << true;
    QTest::newRow("pouco acima de 64 KiB") << 64 * 1024 + 100 << false;
    QTest::newRow("8 MiB") << 8 * 1024 * 1024 << false;
}

void TstFalhasCentral::respostaDeVersaoLimitada() {
    QFETCH(int, tamanho);
    QFETCH(bool, aceita);
    const QByteArray inicio = R"({"VersaoNfse": "3003", "ID": 4, "Notas": ")";
    const QByteArray fim = "\"}";
    QFile versao(fCentral.dados() + QStringLiteral("/versoes/4321.json"));
    QVERIFY(versao.open(QIODevice::WriteOnly));
    versao.write(inicio + QByteArray(tamanho - inicio.size() - fim.size(), 'x') + fim);
    versao.close();

    QString VersaoNfse;
    int IdVersoes = 0;
    TAtualizacao atualizacao(*fDM, VersaoNfse, IdVersoes, pastaPrograma(), {});
    const qint64 limiteGeral = fDM->RestRequest()->TamanhoMaximo;
    const TAtualizacao::TPasso p = atualizacao.ValidarVersao(4321, QStringLiteral("3.0.0.3"));
    QVERIFY(fDM->RestResponse()->RawBytes.size() <= 64 * 1024);
    QCOMPARE(fDM->RestRequest()->TamanhoMaximo, limiteGeral); // the cap was for this call only
    if (aceita) {
        QVERIFY2(!p.falha, qPrintable(p.falha ? p.falha->texto : QString()));
        QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Atual);
        QCOMPARE(IdVersoes, 4);
    } else {
        QVERIFY(p.falha);
        QCOMPARE(p.falha->tipo, TFalha::Tipo::Alerta);
        QCOMPARE(p.falha->texto,
                 QStringLiteral("Não foi possível validar a versão do sistema. Tente novamente!"));
        QCOMPARE(IdVersoes, 0);
    }
}

namespace {

// The line of the tests below: 512 kbit/s (64 kB/s) down, 100 ms of round trip. A record of the TLS layer
// (16 kB at most) takes a quarter of a second on it, well within the 1 s limit the tests set.
const QStringList kLinhaLenta{QStringLiteral("--descida"), QStringLiteral("512k")};
constexpr int kLimiteMs = 1000;

// Names of the files of a folder, hidden ones included.
QSet<QString> arquivos(const QString& pasta) {
    const QStringList nomes = QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return QSet<QString>(nomes.begin(), nomes.end());
}

// The download of installer 4 (version 3003) into a program folder, on a data module of its own whose time
// limit is limiteMs: what it started and the progress lines it showed.
struct TDownloadLento {
    TDM dm{Configuracao::carregar()};
    QString VersaoNfse = QStringLiteral("3003");
    int IdVersoes = 4;
    int iniciados = 0;
    QStringList progresso;
    std::function<void()> aoProgredir = [] {};
    TAtualizacao atualizacao;

    TDownloadLento(const QString& pasta, int limiteMs)
        : atualizacao(dm, VersaoNfse, IdVersoes, pasta, ganchos()) {
        dm.RestRequest()->Timeout = limiteMs;
        QFile::remove(atualizacao.CaminhoInstalador());
    }
    TAtualizacao::TGanchos ganchos() {
        TAtualizacao::TGanchos g;
        g.Iniciar = [this](const QString&) {
            ++iniciados;
            return true;
        };
        g.Progresso = [this](const QString& texto) {
            progresso << texto;
            aoProgredir();
        };
        return g;
    }
};

} // namespace

// A download that lasts several times the time limit completes, as long as bytes keep coming; the same
// service called the usual way, with its limit on the whole exchange, gives up at the limit.
void TstFalhasCentral::downloadLongoCompleta() {
    QString erro = fCentral.iniciarProxy(100, kLinhaLenta);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente();
    TDownloadLento d(pastaPrograma(), kLimiteMs);
    QElapsedTimer relogio;
    relogio.start();
    const TAtualizacao::TPasso p = d.atualizacao.BaixarInstalador();
    const qint64 duracao = relogio.elapsed();
    QVERIFY2(!p.falha, qPrintable(p.falha ? p.falha->detalhe : QString()));
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Iniciada);
    QCOMPARE(d.iniciados, 1);
    QVERIFY(QFile::exists(d.atualizacao.CaminhoInstalador()));
    QVERIFY2(duracao > 3 * kLimiteMs, qPrintable(QString::number(duracao)));
    // The progress moved, against the announced total, and the rate showed once known.
    const QStringList& progresso = d.progresso;
    QVERIFY2(progresso.size() >= 4, qPrintable(progresso.join(u'\n')));
    QVERIFY(progresso.first().startsWith(QStringLiteral("Efetuando download da atualização: ")));
    QVERIFY2(progresso.last().contains(QStringLiteral(" de 0,4 MB, ")), qPrintable(progresso.last()));
    QVERIFY2(progresso.last().contains(QStringLiteral(" kB/s")), qPrintable(progresso.last()));
    QVERIFY(QSet<QString>(progresso.begin(), progresso.end()).size() >= 3);

    // The same answer asked as any other call: the limit counts the whole exchange.
    QFile::remove(d.atualizacao.CaminhoInstalador());
    d.dm.ConsumirServico(fCentral.apiHost(), QStringLiteral("instaladornfse/4"), rmGET, {}, {});
    QCOMPARE(d.dm.RestResponse()->Parada, TRESTResponse::TParada::TempoLimite);
    fCentral.pararProxy();
}

// The server stops sending in the middle of the installer for three times the limit: the download fails and
// says it was the time, in the reason the tool shows and the window puts in the alert's details.
void TstFalhasCentral::servidorCaladoFalhaPorTempo() {
    QString erro = fCentral.iniciarProxy(100, kLinhaLenta + QStringList{QStringLiteral("--pausa-descida"),
                                                                       QStringLiteral("100000:3000")});
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente();
    TDownloadLento d(pastaPrograma(), kLimiteMs);
    const TAtualizacao::TPasso p = d.atualizacao.BaixarInstalador();
    QVERIFY(p.falha);
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::SemServico);
    QCOMPARE(p.falha->tipo, TFalha::Tipo::Alerta);
    QCOMPARE(p.falha->texto,
             QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!"));
    QCOMPARE(p.falha->detalhe, QStringLiteral("o download do instalador parou: nenhum dado chegou em 1 s"));
    QVERIFY(p.detalheNaJanela);
    QCOMPARE(p.painel, QStringLiteral("Atenção! Não foi possível efetuar o download do instalador..."));
    QCOMPARE(d.iniciados, 0);
    QVERIFY(!QFile::exists(d.atualizacao.CaminhoInstalador()));

    // tessera-atualizar's run: the same reason in its message, and the status of a service that failed.
    const TAtualizacao::TSemJanela r =
        TAtualizacao::AtualizarSemJanela(d.dm, pastaPrograma(), 7, QStringLiteral("1.0.0.0"), false);
    QCOMPARE(r.desfecho, TAtualizacao::TDesfecho::SemServico);
    QCOMPARE(r.mensagem, QStringLiteral("Não foi possível efetuar o download do instalador: o download do "
                                        "instalador parou: nenhum dado chegou em 1 s."));
    QVERIFY(!QFile::exists(d.atualizacao.CaminhoInstalador()));
    fCentral.pararProxy();
}

// A stop while the installer arrives: nothing to show, nothing started, and the program's folder exactly as
// it was (no installer, no half-written file).
void TstFalhasCentral::cancelarNoMeioNaoDeixaNada() {
    QString erro = fCentral.iniciarProxy(100, kLinhaLenta);
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente();
    TDownloadLento d(pastaPrograma(), kLimiteMs);
    // After a few lines of progress, as a user who watched it for a moment.
    d.aoProgredir = [&d] {
        if (d.progresso.size() == 3) d.dm.RestRequest()->Cancelar();
    };
    const QSet<QString> antes = arquivos(pastaPrograma());
    const TAtualizacao::TPasso p = d.atualizacao.BaixarInstalador();
    QCOMPARE(p.desfecho, TAtualizacao::TDesfecho::Cancelada);
    QVERIFY(!p.falha);
    QCOMPARE(d.progresso.size(), 3);
    QCOMPARE(d.iniciados, 0);
    QCOMPARE(arquivos(pastaPrograma()), antes);
    fCentral.pararProxy();
}

QTEST_GUILESS_MAIN(TstFalhasCentral)
#include "tst_falhas_central.moc"
