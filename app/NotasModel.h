#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <vector>

class QTableView;
class TClientDataSet;

// The notes table as the grid sees it: one column per column of the table, in its order, with the grid
// titles; values formatted for display (amounts "0,00" with the decimal comma, dates dd/MM/yyyy, date-times
// dd/MM/yyyy hh:mm:ss, null cells empty). Rows appended to the table are announced to the view in batches,
// at most every kIntervaloCrescimentoMs (counted from the last announcement or from the table's reset): every
// announcement repaints the grid, which costs as much as reading hundreds of lines, so a load that processes
// events every few milliseconds repaints a few times a second at most, and a short load only once, when it
// ends (sincronizar). An edited row is repainted.
class TNotasModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The row's pst_retorno text (any column): what the row's colour depends on.
    static constexpr int PapelRetorno = Qt::UserRole + 1;
    static constexpr int kIntervaloCrescimentoMs = 250;

    explicit TNotasModel(TClientDataSet* pCDS, QObject* pai = nullptr);

    int rowCount(const QModelIndex& pai = {}) const override;
    int columnCount(const QModelIndex& pai = {}) const override;
    QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
    QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;

    // Announces at once the rows appended since the last announcement.
    void sincronizar();

    // Applies the grid's column widths, hides the columns that are not shown (plinha) and sets the row
    // height.
    static void configurarGrade(QTableView* pGrade);

private:
    void reiniciar();
    void agendar();
    int colunaDoCDS(int coluna) const;

    TClientDataSet* fCDS;
    std::vector<int> fColunas; // column of the table for each grid column, -1 when missing
    int fColunaRetorno = -1;
    int fLinhas = 0;
    bool fAgendado = false;
    QElapsedTimer fDesdeAnuncio; // since the last announcement of appended rows, or the table's reset
};
