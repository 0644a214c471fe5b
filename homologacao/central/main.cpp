// tessera-central: the reference central service for homologation and tests. Listens on a loopback address
// only, over HTTPS. The token is read from a file or from the environment, never from the command line.

#include "homologacao/central/ServidorCentral.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>

#include <cstdio>

namespace {

// Ends the process with code 2 after one line on stderr, which keeps stdout free for the port line
// that main prints. Being noreturn, it lets lerChave end without a return value.
[[noreturn]] void falhar(const QString& texto) {
    std::fprintf(stderr, "tessera-central: %s\n", qPrintable(texto));
    std::exit(2);
}

// QSslKey must be told the algorithm and gives a null key when the PEM holds another kind, so the
// same bytes are tried first as EC and then as RSA. No passphrase is passed: a key protected by
// one stays null both times and ends in falhar.
QSslKey lerChave(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) falhar(QStringLiteral("não foi possível ler a chave %1").arg(caminho));
    const QByteArray pem = f.readAll();
    for (const QSsl::KeyAlgorithm alg : {QSsl::Ec, QSsl::Rsa}) {
        QSslKey chave(pem, alg, QSsl::Pem, QSsl::PrivateKey);
        if (!chave.isNull()) return chave;
    }
    falhar(QStringLiteral("a chave %1 não é uma chave privada PEM (EC ou RSA) sem senha").arg(caminho));
}

// A given file wins over the environment, and an empty file is an error, not a reason to fall back
// on the variable. Trimming drops a line end left by an editor, which would otherwise become part
// of the token. A value that is empty after that ends the program, so the server is never built
// without a token.
QByteArray lerToken(const QString& arquivo) {
    QByteArray token;
    if (!arquivo.isEmpty()) {
        QFile f(arquivo);
        if (!f.open(QIODevice::ReadOnly))
            falhar(QStringLiteral("não foi possível ler o token de %1").arg(arquivo));
        token = f.readAll().trimmed();
    } else {
        token = qgetenv("TESSERA_CENTRAL_TOKEN").trimmed();
    }
    if (token.isEmpty())
        falhar(QStringLiteral("informe o token em --token-arquivo ou na variável TESSERA_CENTRAL_TOKEN"));
    return token;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessera-central"));

    QCommandLineParser linha;
    linha.setApplicationDescription(
        QStringLiteral("Serviço central de referência (versões e instaladores)."));
    linha.addHelpOption();
    const QCommandLineOption oEndereco(
        QStringLiteral("endereco"), QStringLiteral("Endereço de escuta, só de loopback (padrão 127.0.0.1)."),
        QStringLiteral("endereco"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption oPorta(
        QStringLiteral("porta"),
        QStringLiteral("Porta TCP; 0 escolhe uma livre (padrão 0). A porta em uso é "
                       "escrita na saída padrão como \"porta=N\"."),
        QStringLiteral("porta"), QStringLiteral("0"));
    const QCommandLineOption oCertificado(QStringLiteral("certificado"),
                                          QStringLiteral("Certificado do servidor (PEM), seguido da cadeia."),
                                          QStringLiteral("arquivo"));
    const QCommandLineOption oChave(QStringLiteral("chave"),
                                    QStringLiteral("Chave privada do servidor (PEM)."),
                                    QStringLiteral("arquivo"));
    const QCommandLineOption oDados(QStringLiteral("dados"),
                                    QStringLiteral("Pasta de dados (versoes/, instaladores/)."),
                                    QStringLiteral("pasta"));
    const QCommandLineOption oToken(QStringLiteral("token-arquivo"),
                                    QStringLiteral("Arquivo com o token de acesso; sem ele, a variável de "
                                                   "ambiente TESSERA_CENTRAL_TOKEN."),
                                    QStringLiteral("arquivo"));
    const QCommandLineOption oAtraso(QStringLiteral("atraso-ms"),
                                     QStringLiteral("Atraso artificial antes de cada resposta (testes)."),
                                     QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption oRegistro(
        QStringLiteral("registro"),
        QStringLiteral("Arquivo onde cada requisição recebida é anotada em uma "
                       "linha JSON (nunca o token)."),
        QStringLiteral("arquivo"));
    linha.addOptions({oEndereco, oPorta, oCertificado, oChave, oDados, oToken, oAtraso, oRegistro});
    // Ends the process by itself on --help or an unknown option.
    linha.process(app);

    // Only a literal address is parsed: a host name such as localhost gives a null address and is
    // refused, as is 0.0.0.0.
    const QHostAddress endereco(linha.value(oEndereco));
    if (endereco.isNull() || !endereco.isLoopback())
        falhar(QStringLiteral("o endereço deve ser de loopback (127.0.0.0/8 ou ::1): %1")
                   .arg(linha.value(oEndereco)));
    bool ok = false;
    const uint porta = linha.value(oPorta).toUInt(&ok);
    // Checked while the value is still a wider uint, since the cast to quint16 further down would
    // turn 70000 into 4464.
    if (!ok || porta > 65535) falhar(QStringLiteral("porta inválida: %1").arg(linha.value(oPorta)));
    // toInt writes ok again, so the port's result has to be tested before this line.
    const int atraso = linha.value(oAtraso).toInt(&ok);
    if (!ok || atraso < 0) falhar(QStringLiteral("atraso inválido: %1").arg(linha.value(oAtraso)));
    // These three have no default. The token is not tested here because lerToken may still find it
    // in the environment.
    if (!linha.isSet(oCertificado) || !linha.isSet(oChave) || !linha.isSet(oDados))
        falhar(QStringLiteral("--certificado, --chave e --dados são obrigatórios (veja --help)"));
    if (!QFileInfo(linha.value(oDados)).isDir())
        falhar(QStringLiteral("a pasta de dados não existe: %1").arg(linha.value(oDados)));

    const QList<QSslCertificate> cadeia = QSslCertificate::fromPath(linha.value(oCertificado), QSsl::Pem);
    if (cadeia.isEmpty())
        falhar(QStringLiteral("nenhum certificado PEM em %1").arg(linha.value(oCertificado)));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The first certificate in the file is taken as the server's own and the rest as its chain, so
    // their order matters.
    tls.setLocalCertificateChain(cadeia);
    tls.setPrivateKey(lerChave(linha.value(oChave)));
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates

    TServidorCentral::Opcoes opcoes;
    opcoes.pastaDados = linha.value(oDados);
    opcoes.token = lerToken(linha.value(oToken));
    opcoes.atrasoMs = atraso;
    opcoes.arquivoRegistro = linha.value(oRegistro);

    TServidorCentral servidor(opcoes);
    // TLS is configured before the port opens, so no connection can arrive ahead of the
    // certificate and key.
    servidor.sslSetup(tls);
    // With port 0 the return value is the port really chosen, which is why it is printed instead
    // of porta. A return of 0 means that listening failed.
    const quint16 usada = servidor.listen(endereco, static_cast<quint16>(porta));
    if (usada == 0)
        falhar(QStringLiteral("não foi possível escutar em %1 porta %2").arg(endereco.toString()).arg(porta));
    std::printf("porta=%u\n", static_cast<unsigned>(usada));
    // A piped stdout is buffered in blocks and exec does not return while the service runs, so
    // without the flush a program waiting for the port would not receive it.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
