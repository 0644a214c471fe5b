#pragma once

#include "platform/Configuracao.h"
#include "platform/rest/Rest.h"

#include <QJsonValue>
#include <QString>

#include <memory>

// The data module: the objects through which the program calls the central service. Whoever checks the
// version or updates the program owns one (the main window, each tool); the municipal connection belongs to
// the send session. It keeps a copy of the settings it was made with (the central service's host, token and
// authorities, the installer's publisher), which the version check and the update read through it.
class TDM {
public:
    explicit TDM(const TConfiguracao& pConfiguracao);
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    const TConfiguracao& GetConfiguracao() const { return fConfiguracao; }

    // The REST objects of the central service.
    TRESTClient* RestClient() const { return FRestClient.get(); }
    TRESTRequest* RestRequest() const { return FRestRequest.get(); }
    TRESTResponse* RestResponse() const { return FRestResponse.get(); }

    // Calls a service of the central API: Url is the API host without its "api-" prefix, Servico the path
    // below the API root, Metodo the method code, Body a JSON text (empty for none), ParamsGet an encoded
    // query without "?" (empty for none; sent only with GET). Never throws: a failed exchange yields the
    // server's reply when it carries a "Message", otherwise the substitute answer of an off-line server. The
    // result belongs to the data module and stays valid until the next call; undefined means no value.
    const QJsonValue& ConsumirServico(const QString& Url, const QString& Servico, TRESTRequestMethod Metodo,
                                      const QString& Body, const QString& ParamsGet);

    // Drops the last answer and its reply text (the reference ConsumirServico returned becomes undefined),
    // for a caller that has taken what it needs from a large answer.
    void LiberarResposta();

    // The answer that stands in for an unreachable or failing central service, as JSON text with its members
    // in their fixed order.
    static QByteArray TextoServidorOffLine();

private:
    void DataModuleCreate();
    void DataModuleDestroy();

    TConfiguracao fConfiguracao;
    std::unique_ptr<TRESTClient> FRestClient;
    std::unique_ptr<TRESTRequest> FRestRequest;
    std::unique_ptr<TRESTResponse> FRestResponse;
    QJsonValue fResultado = QJsonValue(QJsonValue::Undefined);
};
