/*
 * Builds small signed installers in memory and checks that the signature verifier accepts the
 * intact one and refuses each altered, mis-signed or malformed variant for the expected reason.
 * Setup signs one payload with several test certificates and keeps the resulting files by signer;
 * the table of cases then derives its variants from those by editing bytes, and one test body runs
 * each row. A signed file is the payload, the DER signature and a trailer, in that order. Setup
 * must run first, since the other tests start from its files.
 */
#include "platform/assinatura/AssinaturaInstalador.h"
#include "tests/CentralDeTeste.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using AssinaturaInstalador::Verificar;

namespace {

// A file that cannot be opened reads as empty, so a missing output shows up later as a failing
// case instead of here.
QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The trailer is the signature size in eight bytes, least significant first, followed by the
// magic: 200 gives C8 00 00 00 00 00 00 00 and then kMagica.
QByteArray rodape(quint64 tamanho) {
    QByteArray r;
    for (int i = 0; i < 8; ++i)
        r.append(static_cast<char>((tamanho >> (8 * i)) & 0xff));
    return r + AssinaturaInstalador::kMagica;
}

} // namespace

class TstAssinatura : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verificar_data();
    void verificar();
    void semRaizExtraSoOSistema();
    void editorVazio();

private:
    TCentralDeTeste fAmbiente;
    QByteArray fConteudo;
    // Whole signed files, keyed by the certificate that signed them, plus "embutida" for the one
    // assembled by hand.
    QHash<QString, QByteArray> fAssinados;
};

void TstAssinatura::initTestCase() {
    const QString erro = fAmbiente.prepararCertificados();
    QVERIFY2(erro.isEmpty(), qPrintable(erro));
    // Holds a NUL and a CRLF so that any text handling on the way would change it. The explicit
    // length 6 keeps the bytes after the NUL, which a plain C string would drop.
    fConteudo = QByteArray("#!/bin/sh\necho instalado\nexit 0\n") + QByteArray(3000, '\x01') +
                QByteArray("\r\n\0fim", 6);
    const QString caminho = fAmbiente.arquivo(QStringLiteral("conteudo"));
    QFile f(caminho);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fConteudo);
    // Closing flushes the payload to disk before the signing steps read it by path.
    f.close();
    for (const QString& editor : {QStringLiteral("editor"), QStringLiteral("outro"),
                                  QStringLiteral("servidor-como-editor"), QStringLiteral("estranho")}) {
        const QString saida = fAmbiente.arquivo(editor + QStringLiteral(".assinado"));
        const QString e = fAmbiente.assinar(caminho, editor, saida);
        QVERIFY2(e.isEmpty(), qPrintable(e));
        fAssinados[editor] = ler(saida);
    }

    // A signature that carries the content inside instead of beside it.
    const QString embutida = fAmbiente.arquivo(QStringLiteral("embutida.der"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"),
                   QStringLiteral("-nodetach"), QStringLiteral("-in"), caminho, QStringLiteral("-signer"),
                   fAmbiente.arquivo(QStringLiteral("editor/editor.pem")), QStringLiteral("-inkey"),
                   fAmbiente.arquivo(QStringLiteral("editor/editor.key")), QStringLiteral("-outform"),
                   QStringLiteral("DER"), QStringLiteral("-out"), embutida});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    const QByteArray der = ler(embutida);
    // Same layout as a valid file, so the embedded content is the only reason to refuse it.
    fAssinados[QStringLiteral("embutida")] = fConteudo + der + rodape(der.size());
}

void TstAssinatura::verificar_data() {
    QTest::addColumn<QByteArray>("arquivo");
    QTest::addColumn<QString>("editor");
    // Otherwise a fragment that the refusal's reason must contain.
    QTest::addColumn<QString>("motivo"); // empty: valid

    const QByteArray valido = fAssinados[QStringLiteral("editor")];
    const QString editora = QStringLiteral("Editora Teste");
    // What remains between payload and trailer; the off-by-one cases below are computed from it.
    const qsizetype tamanhoAssinatura =
        valido.size() - fConteudo.size() - AssinaturaInstalador::kTamanhoRodape;

    QTest::newRow("válido") << valido << editora << QString();

    QByteArray adulterado = valido;
    // Byte 20 is the "l" of "instalado"; flipping 0x20 makes it "L", leaving all lengths intact.
    adulterado[20] = static_cast<char>(adulterado[20] ^ 0x20);
    QTest::newRow("conteúdo adulterado") << adulterado << editora << "não confere";

    QByteArray encurtado = valido;
    encurtado.remove(0, 1);
    // One byte less of payload: the trailer still parses, the signature no longer covers these bytes.
    QTest::newRow("conteúdo sem o primeiro byte") << encurtado << editora << "não confere";

    QByteArray acrescido = valido;
    acrescido.prepend("#!/bin/sh\nrm -rf ~\n");
    QTest::newRow("conteúdo com bytes à frente") << acrescido << editora << "não confere";

    QTest::newRow("raiz não confiável")
        << fAssinados[QStringLiteral("estranho")] << editora << "não confiável";
    QTest::newRow("editor errado") << fAssinados[QStringLiteral("outro")] << editora << "editor esperado";
    QTest::newRow("editor com outra caixa") << valido << QStringLiteral("editora teste") << "editor esperado";
    QTest::newRow("outro editor aceito quando é o esperado")
        << fAssinados[QStringLiteral("outro")] << QStringLiteral("Outra Editora") << QString();
    QTest::newRow("certificado só para servidor TLS")
        << fAssinados[QStringLiteral("servidor-como-editor")] << editora << "assinatura de código";
    QTest::newRow("assinatura com o conteúdo embutido")
        << fAssinados[QStringLiteral("embutida")] << editora << "não é destacada";

    QTest::newRow("sem rodapé") << fConteudo << editora << "rodapé";
    QTest::newRow("vazio") << QByteArray() << editora << "curto";
    QTest::newRow("só o rodapé") << rodape(0) << editora << "tamanho";
    QTest::newRow("bytes depois do rodapé") << valido + "x" << editora << "rodapé";

    QByteArray grande = valido;
    // Only the eight size bytes are replaced. The magic stays, so the refusal has to come from the
    // size.
    grande.replace(grande.size() - AssinaturaInstalador::kTamanhoRodape, 8, rodape(quint64(1) << 62).left(8));
    QTest::newRow("tamanho maior que o arquivo") << grande << editora << "tamanho";

    QByteArray todoAssinatura = valido;
    // The declared size covers everything before the trailer, leaving a payload of zero bytes.
    todoAssinatura.replace(todoAssinatura.size() - AssinaturaInstalador::kTamanhoRodape, 8,
                           rodape(quint64(valido.size() - AssinaturaInstalador::kTamanhoRodape)).left(8));
    QTest::newRow("tamanho que não deixa conteúdo") << todoAssinatura << editora << "tamanho";

    QByteArray curto = valido;
    // The signature now seems to start one byte late, so its first DER byte falls to the payload
    // and the rest does not parse.
    curto.replace(curto.size() - AssinaturaInstalador::kTamanhoRodape, 8,
                  rodape(tamanhoAssinatura - 1).left(8));
    QTest::newRow("tamanho um byte menor") << curto << editora << "ilegível";

    QByteArray longo = valido;
    // The opposite shift: the payload's last byte, "m", lands in front of the DER.
    longo.replace(longo.size() - AssinaturaInstalador::kTamanhoRodape, 8,
                  rodape(tamanhoAssinatura + 1).left(8));
    QTest::newRow("tamanho um byte maior") << longo << editora << "ilegível";

    QByteArray sobra = valido;
    sobra.insert(sobra.size() - AssinaturaInstalador::kTamanhoRodape, 'x');
    // The size grows with the inserted byte, so the signature still starts in the right place and
    // parses; only the byte after it is left over.
    sobra.replace(sobra.size() - AssinaturaInstalador::kTamanhoRodape, 8,
                  rodape(tamanhoAssinatura + 1).left(8));
    QTest::newRow("byte solto depois da assinatura") << sobra << editora << "sobra";

    QByteArray lixo = fConteudo + QByteArray(200, 'A');
    QTest::newRow("assinatura que é lixo") << lixo + rodape(200) << editora << "ilegível";
}

void TstAssinatura::verificar() {
    QFETCH(QByteArray, arquivo);
    QFETCH(QString, editor);
    QFETCH(QString, motivo);

    const auto r = Verificar(arquivo, editor, fAmbiente.arquivo(QStringLiteral("ac/ac.pem")));
    if (motivo.isEmpty()) {
        QVERIFY2(r.valido, qPrintable(r.motivo));
        // Byte for byte the original payload, without signature or trailer.
        QCOMPARE(r.conteudo, fConteudo);
    } else {
        QVERIFY(!r.valido);
        // A refusal must not hand out the payload, even where the file holds one intact.
        QVERIFY(r.conteudo.isEmpty());
        QVERIFY2(r.motivo.contains(motivo), qPrintable(r.motivo));
    }
}

void TstAssinatura::semRaizExtraSoOSistema() {
    // The test authority is not among the system's roots: without the extra file nothing verifies.
    const auto r =
        Verificar(fAssinados[QStringLiteral("editor")], QStringLiteral("Editora Teste"), QString());
    QVERIFY(!r.valido);
    QVERIFY2(r.motivo.contains(QStringLiteral("não confiável")), qPrintable(r.motivo));

    // An extra root file that cannot be read is a refusal of its own, not a silent return to the
    // system's roots.
    const auto s = Verificar(fAssinados[QStringLiteral("editor")], QStringLiteral("Editora Teste"),
                             fAmbiente.arquivo(QStringLiteral("nao-existe.pem")));
    QVERIFY(!s.valido);
    QVERIFY2(s.motivo.contains(QStringLiteral("ilegível")), qPrintable(s.motivo));
}

// An empty expected publisher must not act as "any publisher": the file and authority are those of
// the valid case.
void TstAssinatura::editorVazio() {
    const auto r = Verificar(fAssinados[QStringLiteral("editor")], QString(),
                             fAmbiente.arquivo(QStringLiteral("ac/ac.pem")));
    QVERIFY(!r.valido);
}

QTEST_GUILESS_MAIN(TstAssinatura)
#include "tst_assinatura.moc"
