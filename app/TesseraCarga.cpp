#include "app/Tessera.h"

// Picking and loading a batch file.

void TTesseraForm::btnPathFileClick() {}

void TTesseraForm::btnCarregarArquivoClick() {}
