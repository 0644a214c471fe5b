#pragma once

#include "batch/NFSeValidateClass.h"

#include <QString>
#include <functional>

// Every fault of a batch (or return) file in one pass: the loader's own checks, run on each line, with the
// faults handed over as soon as they are found and nothing kept of the lines, so that memory stays flat
// whatever the size of the file. The command-line validator and the window's list of faults both read a file
// through here.
//
// A long run of faults of the same kind (the same check of the same field on lines one after the other, as in
// a file of empty lines) is cut: after LimiteRepetidas of them, the rest of the run is counted and handed over as
// one summary when the run ends.
class TFalhasLote {
public:
    static constexpr int LimiteRepetidas = 1000;

    struct TFalha {
        int linha = 0;        // line number; 0 for a fault of the file as a whole
        int ini = 0, fim = 0; // positions of the field the fault is in; 0 when it is not of one field
        QString campo;        // that field's name (its notes-table column), or empty
        QString titulo;       // the grid's title of that column, or empty
        EFalha::Tipo tipo = EFalha::Tipo::Alerta;
        QString texto; // as the window's alert shows it
        qint64 repetidas =
            0;               // a summary: how many faults of the kind of texto were left out after the limit,
        int ultimaLinha = 0; // from line `linha` to this one
        QString grupo;       // a summary: the first line (manchete) of the faults it stands for

        bool resumo() const { return repetidas > 0; }
        // The text on one line: the breaks of the message become blanks, control characters visible escapes.
        QString textoEmUmaLinha() const;
        // The message's first line: what the check found wrong, without the text found or the line number.
        QString manchete() const;
    };

    struct TResultado {
        int linhas = 0;       // lines read
        int notas = 0;        // lines that passed every check
        qint64 falhas = 0;    // faults found, those left out of long runs included
        qint32 municipio = 0; // municipality code of line 1
    };

    using TAoAchar = std::function<void(const TFalha& pFalha)>;

    // Reads the whole file. A file that cannot be found, opened or read ends the walk with EFalhaArquivo
    // (the faults found before it were handed over). pProgresso, when given, is called every pIntervaloMs
    // with the number of lines read; an exception thrown from it ends the walk.
    static TResultado Percorrer(const QString& pPathFile, bool pRetorno, const TAoAchar& pAoAchar,
                                const TNFSeValidate::TProgresso& pProgresso = {}, int pIntervaloMs = 50);
};
