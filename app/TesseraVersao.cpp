#include "app/TesseraVersao.h"

#include "app/Tessera.h"

#include "messages/MensagensClass.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcutEvent>

#include <functional>
#include <memory>

// Version check and self-update. The rules live in TAtualizacao; the window lends it its processing note and
// the VersaoNfse and IdVersoes that it keeps, and turns what each step answers into its dialogs.

namespace {

using TPasso = TAtualizacao::TPasso;

TAtualizacao atualizacao(TTesseraForm& janela) {
    // Each step reads the settings as they are when it starts.
    janela.fDM = std::make_unique<TDM>(Configuracao::carregar());
    TAtualizacao::TGanchos ganchos;
    ganchos.Processando = [&janela](const QString& texto) { janela.SetProcessando(true, texto); };
    ganchos.Progresso = [&janela](const QString& texto) {
        janela.SetProcessando(true, texto + QLatin1Char('\r') + TAtualizacao::AvisoInstalacao);
    };
    // The installer reopens the window at the new version; whether it started is not examined.
    ganchos.Iniciar = [](const QString& caminho) {
        TAtualizacao::IniciarDaJanela(caminho);
        return true;
    };
    return TAtualizacao(*janela.fDM, janela.VersaoNfse, janela.IdVersoes, PastaPrograma::caminho(),
                        std::move(ganchos));
}

// Runs a step with the processing note, hidden again once the step is over. A step that failed shows its
// fault first: an alert over the note with the step's text, any other fault once the note is hidden (the
// reason behind it is for the command-line tool; the window shows the text alone). A started installer
// closes the window.
TPasso passo(TTesseraForm& janela, const std::function<TPasso(TAtualizacao&)>& f) {
    struct TEsconder {
        TTesseraForm& janela;
        ~TEsconder() { janela.SetProcessando(false, QString()); }
    } esconder{janela};
    TAtualizacao a = atualizacao(janela);
    const TPasso p = f(a);
    if (p.falha) {
        janela.SetProcessando(!p.painel.isEmpty(), p.painel);
        Mensagem::MostrarFalha(TFalha{p.falha->tipo, p.falha->texto, p.detalheNaJanela ? p.falha->detalhe : QString()});
    } else if (p.desfecho == TAtualizacao::TDesfecho::Iniciada) {
        janela.close();
    }
    return p;
}

TPasso validar(TTesseraForm& janela, int codigoMunicipio) {
    return passo(
        janela, [&](TAtualizacao& a) { return a.ValidarVersao(codigoMunicipio, janela.GetVersaoSistema()); });
}

// While the installer arrives, the processing note carries a "Cancelar" button, the one thing the user can act
// on: the rest of the window takes no click or key (Esc cancels too), and a request to close it stops the
// download and closes it afterwards. The window repaints and moves as always meanwhile. A stop leaves nothing
// beside the program: the installer is written only once it has arrived whole and verified.
class TDownloadCancelavel : public QObject {
public:
    explicit TDownloadCancelavel(TTesseraForm& janela)
        : fJanela(janela), fPainel(janela.findChild<QLabel*>(QStringLiteral("pnProcessando"))) {
        fBotao = new QPushButton(QStringLiteral("Cancelar"), fPainel);
        fBotao->setObjectName(QStringLiteral("btnCancelarDownload"));
        fBotao->setCursor(Qt::PointingHandCursor);
        fBotao->setFocusPolicy(Qt::NoFocus);
        QObject::connect(fBotao, &QPushButton::clicked, this, [this] { cancelar(); });
        posicionar();
        fBotao->show();
        fPainel->installEventFilter(this);
        qApp->installEventFilter(this);
    }
    ~TDownloadCancelavel() override {
        qApp->removeEventFilter(this);
        fPainel->removeEventFilter(this);
        delete fBotao;
    }
    TDownloadCancelavel(const TDownloadCancelavel&) = delete;
    TDownloadCancelavel& operator=(const TDownloadCancelavel&) = delete;

    // The user asked to close the window during the download.
    bool fecharDepois = false;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        switch (evento->type()) {
        case QEvent::Resize:
            if (objeto == fPainel) posicionar();
            return false;
        case QEvent::Close:
            if (objeto != &fJanela) return false;
            fecharDepois = true;
            cancelar();
            evento->ignore();
            return true;
        case QEvent::Shortcut:
            // The window's shortcuts (Esc closes it) wait; Esc stops the download.
            if (static_cast<QShortcutEvent*>(evento)->key() == QKeySequence(Qt::Key_Escape)) cancelar();
            return true;
        case QEvent::KeyPress:
            if (!objeto->isWidgetType()) return false;
            if (static_cast<QKeyEvent*>(evento)->key() == Qt::Key_Escape) cancelar();
            return true;
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            // Input reaches a widget through its window, which passes it on: only what is meant for a widget
            // other than the button is held back.
            return objeto->isWidgetType() && objeto != fBotao;
        default:
            return false;
        }
    }

private:
    void cancelar() {
        if (fJanela.fDM) fJanela.fDM->RestRequest()->Cancelar();
    }
    void posicionar() {
        const QSize tamanho(88, 26);
        fBotao->setGeometry(fPainel->width() - tamanho.width() - 10, (fPainel->height() - tamanho.height()) / 2,
                            tamanho.width(), tamanho.height());
    }

    TTesseraForm& fJanela;
    QLabel* fPainel;
    QPushButton* fBotao;
};

TPasso baixar(TTesseraForm& janela) {
    bool fechar = false;
    const TPasso p = passo(janela, [&](TAtualizacao& a) {
        TDownloadCancelavel cancelavel(janela);
        TPasso download = a.BaixarInstalador();
        fechar = cancelavel.fecharDepois;
        return download;
    });
    if (fechar && p.desfecho == TAtualizacao::TDesfecho::Cancelada) janela.close();
    return p;
}

} // namespace

bool TTesseraForm::ValidarVersao(int codigoMunicipio) {
    const TPasso p = validar(*this, codigoMunicipio);
    if (p.falha) throw EAbortSilencioso();
    return p.desfecho == TAtualizacao::TDesfecho::Atual;
}

void TTesseraForm::BaixarInstalador() {
    if (baixar(*this).falha) throw EAbortSilencioso();
}

void TTesseraForm::ExecutarInstalador(const QString& instalador) {
    if (passo(*this, [&](TAtualizacao& a) { return a.ExecutarInstalador(instalador); }).falha)
        throw EAbortSilencioso();
}

bool VersaoAtualParaEnvio(TTesseraForm& janela) {
    const TPasso versao = validar(janela, janela.fMunicipio);
    if (versao.falha) return false;
    if (versao.desfecho == TAtualizacao::TDesfecho::Atual) return true;
    const QString pergunta =
        QStringLiteral("Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!") +
        QLatin1Char('\r') + QStringLiteral("Deseja efetuar o download e instalar a versão atualizada?");
    if (Mensagem::Confirma(pergunta, ttbNone, 5, tbdSim, QString())) baixar(janela);
    return false;
}
