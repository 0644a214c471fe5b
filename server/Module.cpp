/*
 * Owns one REST client, request and response, wired together once and reused by each call to the
 * central service. ConsumirServico rebuilds the address, headers and body from its arguments and
 * the stored settings, executes the request and leaves the outcome in fResultado, to which it
 * returns a reference. Since request, response and result are shared state, calls on one TDM must
 * not overlap.
 */
#include "server/Module.h"

TDM::TDM(const TConfiguracao& pConfiguracao) : fConfiguracao(pConfiguracao) {
    DataModuleCreate();
}

TDM::~TDM() {
    DataModuleDestroy();
}

void TDM::DataModuleCreate() {
    FRestClient = std::make_unique<TRESTClient>();
    FRestRequest = std::make_unique<TRESTRequest>();
    FRestResponse = std::make_unique<TRESTResponse>();
    FRestRequest->Response = FRestResponse.get();
    FRestRequest->Client = FRestClient.get();
    FRestRequest->Timeout = 30000;
}

void TDM::DataModuleDestroy() {
    FRestResponse.reset();
    // The request holds a plain pointer to the response just freed, so it is cleared before the
    // request's own destructor runs.
    if (FRestRequest) FRestRequest->Response = nullptr;
    FRestRequest.reset();
    FRestClient.reset();
}

QByteArray TDM::TextoServidorOffLine() {
    return QByteArrayLiteral(R"({"Message":{"Kind":"Error","Code":"LIB-E205","Message":"Servidor Off-Line",)"
                             R"("Detail":"Servidor Off-Line. Entre em contato com a prefeitura",)"
                             R"("MessageDev":"","DetailDev":""}})");
}

const QJsonValue& TDM::ConsumirServico(const QString& Url, const QString& Servico, TRESTRequestMethod Metodo,
                                       const QString& Body, const QString& ParamsGet) {
    QString base = QStringLiteral("https://api-") + Url + QStringLiteral("/api_nfseversoes/api/") + Servico;
    // With Servico "versao" and ParamsGet "id=5", a GET ends in "versao?id=5".
    if (Metodo == rmGET && !ParamsGet.isEmpty()) base += QLatin1Char('?') + ParamsGet;
    FRestClient->BaseURL = base;
    FRestClient->ArquivoCaExtra = fConfiguracao.valor(Configuracao::Chave::ApiCaFile);

    FRestRequest->ClearParams();
    // The body is set below only when Body is non-empty, so without this a call without one would
    // resend the previous call's.
    FRestRequest->ClearBody();
    FRestRequest->Method = Metodo;
    // The token goes as it is, without a scheme word; it is never logged or shown.
    FRestRequest->AddHeader(QByteArrayLiteral("Authorization"),
                            fConfiguracao.valor(Configuracao::Chave::ApiToken).toUtf8());
    if (!Body.isEmpty()) FRestRequest->SetBody(Body.toUtf8(), QByteArrayLiteral("application/json"));

    try {
        FRestRequest->Execute();
        fResultado = FRestResponse->JSONValue;
    } catch (const std::exception&) {
        // A caller that reads the reply itself gets none from a failed exchange.
        if (!FRestRequest->LerJson) FRestResponse->RawBytes.clear();
        // This is a plain byte search, made before any JSON is looked at.
        if (FRestResponse->RawBytes.contains("Message"))
            fResultado = FRestResponse->JSONValue;
        else
            fResultado = LerValorJson(TextoServidorOffLine());
    }
    return fResultado;
}

void TDM::LiberarResposta() {
    // Qt's JSON values share their data, so a large answer's memory is released only when both
    // this copy and the response let go.
    fResultado = QJsonValue(QJsonValue::Undefined);
    FRestResponse->Limpar();
}
