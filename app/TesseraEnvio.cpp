#include "app/Tessera.h"
#include "app/TesseraVersao.h"

// Sending the loaded notes.

void TTesseraForm::btnEnviarArquivoClick() {
    // 1. No note leaves an outdated client: check the version, offer the update.
    if (!VersaoAtualParaEnvio(*this)) return;
}

void TTesseraForm::HabilitarAcoesEnvio(bool) {}
