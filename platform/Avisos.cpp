/*
 * Keeps the installed box in a function-local static, built on first use, so installing or showing
 * works even during static initialization.
 */
#include "platform/Avisos.h"

#include <cstdio>

namespace {
Avisos::Caixa& caixaAtual() {
    static Avisos::Caixa caixa;
    return caixa;
}
} // namespace

namespace Avisos {

void instalarCaixaInformacao(Caixa caixa) {
    caixaAtual() = std::move(caixa);
}

void caixaInformacao(const QString& texto) {
    if (caixaAtual())
        caixaAtual()(texto);
    else
        std::fprintf(stderr, "%s\n", texto.toLocal8Bit().constData());
}

} // namespace Avisos
