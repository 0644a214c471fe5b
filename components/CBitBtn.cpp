/*
 * Draws a push button from a strip of pictures, with the caption in the centre when there is no
 * strip and in a small badge when there is one. The strip comes already cut from Imagens::faixa,
 * and the paint code picks a piece by index from the enabled and pressed state. What is drawn as
 * text is worked out afresh at each paint from the caption and the hidden accelerator flag, so the
 * setters only need to ask for a repaint.
 */
#include "components/CBitBtn.h"

#include "components/Imagens.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>

TCBitBtn::TCBitBtn(QWidget* parent) : QAbstractButton(parent) {
    // Pictures may have transparent parts, so the widget is not declared opaque and what lies
    // behind it shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    update();
}

TCBitBtn* TCBitBtn::Criar(QWidget* pai, const QString& recurso, int numGlyphs, const QRect& lugar) {
    auto* b = new TCBitBtn(pai);
    b->setGlyph(recurso, numGlyphs);
    b->setGeometry(lugar);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void TCBitBtn::setGlyph(const QString& recurso, int numGlyphs) {
    fGlyphs = Imagens::faixa(recurso, numGlyphs);
    // The size hint is the first picture's size, so layouts have to be told when the strip
    // changes.
    updateGeometry();
    update();
}

void TCBitBtn::SetAceleradorOculto(bool oculto) {
    fAceleradorOculto = oculto;
    update();
}

QString TCBitBtn::textoVisivel() const {
    QString t = text();
    if (fAceleradorOculto) {
        // Removes the ampersand together with its letter: "&f 10" becomes " 10", and the final
        // trim leaves "10" for the badge.
        static const QRegularExpression acelerador(QStringLiteral("&[^&]"));
        t.remove(acelerador);
    } else {
        // A doubled ampersand is a literal one, so it is parked as character 1 while the single
        // marks are removed, then restored: "A&&B &C" gives "A&B C".
        t.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
            .remove(QLatin1Char('&'))
            .replace(QChar(1), QLatin1Char('&'));
    }
    return t.trimmed();
}

QSize TCBitBtn::sizeHint() const {
    if (!fGlyphs.isEmpty()) return fGlyphs.first().deviceIndependentSize().toSize();
    return {75, 25};
}

void TCBitBtn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    int estado = 0;
    if (!isEnabled())
        estado = 1;
    else if (isDown() && fGlyphs.size() > 2)
        estado = 2;
    if (estado < fGlyphs.size()) {
        const QPixmap& g = fGlyphs[estado];
        const QSize tam = g.deviceIndependentSize().toSize();
        const QPoint origem((width() - tam.width()) / 2, (height() - tam.height()) / 2);
        // Without a pressed picture, the press is shown by moving the normal one a pixel right and
        // down.
        p.drawPixmap(origem + (isDown() && fGlyphs.size() < 3 ? QPoint(1, 1) : QPoint()), g);
    }
    const QString visivel = textoVisivel();
    if (!visivel.isEmpty()) {
        if (fGlyphs.isEmpty()) {
            p.drawText(rect(), Qt::AlignCenter, visivel);
        } else {
            // Badge in the top right corner (the countdown of the message dialog).
            QFont f = font();
            f.setBold(true);
            f.setPixelSize(10);
            p.setFont(f);
            // The minimum equals the badge's height, so with a corner radius of 8 a short text
            // sits in a circle; a text 20 pixels wide gives a badge of 26.
            const int lado = qMax(16, QFontMetrics(f).horizontalAdvance(visivel) + 6);
            const QRect badge(width() - lado - 1, 1, lado, 16);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xD9, 0x53, 0x4F));
            p.drawRoundedRect(badge, 8, 8);
            p.setPen(Qt::white);
            p.drawText(badge, Qt::AlignCenter, visivel);
        }
    }
    if (hasFocus()) {
        QPen pen(QColor(0x28, 0x4B, 0x86));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // drawRect paints one pixel beyond the width and height it is given, so taking 2 off the
        // far sides leaves an even one-pixel margin.
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void TCBitBtn::mouseDoubleClickEvent(QMouseEvent* evento) {
    QAbstractButton::mouseDoubleClickEvent(evento);
    if (fDblClick) fDblClick();
}

// Enter presses the focused button, as Space does.
void TCBitBtn::keyPressEvent(QKeyEvent* evento) {
    if ((evento->key() == Qt::Key_Return || evento->key() == Qt::Key_Enter) &&
        evento->modifiers() == Qt::NoModifier) {
        click();
        evento->accept();
        return;
    }
    QAbstractButton::keyPressEvent(evento);
}
