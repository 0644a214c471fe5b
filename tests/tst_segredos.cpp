// The two secrets of the settings, DbPassword and ApiToken, with known values, through a whole send and a
// whole update in the main window, and through the failures that tempt a program to say too much (a refused
// database login, a refused token): neither value shows up in anything the program prints or logs, in any
// dialog text or detail, in any window text, or in any file it writes (return files, the installer folder).
// The settings file, which must hold them, is readable by its owner only.

#include "app/Aplicacao.h"
#include "app/Autenticacao.h"
#include "components/CBitBtn.h"
#include "messages/Roteiro.h"
#include "platform/Configuracao.h"
#include "server/AtualizacaoClass.h"
#include "tests/CentralDeTeste.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/JanelaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QStringList gMensagens;

void guardarMensagem(QtMsgType, const QMessageLogContext&, const QString& texto) {
    gMensagens << texto;
}

} // namespace

class TstSegredos : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void envioEAtualizacaoNaoMostramSegredos();

private:
    void escrever(const QString& caminho, const QByteArray& conteudo) {
        QFile f(caminho);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(caminho));
        f.write(conteudo);
    }
    // Every place a secret could leak to, joined; the files written since the test began are named.
    QByteArray tudoQueOProgramaDeixou(const QWidget& janela);
    // Picks and loads the batch.
    void carregar(TTesseraForm& janela);
    // Clicks the send button, after loading the batch again when a send before left it off; with a password,
    // the authentication dialog logs in with user 1 and it.
    void enviar(TTesseraForm& janela, const QString& senhaUsuario = QString());
    // Gives standard output and error back to the test's own; what went to the file before is kept there.
    void restaurarSaidas();

    TCentralDeTeste fCentral;
    TServidorMunicipalTeste fServidor;
    QString fSenhaBanco;
    QString fLote;
    QDateTime fInicio;
    QTemporaryFile fSaida;
    int fStdoutOriginal = -1;
    int fStderrOriginal = -1;
};

void TstSegredos::initTestCase() {
    fInicio = QDateTime::currentDateTime().addSecs(-2);
    // Standard output and error, of this process and of anything it starts, go to a file that is searched.
    QVERIFY(fSaida.open());
    std::fflush(stdout);
    std::fflush(stderr);
    fStdoutOriginal = ::dup(1);
    fStderrOriginal = ::dup(2);
    ::dup2(fSaida.handle(), 1);
    ::dup2(fSaida.handle(), 2);
    qInstallMessageHandler(guardarMensagem);

    QString erro = fCentral.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    const QString propria = TAtualizacao::VersaoComoDigitos(TTesseraForm().GetVersaoSistema());
    escrever(fCentral.dados() + QStringLiteral("/versoes/9999.json"),
             QStringLiteral(R"({"VersaoNfse":"%1","ID":1})").arg(propria).toUtf8());
    const QString script = fCentral.arquivo(QStringLiteral("instalador.sh"));
    escrever(script, QByteArrayLiteral("#!/bin/sh\n: <<'FIM'\nTESSERA-VERSAO=9.9.9.8\nFIM\nexit 0\n"));
    erro = fCentral.assinar(script, QStringLiteral("editor"),
                            fCentral.dados() + QStringLiteral("/instaladores/1"));
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    erro = fCentral.iniciar();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    fCentral.configurarCliente(); // ApiToken: 64 random hexadecimal characters

    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(47), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    // A database password that appears nowhere else.
    fSenhaBanco = QStringLiteral("Segredo-do-Banco-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    fServidor.administrar(QStringLiteral(
        "CREATE FUNCTION public.teste_senha(papel text, senha text) RETURNS void LANGUAGE plpgsql AS "
        "$f$ BEGIN EXECUTE format('ALTER ROLE %I PASSWORD %L', papel, senha); END $f$"));
    fServidor.administrar(QStringLiteral("SELECT public.teste_senha(:t1, :t2)"),
                          QStringLiteral("lume_homologacao"), {fServidor.credenciais().usuario, fSenhaBanco});
    using namespace Configuracao;
    definir(Chave::DbPassword, fSenhaBanco);
    definir(Chave::HomologationHost, TServidorMunicipalTeste::endereco(47));
    definir(Chave::DbConnectTimeout, QStringLiteral("5"));

    fLote = fCentral.arquivo(QStringLiteral("lote.txt"));
    escrever(fLote, LinhaTeste::arquivo({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(8801, 15)),
                                         LinhaTeste().set("pnr_rps", LinhaTeste::zeros(8802, 15))}));
    Roteiro::ativar();
}

void TstSegredos::restaurarSaidas() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (fStdoutOriginal >= 0) ::dup2(fStdoutOriginal, 1);
    if (fStderrOriginal >= 0) ::dup2(fStderrOriginal, 2);
    fStdoutOriginal = fStderrOriginal = -1;
    qInstallMessageHandler(nullptr);
}

void TstSegredos::cleanupTestCase() {
    if (fStdoutOriginal >= 0) {
        // A check failed while the output was captured: show what the program printed (test values only).
        restaurarSaidas();
        QFile saida(fSaida.fileName());
        if (saida.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", saida.readAll().right(8000).constData());
    }
    fCentral.parar();
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/Tessera_9998_Install.exe"));
}

QByteArray TstSegredos::tudoQueOProgramaDeixou(const QWidget& janela) {
    QByteArray tudo;
    std::fflush(stdout);
    std::fflush(stderr);
    QFile saida(fSaida.fileName());
    if (saida.open(QIODevice::ReadOnly)) tudo += saida.readAll();
    tudo += gMensagens.join(QLatin1Char('\n')).toUtf8();
    for (const Roteiro::Registro& r : Roteiro::mostradas())
        tudo += '\n' + r.texto.toUtf8() + '\n' + r.detalhe.toUtf8();
    for (const QLabel* l : janela.findChildren<QLabel*>())
        tudo += '\n' + l->text().toUtf8() + l->toolTip().toUtf8();
    for (const QLineEdit* e : janela.findChildren<QLineEdit*>())
        tudo += '\n' + e->text().toUtf8();
    tudo += '\n' + janela.windowTitle().toUtf8();
    // Files written beside the program (return files, installers) and the central service's request log.
    QStringList pastas{QCoreApplication::applicationDirPath(), fCentral.pasta()};
    for (const QString& pasta : pastas) {
        QDirIterator it(pasta, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString caminho = it.next();
            const QFileInfo info(caminho);
            if (info.lastModified() < fInicio || info.size() > 64 * 1024 * 1024) continue;
            if (caminho == QFileInfo(fSaida.fileName()).absoluteFilePath()) continue;
            if (caminho.endsWith(QLatin1String("/token"))) continue; // the service's own copy of the token
            // The settings file holds both secrets by design: it is checked for its permissions instead.
            if (caminho.endsWith(QLatin1String("/tessera/tessera.ini"))) continue;
            QFile f(caminho);
            if (f.open(QIODevice::ReadOnly)) tudo += "\n--- " + caminho.toUtf8() + '\n' + f.readAll();
        }
    }
    return tudo;
}

void TstSegredos::carregar(TTesseraForm& janela) {
    Roteiro::escolherArquivo(fLote);
    controle<QAbstractButton>(janela, "btnPathFile")->click();
    controle<QAbstractButton>(janela, "btnCarregarArquivo")->click();
    QVERIFY(controle<QAbstractButton>(janela, "btnEnviarArquivo")->isEnabled());
}

void TstSegredos::enviar(TTesseraForm& janela, const QString& senhaUsuario) {
    auto* botao = controle<QAbstractButton>(janela, "btnEnviarArquivo");
    if (!botao->isEnabled()) carregar(janela);
    if (senhaUsuario.isEmpty()) {
        botao->click();
        return;
    }
    Roteiro::aoAbrirDialogo([senhaUsuario](QDialog* d) {
        auto* a = qobject_cast<TFrmAutenticacao*>(d);
        if (!a) {
            d->close();
            return;
        }
        a->edtUsuario->setText(QStringLiteral("1"));
        a->edtSenha->setText(senhaUsuario);
        a->btnAcessar->click();
        if (a->isVisible()) a->reject();
    });
    botao->click();
}

void TstSegredos::envioEAtualizacaoNaoMostramSegredos() {
    const QByteArray token = fCentral.token().toUtf8();
    const QByteArray senhaBanco = fSenhaBanco.toUtf8();
    QVERIFY(token.size() == 64);

    TTesseraForm janela;
    janela.show();
    carregar(janela);

    // 1. A whole send: version check, login, company check, two notes, the return file.
    enviar(janela, fServidor.credenciais().senhaDemo);
    QVERIFY2(Roteiro::mensagensMostradas().isEmpty(),
             qPrintable(Roteiro::mensagensMostradas().value(0).texto));
    QVERIFY(QFile::exists(controle<QLabel>(janela, "lblRetornoAtual")->text()));
    QVERIFY(TJanelaTeste::notas(janela)
                .FieldByName(QStringLiteral("pst_retorno"))
                .AsString()
                .startsWith(QStringLiteral("OK!")));

    // 2. The database refuses the password: the user is told there is no connection, nothing more.
    Configuracao::definir(Configuracao::Chave::DbPassword, fSenhaBanco + QStringLiteral("-errada"));
    enviar(janela, fServidor.credenciais().senhaDemo);
    Configuracao::definir(Configuracao::Chave::DbPassword, fSenhaBanco);

    // 3. The central service refuses the token: the version cannot be checked.
    Configuracao::definir(Configuracao::Chave::ApiToken,
                          QString::fromUtf8(token).replace(0, 8, QStringLiteral("00000000")));
    Roteiro::responder(Roteiro::Resposta::Ok);
    enviar(janela);
    Configuracao::definir(Configuracao::Chave::ApiToken, QString::fromUtf8(token));
    QCOMPARE(Roteiro::acoesPendentes(), 0);

    // 4. A whole update: a newer version, the download, the signature check, the installer written and
    // started, the window closed.
    escrever(fCentral.dados() + QStringLiteral("/versoes/9999.json"), R"({"VersaoNfse":"9998","ID":1})");
    Roteiro::responder(Roteiro::Resposta::Sim);
    enviar(janela);
    QVERIFY(
        QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/Tessera_9998_Install.exe")));
    QVERIFY(!janela.isVisible());
    QVERIFY(Roteiro::mensagensMostradas().size() >= 3); // the two failures and the update question were shown

    const QByteArray tudo = tudoQueOProgramaDeixou(janela);
    restaurarSaidas();
    QVERIFY(tudo.contains("OK!")); // the search does see the return file
    // Where a secret shows up: the text before it (the secret itself left out).
    const auto onde = [&tudo](const QByteArray& segredo) {
        const qsizetype i = tudo.indexOf(segredo);
        if (i < 0) return QByteArray();
        const qsizetype arquivo = tudo.lastIndexOf("\n--- ", i);
        return (arquivo >= 0 ? tudo.mid(arquivo, tudo.indexOf('\n', arquivo + 1) - arquivo) + " ... "
                             : QByteArray()) +
               tudo.mid(std::max<qsizetype>(0, i - 200), std::min<qsizetype>(200, i));
    };
    QVERIFY2(!tudo.contains(token), onde(token).constData());
    QVERIFY2(!tudo.contains(senhaBanco), onde(senhaBanco).constData());
    QVERIFY2(!tudo.contains(token.left(16)), onde(token.left(16)).constData());

    // The settings file holds both, for its owner only.
    const QString ini = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tessera/tessera.ini");
    QVERIFY(QFile::exists(ini));
    QCOMPARE(QFile::permissions(ini) &
                 (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                  QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
             QFileDevice::Permissions());
}

QTEST_MAIN(TstSegredos)
#include "tst_segredos.moc"
