#include "platform/rest/Rest.h"

#include "platform/LinhasProcesso.h"
#include "platform/VersaoPrograma.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

QByteArray VerboHttp(TRESTRequestMethod metodo) {
    switch (metodo) {
    case rmPOST:
        return QByteArrayLiteral("POST");
    case rmPUT:
        return QByteArrayLiteral("PUT");
    case rmGET:
        return QByteArrayLiteral("GET");
    case rmDELETE:
        return QByteArrayLiteral("DELETE");
    case rmPATCH:
        return QByteArrayLiteral("PATCH");
    }
    return {};
}

QJsonValue LerValorJson(const QByteArray& texto) {
    QJsonParseError erro{};
    // An object or an array is read as it is (an installer reply is large: no copy of it is made).
    const QByteArray inicio = texto.left(64).trimmed();
    if (inicio.startsWith('{') || inicio.startsWith('[')) {
        const QJsonDocument doc = QJsonDocument::fromJson(texto, &erro);
        if (erro.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    // The JSON reader of the platform takes only objects and arrays at the top; wrapping the text in an array
    // lets any single value through and still refuses two values or trailing text.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + texto + ']', &erro);
    if (erro.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

void TRESTResponse::Limpar() {
    StatusCode = 0;
    Parada = TParada::Nenhuma;
    RawBytes.clear();
    JSONValue = QJsonValue(QJsonValue::Undefined);
}

TRESTRequest::TRESTRequest() = default;
TRESTRequest::~TRESTRequest() = default;

void TRESTRequest::ClearBody() {
    fCorpo.clear();
    fTipoConteudo.clear();
}

void TRESTRequest::AddHeader(const QByteArray& nome, const QByteArray& valor) {
    for (auto& c : fCabecalhos)
        if (c.first.compare(nome, Qt::CaseInsensitive) == 0) {
            c.second = valor;
            return;
        }
    fCabecalhos.append({nome, valor});
}

void TRESTRequest::SetBody(const QByteArray& corpo, const QByteArray& tipoConteudo) {
    fCorpo = corpo;
    fTipoConteudo = tipoConteudo;
}

namespace {

// The TLS settings of one request: the platform's defaults (peer verification on), with the extra roots added
// beside the system's when a file names them.
QSslConfiguration configuracaoTls(const QString& arquivoCaExtra) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!arquivoCaExtra.isEmpty()) {
        QList<QSslCertificate> extras = QSslCertificate::fromPath(arquivoCaExtra, QSsl::Pem);
        if (extras.isEmpty())
            qWarning("Nenhum certificado de autoridade lido de %s", qPrintable(arquivoCaExtra));
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extras);
    }
    return tls;
}

// The threads of the network sessions now alive, by the name the network module gives them (cut by the system
// to 15 bytes).
QSet<QString> LinhasDeRede() {
    QSet<QString> linhas;
    for (const LinhasProcesso::TLinha& l : LinhasProcesso::listar())
        if (l.nome.startsWith("QNetworkAccessM")) linhas.insert(l.id);
    return linhas;
}

// A session's network thread has said it finished when the session's destructor returns, but it still runs for a
// moment afterwards, freeing its TLS library state; if the program exits in that moment, the library's own
// clean-up at exit frees the same state a second time. A session's end therefore waits until its thread is gone
// (bounded: the destructor itself waits at most 5 s for the thread, which a loaded machine can exceed).
struct TFimDaLinhaDeRede {
    const QSet<QString> antes = LinhasDeRede();
    ~TFimDaLinhaDeRede() {
        const QDeadlineTimer limite(10000);
        while (!limite.hasExpired()) {
            QSet<QString> novas = LinhasDeRede();
            novas.subtract(antes);
            if (novas.isEmpty()) return;
            QThread::msleep(1);
        }
    }
};

} // namespace

void TRESTRequest::Execute() {
    if (!Client || !Response) throw ERESTError("requisição sem cliente ou resposta");
    Response->Limpar();

    const QByteArray verbo = VerboHttp(Method);
    if (verbo.isEmpty()) throw ERESTError("método de requisição desconhecido");

    // A session for this exchange alone: no connection, TLS session or credential passes to the next call,
    // and the session's network thread has ended before this returns, not at some later moment such as the
    // program's exit.
    const TFimDaLinhaDeRede fimDaLinha;
    QNetworkAccessManager rede;
    rede.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    rede.setStrictTransportSecurityEnabled(false);

    QNetworkRequest req{QUrl(Client->BaseURL)};
    req.setSslConfiguration(configuracaoTls(Client->ArquivoCaExtra));
    // Nothing from an earlier exchange may ride along: no stored cookies, no cache, no redirects.
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Tessera/") + VersaoPrograma::texto());
    req.setRawHeader("Accept", "application/json");
    for (const auto& [nome, valor] : fCabecalhos)
        req.setRawHeader(nome, valor);
    if (!fCorpo.isEmpty()) req.setHeader(QNetworkRequest::ContentTypeHeader, fTipoConteudo);

    // GET and DELETE without a body go out without one; the other methods always state their length.
    const bool semCorpo = fCorpo.isEmpty() && (Method == rmGET || Method == rmDELETE);
    QPointer<QNetworkReply> resposta =
        semCorpo ? rede.sendCustomRequest(req, verbo) : rede.sendCustomRequest(req, verbo, fCorpo);
    bool esgotado = false;
    QEventLoop laco;
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &laco, [&] {
        esgotado = true;
        if (resposta) resposta->abort();
    });
    // A limit of silence starts again with every sign of life of the exchange.
    const auto vivo = [&] {
        if (LimiteDeSilencio && !esgotado) limite.start(Timeout);
    };
    QObject::connect(resposta, &QNetworkReply::encrypted, &laco, vivo);
    QObject::connect(resposta, &QNetworkReply::uploadProgress, &laco, vivo);
    QObject::connect(resposta, &QNetworkReply::finished, &laco, &QEventLoop::quit);
    bool grandeDemais = false;
    const auto cortarSeGrande = [&](qint64 recebidos) {
        if (recebidos <= TamanhoMaximo || grandeDemais) return;
        grandeDemais = true;
        if (resposta) resposta->abort();
    };
    // The body is taken as it arrives, into a buffer sized once from the announced length, and the reply keeps
    // little of its own: a large reply (an installer) is held once, not once here and once in the reply.
    QByteArray corpo;
    qint64 anunciado = -1;
    resposta->setReadBufferSize(qint64(4) * 1024 * 1024);
    const auto ler = [&] {
        if (!resposta || grandeDemais) return;
        cortarSeGrande(corpo.size() + resposta->bytesAvailable());
        if (grandeDemais) return;
        const qsizetype antes = corpo.size();
        corpo.append(resposta->readAll());
        if (AoReceber && corpo.size() > antes) AoReceber(corpo.size(), anunciado);
    };
    QObject::connect(resposta, &QNetworkReply::metaDataChanged, &laco, [&] {
        if (!resposta) return;
        vivo();
        bool ok = false;
        const qint64 tamanho = resposta->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        anunciado = ok ? tamanho : -1;
        cortarSeGrande(anunciado);
        if (!grandeDemais && anunciado > corpo.capacity()) corpo.reserve(anunciado);
    });
    QObject::connect(resposta, &QNetworkReply::readyRead, &laco, [&] {
        vivo();
        ler();
    });
    QObject::connect(resposta, &QNetworkReply::downloadProgress, &laco, [&](qint64 recebidos, qint64) {
        vivo();
        cortarSeGrande(recebidos);
    });
    bool cancelada = false;
    fCancelar = [&] {
        cancelada = true;
        if (resposta) resposta->abort();
    };
    // Whatever way this ends, the stop no longer refers to this exchange.
    struct TEsquecer {
        std::function<void()>& f;
        ~TEsquecer() { f = nullptr; }
    } esquecer{fCancelar};
    limite.start(Timeout);
    if (!resposta->isFinished())
        laco.exec(AceitarEntrada ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    limite.stop();

    Response->StatusCode = resposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (resposta->isOpen() && !grandeDemais) {
        ler();
        Response->RawBytes = std::move(corpo);
    }
    Response->JSONValue = LerJson ? LerValorJson(Response->RawBytes) : QJsonValue(QJsonValue::Undefined);
    const QNetworkReply::NetworkError erro = resposta->error();
    const QString textoErro = resposta->errorString();

    using TParada = TRESTResponse::TParada;
    if (cancelada) {
        Response->Parada = TParada::Cancelada;
        throw ERESTError("interrompida");
    }
    if (esgotado) {
        Response->Parada = LimiteDeSilencio ? TParada::Silencio : TParada::TempoLimite;
        throw ERESTError(LimiteDeSilencio ? "nenhum dado chegou no tempo limite" : "tempo limite esgotado");
    }
    if (grandeDemais) {
        Response->Parada = TParada::GrandeDemais;
        throw ERESTError("resposta grande demais");
    }
    if (erro != QNetworkReply::NoError) throw ERESTError(textoErro.toStdString());
}

void TRESTRequest::Cancelar() {
    if (fCancelar) fCancelar();
}
