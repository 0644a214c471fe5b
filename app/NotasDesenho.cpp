#include "app/NotasDesenho.h"

#include "app/NotasModel.h"

#include <QPainter>

QColor TNotasDesenho::CorDoRetorno(const QString& retorno) {
    const QString prefixo = retorno.left(3);
    if (prefixo == QLatin1String("OK!")) return Processada;
    if (prefixo == QLatin1String("ERR")) return Falhou;
    return Nenhum;
}

void TNotasDesenho::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    const QString retorno = index.data(TNotasModel::PapelRetorno).toString();
    const QColor cor = CorDoRetorno(retorno);
    painter->fillRect(option.rect, cor);
    QStyleOptionViewItem opcao(option);
    initStyleOption(&opcao, index);
    opcao.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    opcao.backgroundBrush = cor;
    opcao.palette.setColor(QPalette::Text, Qt::black);
    opcao.palette.setColor(QPalette::HighlightedText, Qt::black);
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
