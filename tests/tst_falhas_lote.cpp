// A batch file that changes between the pick and the load: it is gone, a folder took its name, or it can no
// longer be read. Each time the user gets one clear message, the window stays consistent and usable (nothing
// sent can start from a file that was not loaded), and a good file loads right after.

#include "messages/Roteiro.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TstFalhasLote : public QObject {
    Q_OBJECT

private:
    QTemporaryDir fPasta;

    QString grava(const QString& nome, const QByteArray& conteudo) {
        const QString caminho = fPasta.filePath(nome);
        QFile f(caminho);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the test file");
        f.write(conteudo);
        return caminho;
    }

private slots:
    void init() {
        Roteiro::ativar();
        Roteiro::limpar();
    }

    void arquivoMudaEntreEscolhaECarga_data();
    void arquivoMudaEntreEscolhaECarga();
};

void TstFalhasLote::arquivoMudaEntreEscolhaECarga_data() {
    QTest::addColumn<QString>("mudanca");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("texto"); // the start of the message

    QTest::newRow("apagado") << "apagar"
                             << "alerta" << QStringLiteral("Arquivo não Encontrado!");
    QTest::newRow("virou pasta") << "pasta"
                                 << "erro" << QStringLiteral("Não foi possível abrir o arquivo");
    QTest::newRow("sem permissão de leitura") << "permissao"
                                              << "erro" << QStringLiteral("Não foi possível abrir o arquivo");
    QTest::newRow("esvaziado") << "esvaziar"
                               << "alerta" << QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!");
}

void TstFalhasLote::arquivoMudaEntreEscolhaECarga() {
    QFETCH(QString, mudanca);
    QFETCH(QString, tipo);
    QFETCH(QString, texto);

    const QByteArray lote = LinhaTeste::arquivo({LinhaTeste(4205), LinhaTeste(4205)});
    const QString caminho = grava(QStringLiteral("lote-%1.txt").arg(mudanca), lote);

    TTesseraForm f;
    f.show();
    auto* escolher = controle<QAbstractButton>(f, "btnPathFile");
    auto* carregar = controle<QAbstractButton>(f, "btnCarregarArquivo");
    auto* enviar = controle<QAbstractButton>(f, "btnEnviarArquivo");
    // A batch of another municipality loaded before: a failed load must not leave it sendable.
    Roteiro::escolherArquivo(grava(QStringLiteral("anterior.txt"), LinhaTeste::arquivo({LinhaTeste()})));
    escolher->click();
    carregar->click();
    QVERIFY(enviar->isEnabled());
    QCOMPARE(TJanelaTeste::municipio(f), 9999);

    Roteiro::escolherArquivo(caminho);
    escolher->click();
    QVERIFY(carregar->isEnabled());

    bool comoOutroUsuario = false;
    if (mudanca == QLatin1String("apagar")) {
        QVERIFY(QFile::remove(caminho));
    } else if (mudanca == QLatin1String("pasta")) {
        QVERIFY(QFile::remove(caminho));
        QVERIFY(QDir().mkdir(caminho));
    } else if (mudanca == QLatin1String("permissao")) {
        QVERIFY(::chmod(caminho.toLocal8Bit().constData(), 0) == 0);
        // The superuser reads any file: the load then runs with the rights of an ordinary user.
        if (::geteuid() == 0) {
            QVERIFY(::chmod(fPasta.path().toLocal8Bit().constData(), 0755) == 0);
            comoOutroUsuario = true;
        }
    } else {
        QFile(caminho).resize(0);
    }

    Roteiro::limpar();
    if (comoOutroUsuario) QVERIFY(::seteuid(65534) == 0);
    carregar->click();
    if (comoOutroUsuario) QVERIFY(::seteuid(0) == 0);

    const auto m = Roteiro::mensagensMostradas();
    QCOMPARE(m.size(), 1);
    QCOMPARE(m[0].tipo, tipo);
    QVERIFY2(m[0].texto.startsWith(texto), qPrintable(m[0].texto));
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 0);
    QCOMPARE(controle<QTableView>(f, "griNotas")->model()->rowCount(), 0);
    QVERIFY(!enviar->isEnabled());
    QVERIFY(carregar->isEnabled());
    QVERIFY(escolher->isEnabled());
    QVERIFY(TJanelaTeste::livre(f));
    QCOMPARE(TJanelaTeste::municipio(f), 9999); // still the one of the last batch loaded

    // The user puts the file back and loads it with the same button.
    if (mudanca == QLatin1String("pasta")) QVERIFY(QDir().rmdir(caminho));
    QFile::remove(caminho);
    grava(QFileInfo(caminho).fileName(), lote);
    Roteiro::limpar();
    carregar->click();
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QCOMPARE(TJanelaTeste::notas(f).RecordCount(), 2);
    QVERIFY(enviar->isEnabled());
    QCOMPARE(TJanelaTeste::municipio(f), 4205);
}

QTEST_MAIN(TstFalhasLote)
#include "tst_falhas_lote.moc"
