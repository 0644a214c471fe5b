#pragma once

#include "batch/CamposNota.h"
#include "platform/ClientDataSet.h"
#include "platform/Falha.h"

#include <QString>
#include <array>
#include <functional>
#include <vector>

// A file that cannot be found, opened or read. The window shows it like any other fault; the command-line
// validator tells it apart from a failed check.
class EFalhaArquivo : public EFalha {
public:
    using EFalha::EFalha;
};

// The batch loader: checks every line of a batch file (or of a return file, in return mode) against the
// layout, field by field, and appends one row per line to the notes table. The first fault ends the load with
// an EFalha whose text and kind are those the user sees; the rows of the lines before it stay in the table.
//
// Two extensions serve front ends without changing the checks:
// - a progress callback, called every few milliseconds of loading with the number of lines read, so that a
//   window can process its pending events;
// - a fault collector: when one is set, a fault no longer ends the load. The collector receives it with its
//   line number, the line's partial row is dropped, and loading goes on with the next line; so the first
//   fault of every faulty line is reported, followed by the file-level faults.
class TNFSeValidate {
public:
    static constexpr int TamanhoCurto = 3427; // a line without the last field
    static constexpr int TamanhoLongo = 3443;
    static constexpr int TamanhoMensagem = 500; // at most this much of a return line's message is read

    using TProgresso = std::function<void(int pLinhas)>;
    using TColetor = std::function<void(int pLinha, const EFalha& pFalha)>;

    // Create: a missing file is refused with the alert "Arquivo não Encontrado!".
    explicit TNFSeValidate(const QString& pPathFile);
    virtual ~TNFSeValidate();
    TNFSeValidate(const TNFSeValidate&) = delete;
    TNFSeValidate& operator=(const TNFSeValidate&) = delete;

    // Reads the whole file, checks every line, appends one row per line to pCDS (which must be open with the
    // columns of the notes table). pRetorno: the file is a return file (no line-length check; each row's
    // pst_retorno gets the server's message of its line). Whatever happens, the table's cursor ends on its
    // first row.
    void Validate(TClientDataSet& pCDS, bool pRetorno);

    // Municipality code of line 1 (0 until line 1 was read that far).
    qint32 GetMunicipio() const { return fMunicipio; }

    void SetProgresso(TProgresso pProgresso, int pIntervaloMs = 50);
    void SetColetor(TColetor pColetor) { fColetor = std::move(pColetor); }
    // Return mode: a blank or cut-short last line is skipped and told here (line number, text for the user).
    using TAviso = std::function<void(int pLinha, const QString& pTexto)>;
    void SetAviso(TAviso pAviso) { fAviso = std::move(pAviso); }
    // False: a line that passes every check is not kept in the table (a walk that only looks for faults
    // keeps its memory flat, whatever the size of the file).
    void SetGuardarNotas(bool pGuardar) { fGuardarNotas = pGuardar; }
    // The number of the line being read (or last read); 0 before the first line.
    int GetLinhaAtual() const { return fLinhaAtual; }
    // The field whose check raised the last fault; none for a fault of the whole line or of the file.
    const TDescricaoCampo* GetCampoFalha() const {
        return fCampoAtual ? &kCamposNota[static_cast<std::size_t>(fCampoAtual - fListFields.data())]
                           : nullptr;
    }
    // The layout: the batch part of every field of the note, indexed by TCampoNota (pIni 0 for a column that
    // is not read from the line). Taken from the field table when the loader is built.
    using TLayout = std::array<TNFSeField, kQuantidadeCampos>;
    TLayout& GetListFields() { return fListFields; }

    // In a return line longer than the short length: whether positions 3428-3443 hold an amount (13 digits, a
    // comma, 2 digits). When they do not, the data part is the short one and the message begins at 3428.
    static int TamanhoDados(const char* pLinha, int pTamanho, bool pRetorno);

private:
    QString GetPathFile() const { return fPathFile; }
    void SetPathFile(const QString& pPathFile) { fPathFile = pPathFile; }
    void CarregaCampos();
    // A line as read: the data part (the whole line in batch mode) and the whole line.
    struct TLinha {
        const char* dados;
        int tamanhoDados;
        int tamanho;        // bytes kept of the line
        qint64 tamanhoLido; // the line's whole length

        // The field's raw text in the data part (shorter or empty where the data part ends first). False for
        // a field beyond the short length when the data part is the short one: such a field is not there.
        bool trecho(const TNFSeField& c, const char*& s, int& l) const;
    };
    // A field of the layout with the column it fills in this load, and its value in the line being read
    // (blanks and control characters trimmed), found by the checks and stored by InsereNota.
    struct TCampoResolvido {
        const TNFSeField* campo;
        TField* coluna;
        const char* valor = nullptr;
        int tamanhoValor = 0;
    };
    void ValidaLinha(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS);
    void InsereNota(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS);
    void LerArquivo(TClientDataSet& pCDS, bool pRetorno);
    static bool TodaBranca(const TLinha& l);
    // Something but blanks after the data part: the server's message of a return line.
    static bool TemMensagem(const TLinha& l);

    QString fPathFile;
    qint32 fMunicipio = 0;
    qint32 fMunicipioLote = 0; // the code every line must carry (in collecting mode: the first one read)
    bool fTemMunicipioLote = false;
    TLayout fListFields;
    std::vector<TCampoResolvido> fResolvidos;
    TField* fCampoId = nullptr;
    TField* fCampoLinha = nullptr;
    TField* fCampoRetorno = nullptr;
    TProgresso fProgresso;
    int fIntervaloMs = 50;
    TColetor fColetor;
    TAviso fAviso;
    bool fGuardarNotas = true;
    int fLinhaAtual = 0;
    const TNFSeField* fCampoAtual = nullptr;
};
