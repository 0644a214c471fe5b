/*
 * Serves the notes dataset to the grid as a flat, read-only table. The dataset's signals drive it:
 * a reset rebuilds the column map and the row count, an inserted row only books a later
 * announcement, and a changed row is passed on at once. fLinhas is the number of rows the views
 * have been told of and may lag behind the dataset until sincronizar catches up. Cell values are
 * not copied: data reads them from the dataset on each request.
 */
#include "app/NotasModel.h"

#include "batch/CamposNota.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"

#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>

TNotasModel::TNotasModel(TClientDataSet* pCDS, QObject* pai) : QAbstractTableModel(pai), fCDS(pCDS) {
    connect(fCDS, &TClientDataSet::tabelaReiniciada, this, &TNotasModel::reiniciar);
    connect(fCDS, &TClientDataSet::linhaInserida, this, &TNotasModel::agendar);
    connect(fCDS, &TClientDataSet::linhaAlterada, this, [this](int linha) {
        // A row not yet announced is skipped: the views do not know it, and they will read its
        // current values once it is inserted.
        if (linha < fLinhas) emit dataChanged(index(linha, 0), index(linha, columnCount() - 1));
    });
    reiniciar();
}

void TNotasModel::reiniciar() {
    beginResetModel();
    fColunas.clear();
    for (const auto& c : kCamposNota) {
        const TField* campo = fCDS->FindField(QString::fromLatin1(c.nome));
        // A field the table lacks keeps its place as -1, so grid columns still match kCamposNota
        // and that column just shows empty cells.
        fColunas.push_back(campo ? campo->Index() : -1);
    }
    const TField* retorno = fCDS->FindField(QStringLiteral("pst_retorno"));
    fColunaRetorno = retorno ? retorno->Index() : -1;
    fLinhas = fCDS->Active() ? fCDS->RecordCount() : 0;
    endResetModel();
    fDesdeAnuncio.start();
}

void TNotasModel::agendar() {
    if (fAgendado) return;
    fAgendado = true;
    // With 100 ms gone since the last announcement the timer waits 150 ms; with 400 ms gone the
    // result is -150, raised to 0, and it fires on the next pass of the event loop.
    const qint64 falta = kIntervaloCrescimentoMs - fDesdeAnuncio.elapsed();
    QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, falta)), this, &TNotasModel::sincronizar);
}

void TNotasModel::sincronizar() {
    // Cleared before the early return, or agendar would never book another announcement.
    fAgendado = false;
    fDesdeAnuncio.start();
    const int total = fCDS->Active() ? fCDS->RecordCount() : 0;
    if (total <= fLinhas) return;
    // The range includes its last row: going from 10 to 15 rows announces 10 to 14. The count must
    // change between the begin and end calls.
    beginInsertRows({}, fLinhas, total - 1);
    fLinhas = total;
    endInsertRows();
}

int TNotasModel::rowCount(const QModelIndex& pai) const {
    return pai.isValid() ? 0 : fLinhas;
}

int TNotasModel::columnCount(const QModelIndex& pai) const {
    return pai.isValid() ? 0 : static_cast<int>(kQuantidadeCampos);
}

int TNotasModel::colunaDoCDS(int coluna) const {
    return coluna >= 0 && coluna < static_cast<int>(fColunas.size()) ? fColunas[coluna] : -1;
}

QVariant TNotasModel::data(const QModelIndex& indice, int papel) const {
    if (!indice.isValid() || indice.row() >= fLinhas || !fCDS->Active()) return {};
    const int linha = indice.row();
    // Answered before the column lookup, so a cell whose own field is missing still gets its row's
    // colour.
    if (papel == PapelRetorno) {
        if (fColunaRetorno < 0 || fCDS->NuloEm(linha, fColunaRetorno)) return QString();
        return Codificacao::decodificar(fCDS->BytesEm(linha, fColunaRetorno));
    }
    const int coluna = colunaDoCDS(indice.column());
    if (coluna < 0) return {};
    const TFieldType tipo = fCDS->Fields(coluna).DataType();
    if (papel == Qt::TextAlignmentRole) {
        if (tipo == TFieldType::ftInteger || tipo == TFieldType::ftFloat)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (papel != Qt::DisplayRole && papel != Qt::ToolTipRole) return {};
    if (fCDS->NuloEm(linha, coluna)) return {};
    return TextoCelula(*fCDS, linha, coluna);
}

QVariant TNotasModel::headerData(int secao, Qt::Orientation orientacao, int papel) const {
    if (orientacao == Qt::Vertical && papel == Qt::DisplayRole) return {}; // a row indicator, not row numbers
    if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole)
        return QAbstractTableModel::headerData(secao, orientacao, papel);
    if (secao < 0 || secao >= columnCount()) return {};
    return QString::fromUtf8(kCamposNota[static_cast<size_t>(secao)].titulo);
}

// Call it after the grid has its model: the header has no sections to size or hide before that.
void TNotasModel::configurarGrade(QTableView* pGrade) {
    QHeaderView* cabecalho = pGrade->horizontalHeader();
    for (int i = 0; i < static_cast<int>(kQuantidadeCampos); ++i) {
        const int largura = kCamposNota[static_cast<size_t>(i)].largura;
        pGrade->setColumnHidden(i, largura == kOculta);
        // The design's width, or more where the title would be cut ("Nº Nota Substituta").
        if (largura > 0)
            cabecalho->resizeSection(i, std::max(largura, cabecalho->sectionSizeHint(i)));
        else if (largura == kLarguraPadrao)
            cabecalho->resizeSection(i, std::max(64, cabecalho->sectionSizeHint(i)));
    }
    pGrade->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}
