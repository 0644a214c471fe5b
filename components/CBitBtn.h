#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPixmap>
#include <functional>

using TCMethod = std::function<void()>;

// Picture push button: a strip of two (normal, disabled) or three (normal, disabled, pressed) pictures side
// by side and a caption. It paints its whole rectangle. A caption such as "&f" may be kept only for its
// accelerator (SetAceleradorOculto): the accelerator letter is not drawn, and any text after it (the
// countdown of the message dialog) shows as a small badge on the picture.
class TCBitBtn : public QAbstractButton {
    Q_OBJECT
public:
    explicit TCBitBtn(QWidget* parent = nullptr);

    // A picture button placed on its parent: the picture strip (resource name and number of states), its
    // place and size, and a hand cursor.
    static TCBitBtn* Criar(QWidget* pai, const QString& recurso, int numGlyphs, const QRect& lugar);

    void setGlyph(const QString& recurso, int numGlyphs);
    int NumGlyphs() const { return static_cast<int>(fGlyphs.size()); }
    void SetAceleradorOculto(bool oculto);
    void SetDblClick(TCMethod pDblClick) { fDblClick = std::move(pDblClick); }

    // The caption part that is drawn (the caption without a hidden accelerator).
    QString textoVisivel() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;

private:
    QList<QPixmap> fGlyphs;
    bool fAceleradorOculto = false;
    TCMethod fDblClick;
};
