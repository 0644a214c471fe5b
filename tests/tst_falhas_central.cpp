// The central service misbehaving during a download, against the reference service: a reply far larger than
// any installer, and an installer cut short on the way. The user gets the download alert, memory stays
// bounded, no installer file is left and nothing is started. (Invalid JSON, a JSON array, invalid Base64, a
// tampered installer and the time limit are covered by tst_atualizacao and tst_rest.)

#include "platform/Falha.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "tests/CentralDeTeste.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TstFalhasCentral : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void downloadRecusado_data();
    void downloadRecusado();
    void respostaDeVersaoLimitada_data();
    void respostaDeVersaoLimitada();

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

QTEST_GUILESS_MAIN(TstFalhasCentral)
#include "tst_falhas_central.moc"
