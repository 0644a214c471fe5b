#include "app/Aplicacao.h"

#include "app/Tessera.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

TAplicacao::TAplicacao(int& argc, char** argv) : QApplication(argc, argv) {}

void TAplicacao::tratarExcecao() {
    try {
        throw;
    } catch (const EAbortSilencioso&) {
        // the action ended by a check that already spoke
    } catch (const EFalha& falha) {
        try {
            Mensagem::MostrarFalha(falha.falha());
        } catch (const EAbortSilencioso&) {
        }
    } catch (const std::exception& e) {
        Roteiro::caixaErroPadrao(QString::fromUtf8(e.what()));
    } catch (...) {
        Roteiro::caixaErroPadrao(QStringLiteral("Erro inesperado."));
    }
}

void TAplicacao::protegido(const std::function<void()>& acao) {
    try {
        acao();
    } catch (...) {
        tratarExcecao();
    }
}

bool TAplicacao::notify(QObject* receptor, QEvent* evento) {
    try {
        return QApplication::notify(receptor, evento);
    } catch (...) {
        tratarExcecao();
        return false;
    }
}

void TAplicacao::aplicarAparencia() {
    // The windows are laid out for a narrow sans-serif face; where Tahoma is missing, Liberation Sans
    // (Arial's metrics) keeps every caption within its place, and DejaVu Sans is the last resort.
    QFont::insertSubstitutions(
        QStringLiteral("Tahoma"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPixelSize(11);
    QApplication::setFont(fonte);
    // Dates, sizes and file types in Qt's own dialogs as a Brazilian user reads them, whatever LANG says.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    carregarTraducoes();
}

bool TAplicacao::carregarTraducoes() {
    // The program speaks Brazilian Portuguese whatever the system's language: so do Qt's own texts.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    const QString nome = QStringLiteral("qtbase_pt_BR");
    if (app->findChild<QTranslator*>(nome, Qt::FindDirectChildrenOnly)) return true;
    auto* traducao = new QTranslator(app);
    traducao->setObjectName(nome);
    if (!traducao->load(nome, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete traducao;
        return false;
    }
    QCoreApplication::installTranslator(traducao);
    return true;
}

int TAplicacao::executar(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    TAplicacao::setApplicationName(QStringLiteral("Tessera"));
    return iniciar();
}

int TAplicacao::iniciar() {
    const std::optional<TFalha> semTrava = PastaPrograma::segurarTrava();
    aplicarAparencia();
    if (semTrava) {
        // The window never opens without the folder's lock: the message, then the end.
        try {
            Mensagem::MostrarFalha(*semTrava);
        } catch (const EAbortSilencioso&) {
        }
        return PastaPrograma::kSaidaSemTrava;
    }
    TTesseraForm janela;
    janela.show();
    return TAplicacao::exec();
}
