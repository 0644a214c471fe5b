#pragma once

#include "report/RelatorioPdf.h"

#include <QColor>
#include <QStyledItemDelegate>

// Cell painting of the notes grid: every cell of a row takes the colour of the note's outcome, read from the
// first three characters of its answer text (letter case counts): "OK!" processed (green), "ERR" failed
// (yellow), anything else white; a row whose outcome the send or a return file told is green exactly when
// its note was accepted (CorDaNota). Text is black, and a selected row keeps its colour inside a frame.
class TNotasDesenho : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TNotasDesenho(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    static QColor CorDoRetorno(const QString& retorno);

    // The colours of the PDF report too.
    static inline const QColor& Processada = CoresNota::Processada;
    static inline const QColor& Falhou = CoresNota::Falhou;
    static inline const QColor& Nenhum = CoresNota::Nenhuma;
    static inline const QColor Cursor = QColor(0x28, 0x4B, 0x86); // the frame of the selected row

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    // The view's palette with black text, made again only when the view passes another palette.
    const QPalette& paletaTextoPreto(const QPalette& pDaGrade) const;

    mutable QPalette fPaleta;
    mutable qint64 fChavePaleta = -1;
};
