#include "app/NotasDesenho.h"

#include "app/NotasFiltro.h"
#include "app/NotasModel.h"

#include <QPainter>

QColor TNotasDesenho::CorDoRetorno(const QString& retorno) {
    return CoresNota::Cor(::CorDoRetorno(retorno));
}

void TNotasDesenho::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QString retorno = index.data(TNotasModel::PapelRetorno).toString();
    // A row whose outcome is known is green exactly when its note was accepted, as the counts and the reports
    // say (CorDaNota); a row without one is painted by its text.
    const auto* filtro = qobject_cast<const TNotasFiltro*>(index.model());
    const TNotasFiltro::TSituacao situacao =
        filtro ? filtro->Situacao(filtro->mapToSource(index).row()) : TNotasFiltro::TSituacao::SemResposta;
    const QColor cor = situacao == TNotasFiltro::TSituacao::SemResposta
                           ? CorDoRetorno(retorno)
                           : CoresNota::Cor(CorDaNota(situacao == TNotasFiltro::TSituacao::Aceita, retorno));
    painter->fillRect(option.rect, cor);
    // The base class reads the cell's text, font and alignment from the model (initStyleOption) onto these.
    QStyleOptionViewItem opcao(option);
    opcao.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    opcao.backgroundBrush = cor;
    opcao.palette = paletaTextoPreto(option.palette);
    QStyledItemDelegate::paint(painter, opcao, index);
    if (option.state & QStyle::State_Selected) {
        // The selected row keeps its colour; a frame of two pixels in the titles' blue, with a bar at the start
        // of the row, shows where the cursor is on green, yellow and white rows alike.
        const QRect r = option.rect;
        painter->fillRect(QRect(r.left(), r.top(), r.width(), 2), Cursor);
        painter->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), Cursor);
        if (index.column() == 0) painter->fillRect(QRect(r.left(), r.top(), 4, r.height()), Cursor);
    }
}

const QPalette& TNotasDesenho::paletaTextoPreto(const QPalette& pDaGrade) const {
    if (pDaGrade.cacheKey() != fChavePaleta) {
        fChavePaleta = pDaGrade.cacheKey();
        fPaleta = pDaGrade;
        fPaleta.setColor(QPalette::Text, Qt::black);
        fPaleta.setColor(QPalette::HighlightedText, Qt::black);
    }
    return fPaleta;
}
