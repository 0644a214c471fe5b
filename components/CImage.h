#pragma once

#include <QLabel>

// Picture control of the program's component set; a plain picture.
class TCImage : public QLabel {
    Q_OBJECT
public:
    explicit TCImage(QWidget* parent = nullptr) : QLabel(parent) {}
};
