#include "app/NotasFiltro.h"

#include "app/NotasModel.h"
#include "server/RetornoClass.h"

TNotasFiltro::TNotasFiltro(TNotasModel* pNotas, QObject* pai) : QSortFilterProxyModel(pai) {
    setSourceModel(pNotas);
    // A row answered during a send leaves the filtered view as soon as its answer is "OK!".
    setDynamicSortFilter(true);
}

TNotasFiltro::TSituacao TNotasFiltro::SituacaoDoRetorno(const QString& pRetorno) {
    if (pRetorno.startsWith(QLatin1String("OK!"))) return TSituacao::Aceita;
    // The texts the send writes itself when the server gave no answer of its own for the note.
    if (pRetorno.isEmpty() || pRetorno == TArquivoRetorno::MensagemErroEnvio ||
        pRetorno == TArquivoRetorno::MensagemSituacaoDesconhecida ||
        pRetorno == TArquivoRetorno::MensagemEnvioInterrompido)
        return TSituacao::SemResposta;
    return TSituacao::Recusada;
}

void TNotasFiltro::SetSomentePendentes(bool pSomente) {
    if (pSomente == fSomentePendentes) return;
    fSomentePendentes = pSomente;
    invalidateRowsFilter();
}

TNotasFiltro::TSituacao TNotasFiltro::Situacao(int pLinha) const {
    return pLinha >= 0 && static_cast<size_t>(pLinha) < fSituacoes.size() ? fSituacoes[static_cast<size_t>(pLinha)]
                                                                           : TSituacao::SemResposta;
}

void TNotasFiltro::DefinirSituacao(int pLinha, TSituacao pSituacao) {
    if (pLinha < 0) return;
    if (static_cast<size_t>(pLinha) >= fSituacoes.size())
        fSituacoes.resize(static_cast<size_t>(pLinha) + 1, TSituacao::SemResposta);
    fSituacoes[static_cast<size_t>(pLinha)] = pSituacao;
    if (fSomentePendentes) invalidateRowsFilter();
}

void TNotasFiltro::LimparSituacoes() {
    fSituacoes.clear();
    if (fSomentePendentes) invalidateRowsFilter();
}

void TNotasFiltro::SituacoesDosTextos() {
    const int total = sourceModel()->rowCount();
    fSituacoes.assign(static_cast<size_t>(total), TSituacao::SemResposta);
    for (int linha = 0; linha < total; ++linha)
        fSituacoes[static_cast<size_t>(linha)] = SituacaoDoRetorno(
            sourceModel()->index(linha, 0).data(TNotasModel::PapelRetorno).toString());
    if (fSomentePendentes) invalidateRowsFilter();
}

bool TNotasFiltro::filterAcceptsRow(int pLinhaOrigem, const QModelIndex&) const {
    return !fSomentePendentes || Situacao(pLinhaOrigem) != TSituacao::Aceita;
}

TResumoRetornos TNotasFiltro::Resumo() const {
    TResumoRetornos r;
    const int total = sourceModel()->rowCount();
    for (int linha = 0; linha < total; ++linha) {
        switch (Situacao(linha)) {
        case TSituacao::Aceita:
            ++r.aceitas;
            break;
        case TSituacao::Recusada:
            ++r.recusadas;
            break;
        case TSituacao::SemResposta:
            ++r.semResposta;
            break;
        }
    }
    return r;
}

int TNotasFiltro::ProximaComErro(int pLinha, bool pParaTras) const {
    const int total = rowCount();
    if (total == 0) return -1;
    if (pLinha < 0 || pLinha >= total) pLinha = pParaTras ? total : -1;
    const int passo = pParaTras ? -1 : 1;
    for (int i = 1; i <= total; ++i) {
        const int linha = ((pLinha + passo * i) % total + total) % total;
        if (Situacao(mapToSource(index(linha, 0)).row()) != TSituacao::Aceita) return linha;
    }
    return -1;
}
