#include "app/Tessera.h"

// Version check and self-update.

bool TTesseraForm::ValidarVersao(int) {
    return true;
}

void TTesseraForm::BaixarInstalador() {}

void TTesseraForm::ExecutarInstalador(const QString&) {}
