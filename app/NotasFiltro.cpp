/*
 * Decides which notes the grid shows and keeps one outcome per row beside the model. Outcomes come
 * in through DefinirSituacao or SituacoesDoRetorno, and filterAcceptsRow, Resumo and
 * ProximaComErro read them back through Situacao. Row numbers are those of the notes model, except
 * in ProximaComErro, which takes and returns shown rows. With every row shown, a change of outcome
 * needs no new filtering, so the setters invalidate the filter only while fSomentePendentes is on.
 */
#include "app/NotasFiltro.h"

#include "app/NotasModel.h"
#include "batch/CamposNota.h"
#include "platform/ClientDataSet.h"
#include "server/TransmissaoClass.h"

TNotasFiltro::TNotasFiltro(TNotasModel* pNotas, QObject* pai) : QSortFilterProxyModel(pai) {
    setSourceModel(pNotas);
    // A row answered during a send leaves the filtered view as soon as its answer is "OK!".
    setDynamicSortFilter(true);
}

void TNotasFiltro::SetSomentePendentes(bool pSomente) {
    if (pSomente == fSomentePendentes) return;
    fSomentePendentes = pSomente;
    invalidateRowsFilter();
}

TNotasFiltro::TSituacao TNotasFiltro::Situacao(int pLinha) const {
    // The vector may be shorter than the table; a row beyond its end reads as unanswered, so the
    // pending filter keeps it.
    return pLinha >= 0 && static_cast<size_t>(pLinha) < fSituacoes.size() ? fSituacoes[static_cast<size_t>(pLinha)]
                                                                           : TSituacao::SemResposta;
}

void TNotasFiltro::DefinirSituacao(int pLinha, TSituacao pSituacao) {
    if (pLinha < 0) return;
    // Setting row 7 on an empty vector makes eight entries, with rows 0 to 6 left unanswered.
    if (static_cast<size_t>(pLinha) >= fSituacoes.size())
        fSituacoes.resize(static_cast<size_t>(pLinha) + 1, TSituacao::SemResposta);
    fSituacoes[static_cast<size_t>(pLinha)] = pSituacao;
    // The filter depends on fSituacoes, which is not model data, so the proxy has to be told of
    // the change here.
    if (fSomentePendentes) invalidateRowsFilter();
}

void TNotasFiltro::LimparSituacoes() {
    fSituacoes.clear();
    if (fSomentePendentes) invalidateRowsFilter();
}

void TNotasFiltro::SituacoesDoRetorno(const TClientDataSet& pNotas) {
    const int total = pNotas.Active() ? pNotas.RecordCount() : 0;
    const int linha = static_cast<int>(TCampoNota::plinha);
    fSituacoes.assign(static_cast<size_t>(total), TSituacao::SemResposta);
    for (int i = 0; i < total; ++i) {
        switch (TEnvioNotas::SituacaoNoRetorno(pNotas.BytesEm(i, linha))) {
        case TEnvioNotas::TSituacao::Aceita:
            fSituacoes[static_cast<size_t>(i)] = TSituacao::Aceita;
            break;
        case TEnvioNotas::TSituacao::Recusada:
            fSituacoes[static_cast<size_t>(i)] = TSituacao::Recusada;
            break;
        case TEnvioNotas::TSituacao::NaoEnviada:
        case TEnvioNotas::TSituacao::Desconhecida:
            break; // the send's own texts: no answer of the server
        }
    }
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
        // The second modulo brings a negative remainder back into range: with 5 rows, going back
        // from row 0 gives -1, then 4. The last step, i equal to total, lands on the starting row,
        // so a lone pending row finds itself.
        const int linha = ((pLinha + passo * i) % total + total) % total;
        if (Situacao(mapToSource(index(linha, 0)).row()) != TSituacao::Aceita) return linha;
    }
    return -1;
}
