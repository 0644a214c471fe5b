// Fuzz target: one input is the body of a central-service reply. Whatever the bytes, reading it gives no
// value or one JSON value, and a value read back from its own writing reads the same.

#include "platform/Rest.h"

#include <QJsonArray>
#include <QJsonDocument>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const QByteArray texto(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    const QJsonValue valor = LerValorJson(texto);
    if (valor.isUndefined()) return 0;
    // Writing and reading again settles after one round (text that UTF-8 cannot carry is replaced once).
    const QJsonValue uma = LerValorJson(escrever(valor));
    if (uma.isUndefined()) falhar("o valor escrito não foi lido de volta");
    if (LerValorJson(escrever(uma)) != uma) falhar("o valor muda a cada escrita");
    return 0;
}
