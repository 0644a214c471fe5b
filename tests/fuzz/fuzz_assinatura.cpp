// Fuzz target: one input is an installer file as downloaded, checked against the test authority
// (tests/fuzz/assinatura/ac.pem) for the publisher "Editora Teste". Whatever the bytes, the check ends with
// an answer, and it accepts nothing but what that publisher really signed: the seed corpus holds the only
// two payloads so signed, so an accepted file must carry one of them.

#include "platform/assinatura/AssinaturaInstalador.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void falhar(const char* motivo) {
    std::fprintf(stderr, "fuzz_assinatura: %s\n", motivo);
    std::abort();
}

QString arquivoAc() {
    const QByteArray raiz = qgetenv("TESSERA_SOURCE_DIR");
    return (raiz.isEmpty() ? QStringLiteral(TESSERA_FONTES) : QString::fromLocal8Bit(raiz)) +
           QStringLiteral("/tests/fuzz/assinatura/ac.pem");
}

} // namespace

// The system's roots play no part here: without them each check does not read the whole system bundle again.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    static const QString ac = arquivoAc();
    const QByteArray arquivo(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    const AssinaturaInstalador::TResultado r =
        AssinaturaInstalador::Verificar(arquivo, QStringLiteral("Editora Teste"), ac);
    if (!r.valido) {
        if (!r.conteudo.isEmpty()) falhar("conteúdo entregue de um arquivo recusado");
        if (r.motivo.isEmpty()) falhar("recusa sem motivo");
        return 0;
    }
    static const QByteArray assinados[] = {
        QByteArrayLiteral("#!/bin/sh\necho instalador de teste 1\n"),
        QByteArrayLiteral("#!/bin/sh\necho instalador de teste 2\n"),
    };
    bool conhecido = false;
    for (const QByteArray& a : assinados)
        conhecido = conhecido || r.conteudo == a;
    if (!conhecido) falhar("aceito um conteúdo que o editor não assinou");
    if (!arquivo.startsWith(r.conteudo)) falhar("o conteúdo aceito não é o começo do arquivo");
    return 0;
}
