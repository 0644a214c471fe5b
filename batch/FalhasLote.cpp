/*
 * Walks a batch or return file with the loader in collecting mode and reports its faults.
 * Percorrer turns each EFalha into a TFalha, counts it, then passes it to TCorteRepeticoes, which
 * forwards it to the caller or folds it into a summary. Counting comes first, so the totals
 * include folded faults. The cutter must be told when the walk ends, or a pending summary would be
 * lost.
 */
#include "batch/FalhasLote.h"

#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"

#include <optional>

namespace {

// Folds long runs of faults of the same kind into one summary each.
class TCorteRepeticoes {
public:
    explicit TCorteRepeticoes(const TFalhasLote::TAoAchar& pAoAchar) : fAoAchar(pAoAchar) {}

    void acrescentar(const TFalhasLote::TFalha& pFalha) {
        const QString chave = pFalha.campo + QLatin1Char('\n') + pFalha.manchete();
        // A run is of faults on lines one after the other: valid lines between two faults end it, so that a
        // summary never covers a line without a fault.
        const bool seguida = fSeguidas > 0 && chave == fChave && pFalha.linha == fUltimaLinha + 1;
        fUltimaLinha = pFalha.linha;
        if (seguida) {
            ++fSeguidas;
            if (fSeguidas > TFalhasLote::LimiteRepetidas) {
                if (!fResumo) {
                    fResumo = pFalha;
                    fResumo->ultimaLinha = pFalha.linha;
                }
                ++fResumo->repetidas;
                fResumo->ultimaLinha = pFalha.linha;
                return;
            }
        } else {
            // Closing the old run first delivers its summary ahead of the fault that starts the
            // new one.
            terminar();
            fChave = chave;
            fSeguidas = 1;
        }
        fAoAchar(pFalha);
    }

    // Ends the run under way: hands over its summary, when faults were left out of it.
    void terminar() {
        if (fResumo) {
            TFalhasLote::TFalha r = *fResumo;
            // Cleared before the callback runs: if that throws, the terminar call in Percorrer's
            // catch does not deliver the summary twice.
            fResumo.reset();
            // Must be taken before texto is overwritten, since manchete reads texto.
            r.grupo = r.manchete();
            r.texto = QStringLiteral("E mais %1 falhas do mesmo tipo (\"%2\"), da linha %3 à linha %4.")
                          .arg(r.repetidas)
                          .arg(r.manchete())
                          .arg(r.linha)
                          .arg(r.ultimaLinha);
            fAoAchar(r);
        }
        fSeguidas = 0;
    }

private:
    const TFalhasLote::TAoAchar& fAoAchar;
    QString fChave;
    int fSeguidas = 0;
    int fUltimaLinha = 0;
    std::optional<TFalhasLote::TFalha> fResumo;
};

} // namespace

QString TFalhasLote::TFalha::textoEmUmaLinha() const {
    QString t = texto;
    // The double break goes first, so that it leaves one blank, not two.
    t.replace(QLatin1String("\r\r"), QLatin1String(" ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Codificacao::comEscapes(t);
}

QString TFalhasLote::TFalha::manchete() const {
    return texto.section(QLatin1Char('\r'), 0, 0);
}

TFalhasLote::TResultado TFalhasLote::Percorrer(const QString& pPathFile, bool pRetorno,
                                               const TAoAchar& pAoAchar,
                                               const TNFSeValidate::TProgresso& pProgresso,
                                               int pIntervaloMs) {
    TResultado r;
    TClientDataSet cds;
    CriaCDSNotas(cds);
    TNFSeValidate carga(pPathFile);
    // Rows are still filled, because some checks run while filling, but each is then cancelled
    // instead of posted.
    carga.SetGuardarNotas(false);
    if (pProgresso) carga.SetProgresso(pProgresso, pIntervaloMs);
    TCorteRepeticoes corte(pAoAchar);
    int linhasComFalha = 0;
    carga.SetColetor([&](int pLinha, const EFalha& pFalha) {
        TFalha f;
        f.linha = pLinha;
        if (const TDescricaoCampo* campo = pLinha > 0 ? carga.GetCampoFalha() : nullptr) {
            f.ini = campo->lote.pIni;
            // Inclusive end: start 36 with length 6 gives 36 to 41.
            f.fim = campo->lote.pIni + campo->lote.pTamanho - 1;
            f.campo = QString::fromLatin1(campo->nome);
            f.titulo = QString::fromUtf8(campo->titulo);
        }
        f.tipo = pFalha.tipo();
        f.texto = pFalha.texto();
        ++r.falhas;
        if (pLinha > 0) ++linhasComFalha;
        corte.acrescentar(f);
    });
    try {
        carga.Validate(cds, pRetorno);
    } catch (...) {
        corte.terminar();
        throw;
    }
    corte.terminar();
    r.linhas = carga.GetLinhaAtual();
    r.notas = r.linhas - linhasComFalha;
    r.municipio = carga.GetMunicipio();
    return r;
}
