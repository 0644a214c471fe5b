#include "batch/CamposNota.h"

void CriaCDSNotas(TClientDataSet& pCDS) {
    pCDS.Close();
    pCDS.ClearFieldDefs();
    for (const TDescricaoCampo& c : kCamposNota)
        pCDS.AddFieldDef(QString::fromLatin1(c.nome), c.tipo, c.tamanho);
    pCDS.CreateDataSet();
}
