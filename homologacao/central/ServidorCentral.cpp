/*
 * Answers each HTTP request from files in a data folder, read anew every time, so a changed file
 * counts from the next request on. A request first has its Authorization headers counted and
 * compared, then responder turns path, method and that verdict into a status and a body without
 * touching the socket. The result is logged, held back for the configured delay and only then
 * written. Errors share one JSON shape, built by erroJson.
 */
#include "homologacao/central/ServidorCentral.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace {

const QString kRaiz = QStringLiteral("/api_nfseversoes/api/");

// An error answer in the service's usual shape: a "Message" object with kind, code and texts.
QByteArray erroJson(const QString& codigo, const QString& mensagem, const QString& detalhe) {
    QJsonObject interno{{QStringLiteral("Kind"), QStringLiteral("Error")},
                        {QStringLiteral("Code"), codigo},
                        {QStringLiteral("Message"), mensagem},
                        {QStringLiteral("Detail"), detalhe},
                        {QStringLiteral("MessageDev"), QString()},
                        {QStringLiteral("DetailDev"), QString()}};
    return QJsonDocument(QJsonObject{{QStringLiteral("Message"), interno}}).toJson(QJsonDocument::Compact);
}

// Compares two byte strings in time that depends on their lengths only.
bool iguaisTempoConstante(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diferenca = 0;
    // The loop does not stop at the first difference: each differing bit is gathered by OR and
    // stays set. 'a' against 'b' leaves 3, and no later equal byte can clear it.
    for (qsizetype i = 0; i < a.size(); ++i)
        diferenca |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diferenca == 0;
}

bool lerArquivo(const QString& caminho, QByteArray& conteudo) {
    QFile f(caminho);
    // On failure conteudo is left as it was, which lets callers try one file after another with
    // the same buffer.
    if (!QFileInfo(caminho).isFile() || !f.open(QIODevice::ReadOnly)) return false;
    conteudo = f.readAll();
    return true;
}

QString nomeMetodo(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OUTRO");
    }
}

} // namespace

TServidorCentral::TServidorCentral(Opcoes opcoes, QObject* pai)
    : QAbstractHttpServer(pai), fOpcoes(std::move(opcoes)) {
    if (!fOpcoes.arquivoRegistro.isEmpty()) {
        fRegistro.setFileName(fOpcoes.arquivoRegistro);
        // A log that cannot be opened does not stop the service: registrar finds the file closed
        // and writes to stderr only.
        if (!fRegistro.open(QIODevice::WriteOnly | QIODevice::Append))
            std::fprintf(stderr, "tessera-central: não foi possível abrir o registro %s\n",
                         qPrintable(fOpcoes.arquivoRegistro));
    }
}

bool TServidorCentral::handleRequest(const QHttpServerRequest& requisicao, QTcpSocket* socket) {
    int autorizacoes = 0;
    QByteArray recebido;
    for (const auto& [nome, valor] : requisicao.headers())
        if (nome.compare("Authorization", Qt::CaseInsensitive) == 0) {
            // Headers are counted, not just looked up, so that a request with two of them is
            // refused even if one holds the right token.
            ++autorizacoes;
            recebido = valor;
        }
    // The whole header value is compared, so any scheme word before the token has to be part of
    // the configured token too.
    const bool autorizado = autorizacoes == 1 && iguaisTempoConstante(recebido, fOpcoes.token);

    const Resposta r = responder(requisicao, autorizado);
    // Logging comes before the delay and the write, so the line is already there when the client
    // gets its answer.
    registrar(requisicao, autorizacoes, autorizado, r.status);
    // This blocks the thread that serves the request, so whatever else that thread has to do waits
    // as well.
    if (fOpcoes.atrasoMs > 0) QThread::msleep(static_cast<unsigned long>(fOpcoes.atrasoMs));

    // From here on the name responder means this local object and hides the method, which
    // therefore has to be called earlier.
    QHttpServerResponder responder = makeResponder(requisicao, socket);
    responder.write(r.corpo, {{"Content-Type", "application/json; charset=utf-8"}},
                    static_cast<QHttpServerResponder::StatusCode>(r.status));
    // True tells the base class that the request was answered. Unknown paths count as answered
    // too, since their 404 is made by the responder method.
    return true;
}

// An answer given here does not pass through registrar, so it leaves no line in the log.
void TServidorCentral::missingHandler(const QHttpServerRequest& requisicao, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(requisicao, socket);
    responder.write(erroJson(QStringLiteral("CEN-E404"), QStringLiteral("Serviço não encontrado"), QString()),
                    {{"Content-Type", "application/json; charset=utf-8"}},
                    QHttpServerResponder::StatusCode::NotFound);
}

TServidorCentral::Resposta TServidorCentral::responder(const QHttpServerRequest& requisicao,
                                                       bool autorizado) const {
    const QString caminho = requisicao.url().path();
    // The order of the checks decides which error wins. A path outside the API gets 404 even
    // without a token; inside it, a wrong token gets 401 whatever the service or method, so
    // service names are not revealed. The method is checked last, and 405 is given only for a
    // service that exists.
    if (!caminho.startsWith(kRaiz))
        return {404, erroJson(QStringLiteral("CEN-E404"), QStringLiteral("Serviço não encontrado"),
                              QStringLiteral("O caminho pedido não pertence a esta API."))};
    if (!autorizado)
        return {401, erroJson(QStringLiteral("CEN-E401"), QStringLiteral("Acesso não autorizado"),
                              QStringLiteral("O token de acesso enviado não confere."))};

    // At most nine digits are accepted, so the conversion to a number below cannot overflow.
    static const QRegularExpression reVersao(QStringLiteral("^versaonfse/([0-9]{1,9})$"));
    static const QRegularExpression reInstalador(QStringLiteral("^instaladornfse/([0-9]{1,9})$"));
    const QString servico = caminho.mid(kRaiz.size());
    const QRegularExpressionMatch mVersao = reVersao.match(servico);
    const QRegularExpressionMatch mInstalador = reInstalador.match(servico);
    if (!mVersao.hasMatch() && !mInstalador.hasMatch())
        return {404, erroJson(QStringLiteral("CEN-E404"), QStringLiteral("Serviço não encontrado"),
                              QStringLiteral("Serviço desconhecido: %1").arg(servico))};
    if (requisicao.method() != QHttpServerRequest::Method::Get)
        return {405, erroJson(QStringLiteral("CEN-E405"), QStringLiteral("Método não permitido"),
                              QStringLiteral("Este serviço responde somente a GET."))};

    const QDir dados(fOpcoes.pastaDados);
    QByteArray conteudo;
    if (mVersao.hasMatch()) {
        // The code went through the pattern above, so it names a file inside the folder.
        const QString codigo = QString::number(mVersao.captured(1).toLongLong());
        // The second read happens only if the first fails, so the municipality's own file wins
        // over the default, and 404 is left for when neither can be read.
        if (lerArquivo(dados.filePath(QStringLiteral("versoes/%1.json").arg(codigo)), conteudo) ||
            lerArquivo(dados.filePath(QStringLiteral("versoes/padrao.json")), conteudo))
            return {200, conteudo};
        return {404, erroJson(QStringLiteral("CEN-E411"), QStringLiteral("Versão não cadastrada"),
                              QStringLiteral("Nenhuma versão cadastrada para o município %1.").arg(codigo))};
    }

    // The version branch has returned in every case, so here it is the installer pattern that
    // matched and its capture is filled.
    const QString id = QString::number(mInstalador.captured(1).toLongLong());
    if (lerArquivo(dados.filePath(QStringLiteral("instaladores/%1.json").arg(id)), conteudo))
        return {200, conteudo};
    // The raw installer is read whole into memory and grows by a third in Base64, three bytes
    // becoming four characters. Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
    if (lerArquivo(dados.filePath(QStringLiteral("instaladores/%1").arg(id)), conteudo))
        return {200, QJsonDocument(QJsonObject{{QStringLiteral("InstaladorNfse"),
                                                QString::fromLatin1(conteudo.toBase64())}})
                         .toJson(QJsonDocument::Compact)};
    return {404, erroJson(QStringLiteral("CEN-E412"), QStringLiteral("Instalador não encontrado"),
                          QStringLiteral("Nenhum instalador cadastrado com o identificador %1.").arg(id))};
}

void TServidorCentral::registrar(const QHttpServerRequest& requisicao, int autorizacoes, bool autorizado,
                                 int status) {
    const QUrl url = requisicao.url();
    // The console line shows the path without the query; the query goes to the log file only. The
    // encoded form keeps spaces and control characters in the path escaped.
    std::fprintf(stderr, "tessera-central: %s %s -> %d\n", qPrintable(nomeMetodo(requisicao.method())),
                 qPrintable(url.path(QUrl::FullyEncoded)), status);
    if (!fRegistro.isOpen()) return;
    // What arrived, for tests and homologation; the token's value is never written.
    const QJsonObject linha{
        {QStringLiteral("metodo"), nomeMetodo(requisicao.method())},
        {QStringLiteral("caminho"), url.path(QUrl::FullyEncoded)},
        {QStringLiteral("temConsulta"), url.hasQuery()},
        {QStringLiteral("consulta"), url.query(QUrl::FullyEncoded)},
        {QStringLiteral("host"), QString::fromUtf8(requisicao.value("Host"))},
        {QStringLiteral("autorizacoes"), autorizacoes},
        {QStringLiteral("autorizacaoConfere"), autorizado},
        {QStringLiteral("tipoConteudo"), QString::fromUtf8(requisicao.value("Content-Type"))},
        {QStringLiteral("corpo"), QString::fromUtf8(requisicao.body())},
        {QStringLiteral("status"), status},
    };
    // Compact JSON escapes line breaks inside strings, so a body of several lines still takes one
    // line of the log and each line can be parsed alone.
    fRegistro.write(QJsonDocument(linha).toJson(QJsonDocument::Compact) + '\n');
    // Flushing after each request lets another process read the line while the server is still
    // running.
    fRegistro.flush();
}
