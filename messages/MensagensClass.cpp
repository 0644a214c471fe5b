/*
 * Turns the system's messages into dialogs, platform boxes and, where asked, an exception that
 * aborts the operation. Alerts, errors and information meet in MostraMensagem, while Confirma runs
 * a dialog of its own because it returns an answer. Both point MensagemForm at the new dialog
 * while it is open and put the previous one back afterwards, so dialogs can nest. Both also
 * register the message with Roteiro before running the dialog through it, which lets a script
 * answer in place of a user.
 */
#include "messages/MensagensClass.h"

#include "messages/Roteiro.h"
#include "platform/Falha.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace {

QString nomeModo(TTipoErro modo) {
    switch (modo) {
    case teInformacao:
    case teInfoDetalOpen:
        return QStringLiteral("informacao");
    case teAlerta:
        return QStringLiteral("alerta");
    case teErro:
        return QStringLiteral("erro");
    case teConfirma:
        return QStringLiteral("confirma");
    }
    return {};
}

QWidget* janelaPrincipal() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TesseraForm") && w->isVisible()) return w;
    return nullptr;
}

// Needs the dialog's final size, so it is called after wp_SetErro. On a 1920 x 1080 area at the
// origin, the centre (959, 539) less (252, 118) for a 506 x 238 dialog gives the corner (707,
// 421). With neither window nor screen the position is left alone.
void centralizar(QWidget* dialogo, QWidget* sobre) {
    QRect area;
    if (sobre)
        area = sobre->frameGeometry();
    else if (QScreen* tela = QGuiApplication::primaryScreen())
        area = tela->availableGeometry();
    if (area.isValid()) dialogo->move(area.center() - dialogo->rect().center());
}

} // namespace

void Mensagem::MostraMensagem(const QString& asErro, const QString& asDetalheErro, TTipoErro ateErro,
                              TTimerButton pButton, int pTime) {
    // An open dialog's event loop keeps running code that may report the same thing again. A
    // repeat of the text on screen is dropped, whatever its mode or details.
    if (MensagemForm && MensagemForm->TipoLabel->property("caption").toString() == asErro) return;
    auto dialogo = std::make_unique<TMensagemForm>(nullptr);
    TMensagemForm* anterior = MensagemForm;
    MensagemForm = dialogo.get();
    dialogo->wp_SetErro(asErro, asDetalheErro, ateErro);
    dialogo->SetTimerButton(pButton, pTime);
    centralizar(dialogo.get(), janelaPrincipal());
    Roteiro::registrar({nomeModo(ateErro), asErro, asDetalheErro});
    dialogo->raise();
    Roteiro::exec(dialogo.get());
    dialogo.reset();
    MensagemForm = anterior;
}

void Mensagem::Alerta(const QString& texto, const QString& asMsgDet) {
    MostraMensagem(texto, asMsgDet, teAlerta, ttbNone, 5);
}

void Mensagem::Erro(const QString& texto, const QString& asMsgDet, bool pAbort) {
    MostraMensagem(texto, asMsgDet, teErro, ttbNone, 5);
    // Thrown once the message has been closed, and also when MostraMensagem dropped it as a
    // repeat.
    if (pAbort) throw EAbortSilencioso();
}

void Mensagem::Informa(const QString& texto, const QString& asMsgDet, TTimerButton pTimer, int pSegundos) {
    MostraMensagem(texto, asMsgDet, teInformacao, pTimer, pSegundos);
}

void Mensagem::InformaDetalhe(const QString& texto, const QString& asMsgDet, TTimerButton pTimer,
                              int pSegundos) {
    MostraMensagem(texto, asMsgDet, teInfoDetalOpen, pTimer, pSegundos);
}

bool Mensagem::Confirma(const QString& texto, TTimerButton pButton, int pSegundos,
                        TButtonDefault pButtonDefault, const QString& pTextDetalhe) {
    // Repeated texts are not dropped here, since the caller waits for an answer.
    auto dialogo = std::make_unique<TMensagemForm>(nullptr);
    TMensagemForm* anterior = MensagemForm;
    MensagemForm = dialogo.get();
    dialogo->wp_SetErro(texto, pTextDetalhe, teConfirma);
    dialogo->DefinirBotaoPadrao(pButtonDefault);
    dialogo->SetTimerButton(pButton, pSegundos);
    centralizar(dialogo.get(), nullptr);
    Roteiro::registrar({nomeModo(teConfirma), texto, pTextDetalhe});
    Roteiro::exec(dialogo.get());
    // Read while the dialog still exists. It is false unless Sim was pressed, so closing the
    // dialog in another way counts as Não.
    const bool resposta = dialogo->IsConfirma();
    dialogo.reset();
    MensagemForm = anterior;
    return resposta;
}

bool Mensagem::ConfirmaNao(const QString& pTexto, TTimerButton pButton, int pSegundos,
                           TButtonDefault pButtonDefault) {
    return Confirma(pTexto, pButton, pSegundos, pButtonDefault, QString());
}

void Mensagem::InformaAborta(bool pCondicao, const QString& pTexto, QWidget* pFoco, bool pHabilitaFoco) {
    if (!pCondicao) return;
    if (!pTexto.isEmpty()) Alerta(pTexto, QString());
    // The alert has been closed by now, so it cannot take the focus back. Enabling comes first
    // because a disabled widget is passed over by the next test.
    if (pFoco && pHabilitaFoco) pFoco->setEnabled(true);
    if (pFoco && pFoco->isVisible() && pFoco->isEnabled()) pFoco->setFocus();
    throw EAbortSilencioso();
}

void Mensagem::Caixa(const QString& texto) {
    Roteiro::caixaInformacao(texto);
}

void Mensagem::MostrarFalha(const TFalha& falha) {
    switch (falha.tipo) {
    case TFalha::Tipo::Informacao:
        Informa(falha.texto, falha.detalhe);
        break;
    case TFalha::Tipo::Alerta:
        Alerta(falha.texto, falha.detalhe);
        break;
    case TFalha::Tipo::Erro:
        Erro(falha.texto, falha.detalhe, false);
        break;
    case TFalha::Tipo::ErroPadrao:
        Roteiro::caixaErroPadrao(falha.texto);
        break;
    }
}
