#include "app/Tessera.h"

// Sending the loaded notes.

void TTesseraForm::btnEnviarArquivoClick() {}
