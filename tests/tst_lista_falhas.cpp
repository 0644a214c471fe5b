// The list of every fault of a batch, offered by the main window after a load that stopped at a fault: the
// same faults, with the same texts, as the command-line validator's --todos; the failed load's state
// untouched; a file with a great many faulty lines listed without holding them all.

#include "app/ListaFalhas.h"
#include "components/CBitBtn.h"
#include "messages/Roteiro.h"
#include "tests/LinhaTeste.h"
#include "tests/SemRastreioDeVazamentos.h"
#include "tests/apoio/JanelaTeste.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Resident memory of this process now, and its peak so far, in kB.
long memoriaAtualKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> campos = statm.readAll().split(' ');
    return campos.size() > 1 ? campos[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}
long picoDeMemoriaKb() {
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// What the list showed, row by row.
struct Linha {
    QString linha, posicoes, campo, texto;
};

} // namespace

class TstListaFalhas : public QObject {
    Q_OBJECT

private:
    PastaDeLotes fLotes;

    static void escolheECarrega(TTesseraForm& f, const QString& caminho) {
        Roteiro::escolherArquivo(caminho);
        controle<QAbstractButton>(f, "btnPathFile")->click();
        controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    }

    // Opens the list from the window, waits until it has read the whole file and runs pAcao on it.
    static void abreALista(TTesseraForm& f, const std::function<void(TListaFalhasForm&)>& pAcao) {
        bool aberta = false;
        Roteiro::aoAbrirDialogo([&](QDialog* d) {
            auto* lista = qobject_cast<TListaFalhasForm*>(d);
            if (!lista) return d->reject();
            aberta = true;
            QTRY_VERIFY_WITH_TIMEOUT(lista->Concluida(), 120000);
            pAcao(*lista);
            lista->btnFechar->click();
        });
        controle<QAbstractButton>(f, "btnListarFalhas")->click();
        QVERIFY(aberta);
    }

    static QList<Linha> linhas(const TListaFalhasForm& lista) {
        QList<Linha> r;
        const TFalhasModel& m = *lista.DSFalhas;
        for (int i = 0; i < m.rowCount(); ++i)
            r << Linha{m.texto(i, TFalhasModel::cLinha), m.texto(i, TFalhasModel::cPosicoes),
                       m.texto(i, TFalhasModel::cCampo), m.falha(i).texto};
        return r;
    }

private slots:
    void init() {
        Roteiro::ativar();
        Roteiro::limpar();
    }

    void listaAsFalhasDoArquivo();
    void ofertaSoDepoisDeFalhaNoConteudo_data();
    void ofertaSoDepoisDeFalhaNoConteudo();
    void muitasFalhas();
    void sequenciasSeparadasEOrdemPorMensagem();
};

// Faults on lines 3, 17 and 2,999 of a 3,000-line batch: the list shows exactly those, with the validator's
// texts, sorts them, saves and copies them; the window stays as the failed load left it.
void TstListaFalhas::listaAsFalhasDoArquivo() {
    QList<QByteArray> lote;
    for (int n = 1; n <= 3000; ++n)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(n, 15)).bytes();
    lote[2] = LinhaTeste().set("pnr_rps", "00000000000x003").bytes();
    lote[16] = LinhaTeste().set("pdt_emissaorps", "31/02/2024").bytes();
    lote[2998] =
        LinhaTeste().set("pnm_bairrotomador", Codificacao::decodificar(QStringLiteral("São José").toUtf8()));
    const QString caminho = fLotes.grava(LinhaTeste::arquivo(lote));

    QProcess validador;
    validador.start(qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-validar"),
                    {QStringLiteral("--todos"), QStringLiteral("--json"), caminho});
    QVERIFY(validador.waitForFinished(60000));
    const QJsonArray esperadas =
        QJsonDocument::fromJson(validador.readAllStandardOutput()).object().value(u"falhas"_s).toArray();
    QCOMPARE(esperadas.size(), 3);

    TTesseraForm f;
    f.show();
    escolheECarrega(f, caminho);
    // The load's alert, as always: the first fault only.
    const auto alertas = Roteiro::mensagensMostradas();
    QCOMPARE(alertas.size(), 1);
    QCOMPARE(alertas[0].texto, esperadas[0].toObject().value(u"texto"_s).toString());
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 2);
    QVERIFY(!controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "btnListarFalhas")->isVisible());

    const QString salvo = fLotes.caminho() + QStringLiteral("/falhas salvas.txt");
    QList<Linha> listadas, porMensagem;
    QString copiado, resumo;
    abreALista(f, [&](TListaFalhasForm& lista) {
        listadas = linhas(lista);
        resumo = lista.lblResumo->text();
        lista.griFalhas->sortByColumn(TFalhasModel::cMensagem, Qt::AscendingOrder);
        porMensagem = linhas(lista);
        lista.griFalhas->sortByColumn(TFalhasModel::cLinha, Qt::AscendingOrder);
        Roteiro::escolherArquivo(salvo);
        lista.btnSalvar->click();
        lista.btnCopiar->click();
        copiado = QGuiApplication::clipboard()->text();
    });

    QCOMPARE(listadas.size(), 3);
    const QStringList posicoes{QStringLiteral("59 a 73"), QStringLiteral("80 a 89"),
                               QStringLiteral("3145 a 3204")};
    const QStringList campos{QStringLiteral("Nº RPS"), QStringLiteral("Emissão RPS"),
                             QStringLiteral("Bairro Tomador")};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject e = esperadas[i].toObject();
        QCOMPARE(listadas[i].linha, QString::number(e.value(u"linha"_s).toInt()));
        QCOMPARE(listadas[i].texto, e.value(u"texto"_s).toString());
        QCOMPARE(listadas[i].posicoes, posicoes[i]);
        QCOMPARE(listadas[i].campo, campos[i]);
    }
    QCOMPARE(listadas[0].linha, QStringLiteral("3"));
    QCOMPARE(listadas[1].linha, QStringLiteral("17"));
    QCOMPARE(listadas[2].linha, QStringLiteral("2999"));
    // By message: "Data ..." first, then the two "Posição ..." ones as their texts go ("3145" before "59").
    QCOMPARE(porMensagem[0].linha, QStringLiteral("17"));
    QCOMPARE(porMensagem[1].linha, QStringLiteral("2999"));
    QCOMPARE(porMensagem[2].linha, QStringLiteral("3"));
    QCOMPARE(resumo,
             QStringLiteral("Falhas: 3. Notas sem falha: 2997. Corrija-as e carregue o arquivo de novo."));

    // Saved and copied: the same text, one line per fault, its columns apart by tabs.
    QCOMPARE(Roteiro::ultimaPasta(), fLotes.caminho() + QStringLiteral("/lote1-falhas.txt"));
    QFile arquivo(salvo);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    const QString gravado = QString::fromUtf8(arquivo.readAll());
    QCOMPARE(gravado, copiado);
    const QStringList linhasGravadas = gravado.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(linhasGravadas.size(), 4);
    QCOMPARE(linhasGravadas[0], QStringLiteral("Linha\tPosições\tCampo\tMensagem"));
    for (int i = 0; i < 3; ++i) {
        TFalhasLote::TFalha falha;
        falha.texto = listadas[i].texto;
        QCOMPARE(linhasGravadas[i + 1],
                 QStringList({listadas[i].linha, posicoes[i], campos[i], falha.textoEmUmaLinha()})
                     .join(QLatin1Char('\t')));
    }

    // The window is as the failed load left it: two rows, nothing to send, idle, no other message.
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 2);
    QVERIFY(!controle<QAbstractButton>(f, "btnEnviarArquivo")->isEnabled());
    QVERIFY(controle<QAbstractButton>(f, "btnCarregarArquivo")->isEnabled());
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(Roteiro::mensagensMostradas().size(), 1);
    QVERIFY(controle<QAbstractButton>(f, "btnListarFalhas")->isVisible()); // it can be opened again
}

void TstListaFalhas::ofertaSoDepoisDeFalhaNoConteudo_data() {
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<bool>("apagar"); // the file is gone when the load starts
    QTest::addColumn<bool>("oferta");
    QTest::newRow("falha numa linha")
        << LinhaTeste::arquivo({LinhaTeste().set("pst_nfse", "2")}) << false << true;
    QTest::newRow("arquivo vazio") << QByteArray() << false << true;
    QTest::newRow("carga sem falha") << LinhaTeste::arquivo({LinhaTeste()}) << false << false;
    QTest::newRow("arquivo que sumiu") << LinhaTeste::arquivo({LinhaTeste()}) << true << false;
}

void TstListaFalhas::ofertaSoDepoisDeFalhaNoConteudo() {
    QFETCH(QByteArray, conteudo);
    QFETCH(bool, apagar);
    QFETCH(bool, oferta);
    TTesseraForm f;
    f.show();
    const QWidget* listar = controle<QAbstractButton>(f, "btnListarFalhas");
    // Offered by an earlier failed load: gone as soon as the next load starts.
    escolheECarrega(f, fLotes.grava("x\n"));
    QVERIFY(listar->isVisible());
    const QString caminho = fLotes.grava(conteudo);
    Roteiro::escolherArquivo(caminho);
    controle<QAbstractButton>(f, "btnPathFile")->click();
    QVERIFY(!listar->isVisible());
    if (apagar) QVERIFY(QFile::remove(caminho));
    controle<QAbstractButton>(f, "btnCarregarArquivo")->click();
    QCOMPARE(listar->isVisible(), oferta);
}

// 100,000 faulty lines: the list reads them all with flat memory, shows the first of each long run of one
// kind and counts the rest; more kinds than fit are counted too.
void TstListaFalhas::muitasFalhas() {
    TTesseraForm f;
    f.show();
    escolheECarrega(f, fLotes.grava(QByteArray(100000, '\n')));
    const long antes = memoriaAtualKb();
    QString resumo;
    int listadas = 0;
    abreALista(f, [&](TListaFalhasForm& lista) {
        resumo = lista.lblResumo->text();
        listadas = lista.DSFalhas->rowCount();
        const TFalhasLote::TFalha& ultima = lista.DSFalhas->falha(listadas - 1);
        QVERIFY(ultima.resumo());
        QCOMPARE(lista.DSFalhas->texto(listadas - 1, TFalhasModel::cLinha), QStringLiteral("1001 a 100000"));
    });
    const long pico = picoDeMemoriaKb();
    qInfo("lista de 100.000 linhas com falha: memória residente %ld kB antes, pico %ld kB", antes, pico);
    QCOMPARE(listadas, TFalhasLote::LimiteRepetidas + 1);
    QCOMPARE(resumo,
             QStringLiteral("Falhas: 100000. Notas sem falha: 0. Corrija-as e carregue o arquivo de novo."));
#ifndef TESSERA_COM_ASAN
    // AddressSanitizer keeps freed memory in quarantine and pads every block: the figure means nothing there.
    QVERIFY2(pico - antes < 64 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(pico - antes)));
#endif

    // Two kinds by turns: no run is cut, and the list stops at its limit.
    QList<QByteArray> lote;
    const int pares = TListaFalhasForm::LimiteLista / 2 + 100;
    for (int i = 0; i < pares; ++i)
        lote << QByteArray() << LinhaTeste().set("pst_nfse", "0").bytes();
    escolheECarrega(f, fLotes.grava(LinhaTeste::arquivo(lote)));
    QString copiado;
    abreALista(f, [&](TListaFalhasForm& lista) {
        listadas = lista.DSFalhas->rowCount();
        resumo = lista.lblResumo->text();
        copiado = lista.Texto();
    });
    QCOMPARE(listadas, TListaFalhasForm::LimiteLista);
    QCOMPARE(resumo,
             QStringLiteral("Falhas: %1. Notas sem falha: 0. A lista mostra as primeiras %2; outras 200 "
                            "falhas não foram listadas: corrija estas e carregue o arquivo de novo.")
                 .arg(2 * pares)
                 .arg(TListaFalhasForm::LimiteLista));
    QVERIFY(copiado.endsWith(QStringLiteral("\nE mais 200 falhas não listadas.\n")));
}

// Faults of one kind on lines 2-1501 and 2002-2101, with the lines between valid: the first run is cut into
// its first 1,000 lines and a summary of lines 1002 to 1501 only; the second run is listed line by line. By
// message, the lines of one message go in the order of their numbers.
void TstListaFalhas::sequenciasSeparadasEOrdemPorMensagem() {
    QList<QByteArray> lote{LinhaTeste().bytes()};
    for (int n = 2; n <= 2101; ++n)
        lote << ((n <= 1501 || n >= 2002) ? QByteArray() : LinhaTeste().bytes());
    TTesseraForm f;
    f.show();
    escolheECarrega(f, fLotes.grava(LinhaTeste::arquivo(lote)));
    QList<Linha> listadas, porMensagem;
    abreALista(f, [&](TListaFalhasForm& lista) {
        listadas = linhas(lista);
        lista.griFalhas->sortByColumn(TFalhasModel::cMensagem, Qt::AscendingOrder);
        porMensagem = linhas(lista);
    });
    QCOMPARE(listadas.size(), TFalhasLote::LimiteRepetidas + 1 + 100);
    const Linha& resumo = listadas[TFalhasLote::LimiteRepetidas];
    QCOMPARE(resumo.linha, QStringLiteral("1002 a 1501"));
    QCOMPARE(resumo.texto, QStringLiteral("E mais 500 falhas do mesmo tipo (\"Tamanho do arquivo incompatível!\"), "
                                          "da linha 1002 à linha 1501."));
    QCOMPARE(listadas[TFalhasLote::LimiteRepetidas + 1].linha, QStringLiteral("2002"));
    QCOMPARE(listadas.last().linha, QStringLiteral("2101"));

    QList<int> numeros;
    for (const Linha& l : porMensagem)
        if (!l.texto.startsWith(QStringLiteral("E mais"))) numeros << l.linha.toInt();
    QCOMPARE(numeros.size(), TFalhasLote::LimiteRepetidas + 100);
    QVERIFY(std::is_sorted(numeros.cbegin(), numeros.cend()));
    // The summary stays with its run, between the lines it follows and the next run.
    QCOMPARE(porMensagem[TFalhasLote::LimiteRepetidas].linha, QStringLiteral("1002 a 1501"));
}

QTEST_MAIN(TstListaFalhas)
#include "tst_lista_falhas.moc"
