#pragma once

#include "messages/Mensagens.h"

#include <QString>

class QWidget;
struct TFalha;

// Every message of the system goes through these class operations; Mensagem is never instantiated.
class Mensagem {
public:
    Mensagem() = delete;

    static void Alerta(const QString& texto, const QString& asMsgDet = {});
    static void Erro(const QString& texto, const QString& asMsgDet = {}, bool pAbort = true);
    static void Informa(const QString& texto, const QString& asMsgDet = {}, TTimerButton pTimer = ttbNone,
                        int pSegundos = 5);
    static void InformaDetalhe(const QString& texto, const QString& asMsgDet = {},
                               TTimerButton pTimer = ttbNone, int pSegundos = 5);
    static bool Confirma(const QString& texto, TTimerButton pButton = ttbNone, int pSegundos = 5,
                         TButtonDefault pButtonDefault = tbdSim, const QString& pTextDetalhe = {});
    static bool ConfirmaNao(const QString& pTexto, TTimerButton pButton = ttbNone, int pSegundos = 5,
                            TButtonDefault pButtonDefault = tbdNao);
    // When pCondicao holds: shows pTexto as an alert (when not empty), prepares pFoco and raises the silent
    // abort.
    static void InformaAborta(bool pCondicao, const QString& pTexto, QWidget* pFoco = nullptr,
                              bool pHabilitaFoco = false);

    // The platform's plain information box (no dialog of the system's own): the warnings the core hands back
    // (a settings value replaced, a line of a return file left out, a code outside the directory).
    static void Caixa(const QString& texto);

    // Shows a fault of the core with the dialog of its kind, its detail in the dialog's details (no abort).
    static void MostrarFalha(const TFalha& falha);

private:
    static void MostraMensagem(const QString& asErro, const QString& asDetalheErro, TTipoErro ateErro,
                               TTimerButton pButton, int pTime);
};
