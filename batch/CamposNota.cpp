/*
 * Builds the empty notes table from kCamposNota and turns single cells into display text. Columns
 * are added in that table's order, which lets a TCampoNota value serve as column index.
 * TextoCelula picks the format by column kind, after ruling out nulls.
 */
#include "batch/CamposNota.h"

#include "platform/Codificacao.h"

namespace {

// "###0.00" with the decimal comma: no thousands separator, two decimals.
QString formatoValor(double v) {
    QString t = QString::number(v, 'f', 2);
    // Small negatives round to a signed zero: -0.004 gives "-0.00" and is shown as "0,00". The
    // test must precede the comma replacement.
    if (t == QLatin1String("-0.00")) t = QStringLiteral("0.00");
    t.replace(QLatin1Char('.'), QLatin1Char(','));
    return t;
}

} // namespace

void CriaCDSNotas(TClientDataSet& pCDS) {
    pCDS.Close();
    pCDS.ClearFieldDefs();
    for (const TDescricaoCampo& c : kCamposNota)
        pCDS.AddFieldDef(QString::fromLatin1(c.nome), c.tipo, c.tamanho);
    pCDS.CreateDataSet();
}

QString TextoCelula(const TClientDataSet& pCDS, int pLinha, int pColuna) {
    if (pCDS.NuloEm(pLinha, pColuna)) return {};
    switch (pCDS.Fields(pColuna).DataType()) {
    case TFieldType::ftInteger:
        return QString::number(pCDS.InteiroEm(pLinha, pColuna));
    case TFieldType::ftFloat:
        return formatoValor(pCDS.RealEm(pLinha, pColuna));
    case TFieldType::ftString:
        return Codificacao::decodificar(pCDS.BytesEm(pLinha, pColuna));
    case TFieldType::ftDate:
        return pCDS.DataEm(pLinha, pColuna).toString(QStringLiteral("dd/MM/yyyy"));
    case TFieldType::ftDateTime:
        return pCDS.DataHoraEm(pLinha, pColuna).toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    }
    return {};
}
