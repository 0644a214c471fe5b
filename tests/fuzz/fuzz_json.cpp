// Fuzz target: one input is the body of a central-service reply. Whatever the bytes, reading it gives no
// value or one JSON value; the members of the version and installer answers are read by the rules of the
// version check: present only in an object, a non-object value is a type error, and a version that passes
// holds digits only (it becomes part of a file name).

#include "platform/rest/Rest.h"
#include "server/AtualizacaoClass.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void falhar(const char* motivo) {
    std::fprintf(stderr, "fuzz_json: %s\n", motivo);
    std::abort();
}

QByteArray escrever(const QJsonValue& v) {
    QByteArray t = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return t.mid(1, t.size() - 2);
}

void lerMembros(const QJsonValue& valor) {
    const bool erroDeTipo = !valor.isUndefined() && !valor.isObject();
    try {
        QString versao, instalador;
        int id = -7;
        const bool temVersao = TAtualizacao::LerTexto(valor, QStringLiteral("VersaoNfse"), versao);
        const bool temId = TAtualizacao::LerInteiro(valor, QStringLiteral("ID"), id);
        const bool temInstalador =
            TAtualizacao::LerTexto(valor, QStringLiteral("InstaladorNfse"), instalador);
        if (erroDeTipo) falhar("resposta que não é objeto lida sem erro de tipo");
        if (valor.isUndefined() && (temVersao || temId || temInstalador))
            falhar("membro lido de nenhum valor");
        if (!temId && id != -7) falhar("inteiro ausente alterou o destino");
        if (temId && static_cast<double>(id) != valor.toObject().value(QStringLiteral("ID")).toDouble() &&
            !valor.toObject().value(QStringLiteral("ID")).isString())
            falhar("inteiro lido diferente do número da resposta");
        if (temVersao && TAtualizacao::VersaoNfseValida(versao))
            for (const QChar c : versao)
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    falhar("versão aceita com outros caracteres");
    } catch (const TAtualizacao::ETipoResposta&) {
        if (!erroDeTipo) falhar("erro de tipo com uma resposta que é objeto ou nada");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const QByteArray texto(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    const QJsonValue valor = LerValorJson(texto);
    lerMembros(valor);
    if (valor.isUndefined()) return 0;
    // Writing and reading again settles after one round (text that UTF-8 cannot carry is replaced once).
    const QJsonValue uma = LerValorJson(escrever(valor));
    if (uma.isUndefined()) falhar("o valor escrito não foi lido de volta");
    if (LerValorJson(escrever(uma)) != uma) falhar("o valor muda a cada escrita");
    return 0;
}
