#pragma once

#include "platform/CObjectListClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Falha.h"

#include <QString>
#include <array>
#include <functional>
#include <vector>

// One field of the batch line: its name (the notes-table column it fills), its type ("integer", "timestamp",
// "anomes", "date", "numeric" or "varchar"), whether it is mandatory, its start position (from 1) and its
// length in characters (bytes).
class TNFSeField : public TObject {
public:
    TNFSeField(QString campo, QString tipo, bool obrigatorio, qint32 ini, qint32 tamanho)
        : pCampo(std::move(campo)), pTipo(std::move(tipo)), pObrigatorio(obrigatorio), pIni(ini),
          pTamanho(tamanho) {}

    QString pCampo;
    QString pTipo;
    bool pObrigatorio;
    qint32 pIni;
    qint32 pTamanho;
};

// A column of the notes table: name, kind, size (string columns), grid title and grid width in pixels (-1:
// the grid's default width; 0: not shown).
struct TColunaNotas {
    const char* nome;
    TFieldType tipo;
    int tamanho;
    const char* titulo; // UTF-8
    int largura;
};

// The 61 columns of the notes table, in order.
const std::array<TColunaNotas, 61>& ColunasNotas();

// Closes the table, defines the 61 columns of the notes table and creates it empty and open.
void CriaCDSNotas(TClientDataSet& pCDS);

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
    // False: a line that passes every check is not kept in the table (a walk that only looks for faults
    // keeps its memory flat, whatever the size of the file).
    void SetGuardarNotas(bool pGuardar) { fGuardarNotas = pGuardar; }
    // The number of the line being read (or last read); 0 before the first line.
    int GetLinhaAtual() const { return fLinhaAtual; }
    // The field whose check raised the last fault; none for a fault of the whole line or of the file.
    const TNFSeField* GetCampoFalha() const { return fCampoAtual; }
    // The layout, 58 fields in layout order.
    TCObjectList& GetListFields() { return fListFields; }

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
    };
    // A field of the layout with what one load needs of it, worked out once per load.
    struct TCampoResolvido {
        const TNFSeField* campo;
        int tipo;       // index of the type among the six, -1 when unknown
        TField* coluna; // the column it fills
        int regra;      // the rule tied to the field by name, 0 when none
    };
    void ValidaLinha(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS);
    void InsereNota(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS);
    void LerArquivo(TClientDataSet& pCDS, bool pRetorno);

    QString fPathFile;
    qint32 fMunicipio = 0;
    qint32 fMunicipioLote = 0; // the code every line must carry (in collecting mode: the first one read)
    bool fTemMunicipioLote = false;
    TCObjectList fListFields;
    std::vector<TCampoResolvido> fResolvidos;
    TField* fCampoId = nullptr;
    TField* fCampoLinha = nullptr;
    TField* fCampoRetorno = nullptr;
    TProgresso fProgresso;
    int fIntervaloMs = 50;
    TColetor fColetor;
    bool fGuardarNotas = true;
    int fLinhaAtual = 0;
    const TNFSeField* fCampoAtual = nullptr;
};
