#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <stdexcept>

// Method codes of a REST request, in the order the central service's callers use them.
enum TRESTRequestMethod : int { rmPOST = 0, rmPUT = 1, rmGET = 2, rmDELETE = 3, rmPATCH = 4 };

// The HTTP verb of a method code; empty for a code outside 0..4.
QByteArray VerboHttp(TRESTRequestMethod metodo);

// Raised by TRESTRequest::Execute when the exchange fails: no connection, a TLS failure, the time limit, or
// an error status. The response still holds whatever reply text arrived.
class ERESTError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holds the base URL of the next request, and the extra trusted roots for its TLS peer.
class TRESTClient {
public:
    QString BaseURL;
    // PEM file with certificate authorities trusted beside the system's; empty for the system's alone.
    QString ArquivoCaExtra;
};

// Status, reply text and the reply parsed as JSON of the last request.
class TRESTResponse {
public:
    // Why the last exchange was given up before its end: it was not (it ended, well or with an error), its
    // time limit ran out, no byte came for the limit of silence, the caller stopped it, or the reply passed
    // its largest size.
    enum class TParada { Nenhuma, TempoLimite, Silencio, Cancelada, GrandeDemais };

    int StatusCode = 0;
    TParada Parada = TParada::Nenhuma;
    QByteArray RawBytes;
    // The reply text, decoded from RawBytes when asked for (an installer reply is large: no second copy is
    // kept).
    QString Content() const { return QString::fromUtf8(RawBytes); }
    // The reply parsed as JSON; undefined when the reply is empty or not valid JSON. Any JSON value counts,
    // not only objects and arrays.
    QJsonValue JSONValue = QJsonValue(QJsonValue::Undefined);

    void Limpar();
};

// One REST request bound to a client (URL) and a response. Execute is synchronous from the caller's view: it
// runs a local event loop that repaints the windows but lets no user input through (unless AceitarEntrada),
// until the reply arrives or the time limit ends. The request carries nothing between executions beyond what is set on it: no
// cookies, no cached credentials, no redirects followed.
class TRESTRequest {
public:
    TRESTRequest();
    ~TRESTRequest();
    TRESTRequest(const TRESTRequest&) = delete;
    TRESTRequest& operator=(const TRESTRequest&) = delete;

    TRESTClient* Client = nullptr;
    TRESTResponse* Response = nullptr;
    TRESTRequestMethod Method = rmGET;
    // Time limit of one execution in milliseconds: of the whole exchange, or with LimiteDeSilencio of the
    // silence in it.
    int Timeout = 30000;
    // True: Timeout limits silence, not length: the exchange fails when no byte of the reply arrives for
    // Timeout ms, however long it lasts (a large download on a slow line).
    bool LimiteDeSilencio = false;
    // Called as the reply's body arrives, with the bytes so far and the announced total (-1 when the reply
    // announced none).
    std::function<void(qint64 recebidos, qint64 total)> AoReceber;
    // True: the wait lets user input through, and the caller keeps it to what may act meanwhile (a button
    // that calls Cancelar).
    bool AceitarEntrada = false;
    // Largest reply body kept, in bytes: a longer reply is cut off and the exchange fails, so that a broken
    // or hostile server cannot exhaust the memory. Installers travel in the body, Base64-encoded.
    qint64 TamanhoMaximo = qint64(512) * 1024 * 1024;
    // False: Execute keeps the reply in Response->RawBytes only and leaves JSONValue undefined, for a caller
    // that reads a large reply itself.
    bool LerJson = true;

    // Removes every parameter (headers included).
    void ClearParams() { fCabecalhos.clear(); }
    // Removes the body and its content type.
    void ClearBody();
    // Adds a header, replacing one of the same name.
    void AddHeader(const QByteArray& nome, const QByteArray& valor);
    void SetBody(const QByteArray& corpo, const QByteArray& tipoConteudo);

    const QList<QPair<QByteArray, QByteArray>>& Cabecalhos() const { return fCabecalhos; }
    const QByteArray& Corpo() const { return fCorpo; }

    // Sends the request to Client->BaseURL and fills Response. Throws ERESTError when the exchange fails.
    // Each execution has a network session of its own, closed before it returns.
    void Execute();
    // Stops the exchange in progress (called from an event handler while Execute waits): Execute then throws
    // ERESTError at once, with Response->Parada Cancelada. Does nothing when no exchange runs.
    void Cancelar();

private:
    std::function<void()> fCancelar;
    QList<QPair<QByteArray, QByteArray>> fCabecalhos;
    QByteArray fCorpo;
    QByteArray fTipoConteudo;
};

// Turns off a request's JSON reading for one call and turns it on again when it goes away.
class TSemJson {
public:
    explicit TSemJson(TRESTRequest& requisicao) : fRequisicao(requisicao) { fRequisicao.LerJson = false; }
    ~TSemJson() { fRequisicao.LerJson = true; }
    TSemJson(const TSemJson&) = delete;
    TSemJson& operator=(const TSemJson&) = delete;

private:
    TRESTRequest& fRequisicao;
};

// A long reception for one call (an installer): the time limit counts silence, each arrival is reported to
// aoReceber, and user input reaches the windows meanwhile (see AceitarEntrada). All as before when it goes
// away.
class TRecepcaoLonga {
public:
    TRecepcaoLonga(TRESTRequest& requisicao, std::function<void(qint64, qint64)> aoReceber)
        : fRequisicao(requisicao) {
        fRequisicao.LimiteDeSilencio = true;
        fRequisicao.AceitarEntrada = true;
        fRequisicao.AoReceber = std::move(aoReceber);
    }
    ~TRecepcaoLonga() {
        fRequisicao.LimiteDeSilencio = false;
        fRequisicao.AceitarEntrada = false;
        fRequisicao.AoReceber = nullptr;
    }
    TRecepcaoLonga(const TRecepcaoLonga&) = delete;
    TRecepcaoLonga& operator=(const TRecepcaoLonga&) = delete;

private:
    TRESTRequest& fRequisicao;
};

// Lowers a request's reply limit for one call (never raises it) and restores it when it goes away: each
// service of the central API caps its reply at what its answer can reasonably be.
class TLimiteResposta {
public:
    TLimiteResposta(TRESTRequest& requisicao, qint64 limite)
        : fRequisicao(requisicao), fAnterior(requisicao.TamanhoMaximo) {
        if (limite < fAnterior) fRequisicao.TamanhoMaximo = limite;
    }
    ~TLimiteResposta() { fRequisicao.TamanhoMaximo = fAnterior; }
    TLimiteResposta(const TLimiteResposta&) = delete;
    TLimiteResposta& operator=(const TLimiteResposta&) = delete;

private:
    TRESTRequest& fRequisicao;
    qint64 fAnterior;
};

// Parses a reply text as one JSON value of any kind; undefined when it is empty or not valid JSON.
QJsonValue LerValorJson(const QByteArray& texto);
