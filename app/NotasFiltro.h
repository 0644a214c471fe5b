#pragma once

#include <QSortFilterProxyModel>

class TNotasModel;

// How the rows of the grid stand after a send or after loading a return file.
struct TResumoRetornos {
    int aceitas = 0;     // "OK!": the server processed the note
    int recusadas = 0;   // the server answered with anything else
    int semResposta = 0; // no answer of the server: the send's own texts, or nothing at all
    int pendentes() const { return recusadas + semResposta; }
};

// The notes grid between its view and the notes model: all rows, or only the rows that need attention (those
// whose answer does not begin with "OK!"). The rows keep the table's order; nothing is sorted.
class TNotasFiltro : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class TSituacao { Aceita, Recusada, SemResposta };

    explicit TNotasFiltro(TNotasModel* pNotas, QObject* pai = nullptr);

    // The outcome that an answer text tells.
    static TSituacao SituacaoDoRetorno(const QString& pRetorno);

    void SetSomentePendentes(bool pSomente);
    bool SomentePendentes() const { return fSomentePendentes; }

    // Counts every row of the notes model (whatever is shown) by its outcome.
    TResumoRetornos Resumo() const;

    // The next shown row after pLinha (or before it, going back) that is painted as failed, going round the
    // end; -1 when no shown row is. pLinha -1 starts from the top (or from the bottom, going back).
    int ProximaComErro(int pLinha, bool pParaTras = false) const;

protected:
    bool filterAcceptsRow(int pLinhaOrigem, const QModelIndex& pPai) const override;

private:
    QString retornoDaOrigem(int pLinhaOrigem) const;

    bool fSomentePendentes = false;
};
