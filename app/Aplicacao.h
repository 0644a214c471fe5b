#pragma once

#include <QApplication>

// The application object: owns the main window and the data module, and is the event dispatcher where the
// silent abort is dropped and any other exception is shown in the standard error box.
class TAplicacao : public QApplication {
    Q_OBJECT
public:
    TAplicacao(int& argc, char** argv);
    bool notify(QObject* receptor, QEvent* evento) override;

    static int executar(int argc, char* argv[]);
};
