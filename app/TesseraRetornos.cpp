#include "app/Tessera.h"

// Return files: the file of the last send and loading an earlier one.

void TTesseraForm::btnRetornosClick() {}

void TTesseraForm::lblRetornoAtualClick() {}
