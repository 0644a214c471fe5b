#pragma once

#include <QSortFilterProxyModel>

#include <vector>

class TClientDataSet;
class TNotasModel;

// How the rows of the grid stand after a send or after loading a return file.
struct TResumoRetornos {
    int aceitas = 0;     // "OK!": the server processed the note
    int recusadas = 0;   // the server answered with anything else
    int semResposta = 0; // no answer of the server: the send's own texts, or nothing at all
    int pendentes() const { return recusadas + semResposta; }
};

// The notes grid between its view and the notes model: all rows, or only the rows that need attention (those
// whose note was not accepted). The rows keep the table's order; nothing is sorted.
//
// Each row's outcome is kept as a value: set by the send as the session reports it, or read once from the
// answer texts of a return file loaded from disk. A row without an outcome counts as without an answer.
class TNotasFiltro : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class TSituacao { Aceita, Recusada, SemResposta };

    explicit TNotasFiltro(TNotasModel* pNotas, QObject* pai = nullptr);


    // The outcome of a row (0-based, of the notes model).
    TSituacao Situacao(int pLinha) const;
    void DefinirSituacao(int pLinha, TSituacao pSituacao);
    // Every row without an outcome (a batch just loaded), or every row's outcome read from its line of the
    // return file just loaded into pNotas, by the rule that every reader of return files uses.
    void LimparSituacoes();
    void SituacoesDoRetorno(const TClientDataSet& pNotas);

    void SetSomentePendentes(bool pSomente);
    bool SomentePendentes() const { return fSomentePendentes; }

    // Counts every row of the notes model (whatever is shown) by its outcome.
    TResumoRetornos Resumo() const;

    // The next shown row after pLinha (or before it, going back) whose note was not accepted, going round the
    // end; -1 when no shown row is. pLinha -1 starts from the top (or from the bottom, going back).
    int ProximaComErro(int pLinha, bool pParaTras = false) const;

protected:
    bool filterAcceptsRow(int pLinhaOrigem, const QModelIndex& pPai) const override;

private:
    bool fSomentePendentes = false;
    std::vector<TSituacao> fSituacoes; // by row of the notes model; missing rows have no outcome
};
