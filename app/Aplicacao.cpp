#include "app/Aplicacao.h"

#include "platform/Falha.h"

#include <QMessageBox>

TAplicacao::TAplicacao(int& argc, char** argv) : QApplication(argc, argv) {}

bool TAplicacao::notify(QObject* receptor, QEvent* evento) {
    try {
        return QApplication::notify(receptor, evento);
    } catch (const EAbortSilencioso&) {
        return false;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Tessera"), QString::fromUtf8(e.what()));
        return false;
    }
}

int TAplicacao::executar(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    return 0;
}
