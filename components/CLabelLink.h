#pragma once

#include <QLabel>
#include <QMouseEvent>

// A label that reports clicks (a disabled label ignores them).
class TCLabelLink : public QLabel {
    Q_OBJECT
public:
    explicit TCLabelLink(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* evento) override {
        QLabel::mouseReleaseEvent(evento);
        if (isEnabled() && evento->button() == Qt::LeftButton &&
            rect().contains(evento->position().toPoint()))
            emit clicked();
    }
};
