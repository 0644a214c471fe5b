#pragma once

#include "batch/FalhasLote.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;

// The faults shown by the list: line, positions, field title and message, sortable by any of them.
class TFalhasModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Coluna { cLinha, cPosicoes, cCampo, cMensagem, cColunas };

    explicit TFalhasModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void acrescentar(const TFalhasLote::TFalha& pFalha);
    const TFalhasLote::TFalha& falha(int pLinha) const { return fFalhas[static_cast<size_t>(pLinha)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // The cell's text, as shown and as copied.
    QString texto(int pLinha, int pColuna) const;

private:
    std::vector<TFalhasLote::TFalha> fFalhas;
};

// Lists every fault of a batch file, offered by the main window after a load that stopped at its first fault.
// The file is read again from the start when the dialog opens, without touching the notes table; the window
// keeps processing its events meanwhile, the list fills as the faults are found and Fechar stops the reading.
// At most LimiteLista faults are listed; the rest are counted. The list can be copied and saved as text.
class TListaFalhasForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int LimiteLista = 5000;

    TListaFalhasForm(const QString& pPathFile, bool pRetorno, QWidget* parent = nullptr);

    // True once the file was read to its end (or the reading stopped).
    bool Concluida() const { return fConcluida; }
    // The list as text, in its present order: a title line, then one line per fault with its columns
    // separated by tabs (as a spreadsheet takes them), and the count of what was not listed.
    QString Texto() const;

    void btnCopiarClick();
    void btnSalvarClick();

    QLabel* lblResumo;
    QTableView* griFalhas;
    TFalhasModel* DSFalhas;
    QPushButton* btnCopiar;
    QPushButton* btnSalvar;
    QPushButton* btnFechar;

signals:
    void concluida();

protected:
    void showEvent(QShowEvent* evento) override;
    void reject() override;

private:
    void Percorrer();
    QString Resumo() const;

    QString fPathFile;
    bool fRetorno;
    bool fIniciada = false;
    bool fConcluida = false;
    bool fInterromper = false;
    bool fInterrompida = false;
    int fLinhasLidas = 0;
    qint64 fNaoListadas = 0;
    TFalhasLote::TResultado fResultado;
    QString fErroLeitura;
};
