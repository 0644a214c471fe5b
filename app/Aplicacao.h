#pragma once

#include <QApplication>
#include <functional>

// The application object: owns the main window and the data module, and is the event dispatcher where the
// silent abort is dropped, a fault of the core is shown as its message dialog, and any other exception is
// shown in the standard error box; the program goes on in every case.
class TAplicacao : public QApplication {
    Q_OBJECT
public:
    TAplicacao(int& argc, char** argv);
    bool notify(QObject* receptor, QEvent* evento) override;

    // Runs one user action and handles whatever it raises as the dispatcher does. Every event handler of the
    // windows runs through it, so no exception crosses the toolkit's own frames.
    static void protegido(const std::function<void()>& acao);

    // Handles the exception being handled (call from a catch block).
    static void tratarExcecao();

    // Applies the program's look (font, palette) to the application, and its language to Qt's own dialogs
    // (carregarTraducoes).
    static void aplicarAparencia();

    // Loads Qt's Brazilian Portuguese translations (Debian's qt6-translations-l10n), so that the file picker,
    // the standard error box and the buttons of stock dialogs speak Portuguese. False when they are not
    // installed (those dialogs then stay in English).
    static bool carregarTraducoes();

    static int executar(int argc, char* argv[]);
    // What executar does once the application object exists: holds the program folder's lock and opens the main
    // window until it closes; without the lock, shows why and answers PastaPrograma::kSaidaSemTrava.
    static int iniciar();
};
