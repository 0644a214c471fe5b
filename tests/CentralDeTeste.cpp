/*
 * Runs the reference central service as a child process of a test, with its certificates, data,
 * token and request log under one temporary folder. The steps build on each other:
 * prepararCertificados() makes the files that iniciar() and assinar() use, iniciar() reads the
 * service's port from its output, and iniciarProxy() forwards to that port. configurarCliente()
 * comes after them, since it writes the address current at that moment. Failures travel as a text,
 * empty on success, so a method stops at its first failing step and returns that text.
 */
#include "tests/CentralDeTeste.h"

#include "platform/Configuracao.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>

// The folders come first because QFile creates files but not the directories above them, and
// publicarInstaladores() writes straight into dados/instaladores.
TCentralDeTeste::TCentralDeTeste() {
    QDir(fPasta.path()).mkpath(QStringLiteral("dados/versoes"));
    QDir(fPasta.path()).mkpath(QStringLiteral("dados/instaladores"));
    // A token shaped like the real ones: 64 lower-case hexadecimal characters.
    for (int i = 0; i < 64; ++i)
        fToken += QLatin1Char("0123456789abcdef"[QRandomGenerator::global()->bounded(16)]);
    // The service is given the path of this file, while configurarCliente() hands the client the
    // same value from fToken; the two must stay equal.
    QFile f(arquivo(QStringLiteral("token")));
    if (f.open(QIODevice::WriteOnly)) f.write(fToken.toLatin1());
    // Changes the environment of the whole test process, and so of the child processes started
    // later: a lookup of the XDG configuration folder from here on lands in the temporary one.
    qputenv("XDG_CONFIG_HOME", arquivo(QStringLiteral("config")).toLocal8Bit());
}

TCentralDeTeste::~TCentralDeTeste() {
    // Runs before the members are destroyed, so the processes end while the folder they work in
    // still exists.
    parar();
}

QString TCentralDeTeste::pastaScripts() {
    return qEnvironmentVariable("TESSERA_SOURCE_DIR") + QStringLiteral("/homologacao/central");
}

QString TCentralDeTeste::executavel() {
    return qEnvironmentVariable("TESSERA_BINARY_DIR") +
           QStringLiteral("/homologacao/central/tessera-central");
}

quint16 TCentralDeTeste::portaFechada() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // Port 0 let the system pick a free port; the number must be read before close(), after which
    // serverPort() returns 0.
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

QString TCentralDeTeste::rodarScript(const QString& script, const QStringList& argumentos) const {
    QProcess p;
    // Standard error joins standard output, so the text returned on failure holds both in the
    // order they came.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList{pastaScripts() + QLatin1Char('/') + script} + argumentos);
    // False from the wait covers a bash that could not start as well as a script still running
    // after 60 seconds. The exit code means something only after a normal exit, so that is tested
    // first.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return script + QStringLiteral(" falhou: ") + QString::fromLocal8Bit(p.readAll());
    return {};
}

QString TCentralDeTeste::prepararCertificados() {
    const QString ac = arquivo(QStringLiteral("ac"));
    const QString estranha = arquivo(QStringLiteral("estranha"));
    const QString editora = QStringLiteral("Editora Teste");
    // The order matters: both authorities are made first, because the certificate scripts take an
    // authority's folder as their first argument.
    const QList<QPair<QString, QStringList>> passos = {
        {QStringLiteral("criar-ac.sh"), {ac}},
        {QStringLiteral("criar-ac.sh"), {estranha, QStringLiteral("AC Estranha")}},
        {QStringLiteral("criar-certificado-servidor.sh"), {ac, arquivo(QStringLiteral("servidor"))}},
        {QStringLiteral("criar-certificado-editor.sh"), {ac, arquivo(QStringLiteral("editor")), editora}},
        {QStringLiteral("criar-certificado-editor.sh"),
         {ac, arquivo(QStringLiteral("outro")), QStringLiteral("Outra Editora")}},
        {QStringLiteral("criar-certificado-editor.sh"),
         {ac, arquivo(QStringLiteral("servidor-como-editor")), editora, QStringLiteral("serverAuth")}},
        {QStringLiteral("criar-certificado-editor.sh"),
         {estranha, arquivo(QStringLiteral("estranho")), editora}},
    };
    for (const auto& [script, args] : passos) {
        const QString erro = rodarScript(script, args);
        if (!erro.isEmpty()) return erro;
    }
    return {};
}

QString TCentralDeTeste::assinar(const QString& payload, const QString& editor, const QString& saida) const {
    // The publisher is a folder name relative to the temporary folder, and must already hold
    // editor.pem and editor.key.
    const QString pastaEditor = arquivo(editor);
    return rodarScript(QStringLiteral("assinar-instalador.sh"),
                       {payload, pastaEditor + QStringLiteral("/editor.pem"),
                        pastaEditor + QStringLiteral("/editor.key"), saida});
}

QString TCentralDeTeste::publicarInstaladores(const QByteArray& payload) const {
    const auto gravar = [](const QString& caminho, const QByteArray& conteudo) {
        QFile f(caminho);
        // A short write counts as a failure too, not only a file that does not open.
        return f.open(QIODevice::WriteOnly) && f.write(conteudo) == conteudo.size();
    };
    const QString conteudo = arquivo(QStringLiteral("instalador.sh"));
    if (!gravar(conteudo, payload)) return QStringLiteral("não foi possível gravar ") + conteudo;
    const QString inst = dados() + QStringLiteral("/instaladores/");
    // Number 2 starts as a properly signed installer and is altered below; 5, 6 and 8 are absent
    // because they are written without the signing script.
    const QList<QPair<int, QString>> assinados = {{1, QStringLiteral("editor")},
                                                  {2, QStringLiteral("editor")},
                                                  {3, QStringLiteral("estranho")},
                                                  {4, QStringLiteral("outro")},
                                                  {7, QStringLiteral("servidor-como-editor")}};
    for (const auto& [id, editor] : assinados) {
        const QString erro = assinar(conteudo, editor, inst + QString::number(id));
        if (!erro.isEmpty()) return erro;
    }
    QFile assinado(inst + QStringLiteral("2"));
    if (!assinado.open(QIODevice::ReadOnly)) return QStringLiteral("instalador 2 não foi assinado");
    // The whole file is held in memory before gravar() truncates and rewrites the same path.
    QByteArray adulterado = assinado.readAll();
    assinado.close();
    // One byte of the payload changed: the signature no longer covers the content.
    adulterado[0] = adulterado[0] == '#' ? '!' : '#';
    // The chain stops at the first write that fails. Files 6 and 8 hold a JSON answer instead of a
    // script: 6 has characters outside the Base64 alphabet, 8 carries its text under another key.
    const bool ok = gravar(inst + QStringLiteral("2"), adulterado) &&
                    gravar(inst + QStringLiteral("5"), payload) &&
                    gravar(inst + QStringLiteral("6.json"), R"({"InstaladorNfse":"IyEvYmluL3No*&%"})") &&
                    gravar(inst + QStringLiteral("8.json"), R"({"Instalador":"IyEvYmluL3No"})");
    return ok ? QString() : QStringLiteral("não foi possível gravar os instaladores");
}

QString TCentralDeTeste::iniciar(int atrasoMs) {
    // Makes a second call a restart. It ends the proxy as well, so iniciarProxy() has to be called
    // again after each iniciar().
    parar();
    fProcesso = std::make_unique<QProcess>();
    // The service's errors show up in the test's own output, while standard output stays captured
    // for the port line read below.
    fProcesso->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fProcesso->start(executavel(),
                     {QStringLiteral("--certificado"), arquivo(QStringLiteral("servidor/servidor.pem")),
                      QStringLiteral("--chave"), arquivo(QStringLiteral("servidor/servidor.key")),
                      QStringLiteral("--dados"), dados(), QStringLiteral("--token-arquivo"),
                      arquivo(QStringLiteral("token")), QStringLiteral("--registro"),
                      arquivo(QStringLiteral("registro.jsonl")), QStringLiteral("--atraso-ms"),
                      QString::number(atrasoMs)});
    if (!fProcesso->waitForStarted(10000)) return QStringLiteral("tessera-central não iniciou");
    QByteArray saida;
    // The line may arrive in pieces, so output is gathered until a line end. The 10 seconds apply
    // to each wait, not to the whole loop.
    while (!saida.contains('\n')) {
        if (!fProcesso->waitForReadyRead(10000))
            return QStringLiteral("tessera-central não informou a porta");
        saida += fProcesso->readAllStandardOutput();
    }
    const QByteArray linha = saida.left(saida.indexOf('\n')).trimmed();
    if (!linha.startsWith("porta=")) return QStringLiteral("saída inesperada: ") + QString::fromUtf8(linha);
    // Skips the six characters of "porta=": "porta=40123" gives 40123.
    fPorta = static_cast<quint16>(linha.mid(6).toUInt());
    return {};
}

QString TCentralDeTeste::iniciarProxy(int idaEVoltaMs, const QStringList& opcoes) {
    pararProxy();
    fProxy = std::make_unique<QProcess>();
    fProxy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The destination port is fixed when the proxy starts, so the service must already be running
    // and fPorta known.
    fProxy->start(qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/bench/tessera-proxy-atraso"),
                  QStringList{QStringLiteral("0"), QStringLiteral("127.0.0.1"), QString::number(fPorta),
                              QString::number(idaEVoltaMs)} +
                      opcoes);
    if (!fProxy->waitForStarted(10000)) return QStringLiteral("tessera-proxy-atraso não iniciou");
    // "proxy 127.0.0.1:PORTA -> ...": the port it took.
    QByteArray saida;
    while (!saida.contains('\n')) {
        if (!fProxy->waitForReadyRead(10000)) return QStringLiteral("tessera-proxy-atraso não informou a porta");
        saida += fProxy->readAllStandardOutput();
    }
    const qsizetype doisPontos = saida.indexOf(':');
    fPortaProxy = static_cast<quint16>(saida.mid(doisPontos + 1, saida.indexOf(' ', doisPontos) - doisPontos - 1).toUInt());
    // toUInt() gives 0 for text that is not a number, so 0 marks an unreadable answer.
    if (fPortaProxy == 0) return QStringLiteral("saída inesperada do proxy: ") + QString::fromUtf8(saida);
    return {};
}

void TCentralDeTeste::pararProxy() {
    // Cleared even when there is no proxy process, because apiHost() takes 0 to mean that clients
    // go straight to the service.
    fPortaProxy = 0;
    if (!fProxy) return;
    fProxy->kill();
    fProxy->waitForFinished(5000);
    fProxy.reset();
}

void TCentralDeTeste::parar() {
    pararProxy();
    if (!fProcesso) return;
    // The service is asked to end and gets 5 seconds before it is killed. The second wait lets the
    // process finish before its QProcess is destroyed.
    fProcesso->terminate();
    if (!fProcesso->waitForFinished(5000)) {
        fProcesso->kill();
        fProcesso->waitForFinished(5000);
    }
    fProcesso.reset();
}

QString TCentralDeTeste::apiHost() const {
    return QStringLiteral("homologacao.localhost:%1").arg(fPortaProxy ? fPortaProxy : fPorta);
}

void TCentralDeTeste::configurarCliente() const {
    using namespace Configuracao;
    // Stores the address as it is now: after iniciar(), iniciarProxy() or pararProxy() this must
    // be called again.
    definir(Chave::ApiHost, apiHost());
    definir(Chave::ApiToken, fToken);
    definir(Chave::ApiCaFile, arquivo(QStringLiteral("ac/ac.pem")));
    // Only the "ac" authority is given to the client, which is what sets installer 3, signed under
    // "estranha", apart from installer 1.
    definir(Chave::InstallerCaFile, arquivo(QStringLiteral("ac/ac.pem")));
    definir(Chave::InstallerPublisher, QStringLiteral("Editora Teste"));
}

QList<QJsonObject> TCentralDeTeste::registros() const {
    QList<QJsonObject> lista;
    QFile f(arquivo(QStringLiteral("registro.jsonl")));
    // A log that does not exist gives an empty list, the same as no requests.
    if (!f.open(QIODevice::ReadOnly)) return lista;
    // The last line end leaves an empty piece, which is skipped. A line that is not a JSON object
    // still adds an entry, an empty object.
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (!linha.trimmed().isEmpty()) lista << QJsonDocument::fromJson(linha).object();
    return lista;
}

void TCentralDeTeste::limparRegistros() const {
    QFile f(arquivo(QStringLiteral("registro.jsonl")));
    // Emptied in place, not deleted, so the path goes on naming the same file for a process that
    // has it open.
    if (f.exists()) f.resize(0);
}
