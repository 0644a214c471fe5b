#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Kinds of column of the in-memory table.
enum class TFieldType {
    ftInteger,  // 32-bit signed integer
    ftFloat,    // double precision
    ftString,   // single-byte (Windows-1252) text of at most Size bytes; longer text is cut
    ftDate,     // calendar date
    ftDateTime, // calendar date and time of day, without time zone
};

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

class TClientDataSet;

// One column of the table, read and written at the current row (or at the row being edited or appended).
// Reading a null value: 0 as integer or float, an empty text, 30/12/1899 00:00:00 as date or date-time.
class TField {
public:
    const QString& FieldName() const { return fNome; }
    TFieldType DataType() const { return fTipo; }
    int Size() const { return fTamanho; }
    int Index() const { return fIndice; }

    bool IsNull() const;
    qint32 AsInteger() const;
    double AsFloat() const;
    QString AsString() const;
    QByteArray
    AsBytes() const; // the stored single-byte text of a string column (other kinds: AsString's bytes)
    QDate AsDate() const;
    QDateTime
    AsDateTime() const; // wall-clock value; its time spec is UTC so that no time-zone rule shifts it

    void SetAsInteger(qint32 valor);
    void SetAsFloat(double valor);
    void SetAsString(const QString& valor); // an empty text makes the value null
    void SetAsBytes(const char* bytes, qsizetype tamanho);
    void SetAsBytes(const QByteArray& bytes) { SetAsBytes(bytes.constData(), bytes.size()); }
    // As SetAsBytes, without copying the bytes yet: the row refers to them until it is posted or cancelled,
    // and they must stay unchanged until then (for a reader that fills a row from bytes it holds anyway).
    void SetAsBytesEmprestados(const char* bytes, qsizetype tamanho);
    void SetAsDate(const QDate& valor);         // an invalid date makes the value null
    void SetAsDateTime(const QDateTime& valor); // date and time as they read; an invalid value makes it null
    void Clear();

private:
    friend class TClientDataSet;
    TField(TClientDataSet* dataSet, int indice, QString nome, TFieldType tipo, int tamanho, int vaga)
        : fDataSet(dataSet), fIndice(indice), fNome(std::move(nome)), fTipo(tipo), fTamanho(tamanho),
          fVaga(vaga) {}

    TClientDataSet* fDataSet;
    int fIndice;
    QString fNome;
    TFieldType fTipo;
    int fTamanho;
    int fVaga; // index among the fixed-size columns, or among the string columns
};

// Small in-memory table: typed, sized, nullable columns in a fixed order; rows kept in the order they were
// appended; a cursor; append / edit / post / cancel. A view can follow it through the signals: every posted
// append and every posted edit is announced with its row index, and opening, closing or recreating the table
// announces a reset.
//
// Rows are stored compactly, one block of memory each: null flags, fixed-size values and the string bytes.
// Texts set as borrowed bytes that lie within the longest borrowed text of the row are stored once, as a part
// of it (a row filled from a line and its fields holds the line's bytes once). Editing any row costs the size
// of that row only (move the cursor with SetRecNo, Edit, set, Post), and keeps what the row shared.
class TClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit TClientDataSet(QObject* pai = nullptr);
    ~TClientDataSet() override;

    // Structure. Defined while the table is closed; CreateDataSet opens it empty.
    void AddFieldDef(const QString& nome, TFieldType tipo, int tamanho = 0);
    void ClearFieldDefs();
    int FieldCount() const { return static_cast<int>(fCampos.size()); }
    // The columns; through a const table only for reading.
    TField& Fields(int indice);
    const TField& Fields(int indice) const;
    TField& FieldByName(const QString& nome); // letter case ignored; an unknown name is an error
    const TField& FieldByName(const QString& nome) const;
    TField* FindField(const QString& nome); // nullptr when there is no such column
    const TField* FindField(const QString& nome) const;

    void CreateDataSet(); // (re)creates the table with the defined columns and no rows, and opens it
    void Open();          // opens the table empty when it is closed
    void Close();         // closes the table; its rows are discarded
    bool Active() const { return fEstado != TDataSetState::dsInactive; }
    TDataSetState State() const { return fEstado; }

    // Rows.
    void Append(); // a new empty row after the last one; posts a pending change first
    void Edit();   // starts changing the current row
    void Post();   // keeps the appended or changed row
    void Cancel(); // drops the appended row or the changes of the edited one

    // Cursor. Moving it posts a pending change first.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return fEof; }
    bool Bof() const { return fBof; }
    int RecNo() const;         // 1-based number of the current row; 0 when the table has no rows
    void SetRecNo(int numero); // moves to the row of that 1-based number
    int RecordCount() const { return static_cast<int>(fLinhas.size()); }
    bool IsEmpty() const { return fLinhas.empty(); }

    // Direct reading of any posted row (0-based), without moving the cursor: for views.
    bool NuloEm(int linha, int coluna) const;
    qint32 InteiroEm(int linha, int coluna) const;
    double RealEm(int linha, int coluna) const;
    QByteArray BytesEm(int linha, int coluna) const;
    QDate DataEm(int linha, int coluna) const;
    QDateTime DataHoraEm(int linha, int coluna) const;
    QVariant ValorEm(int linha, int coluna) const; // invalid QVariant for null

signals:
    void tabelaReiniciada();        // opened, closed or recreated: every row is gone
    void linhaInserida(int pLinha); // an appended row was posted (0-based index)
    void linhaAlterada(int pLinha); // an edited row was posted

private:
    friend class TField;

    struct Celula {
        bool nulo = true;
        qint64 inteiro = 0; // integer, julian day or milliseconds since julian day 0
        double real = 0;
        std::string texto;
        const char* emprestado = nullptr; // when set: the text is these bytes, not texto
        size_t tamanhoEmprestado = 0;

        std::string_view bytes() const {
            return emprestado ? std::string_view(emprestado, tamanhoEmprestado) : std::string_view(texto);
        }
        void limparTexto() {
            texto.clear();
            emprestado = nullptr;
        }
    };
    // One row: [size u32][null flags][fixed 8-byte values][string start and end offsets, u32 each][string
    // bytes]; a string lies anywhere in the string bytes, also within another string. Rows are
    // laid one after the other in large blocks, each with some spare room, so that an edit (an answer written
    // into the row) usually rewrites the row in place; a row that outgrows its room moves to a block of its
    // own.
    struct Linha {
        char* dados;
        quint32 capacidade;
        bool propria; // allocated on its own (freed with delete[])
    };
    class Armazem {
    public:
        Armazem() = default;
        Armazem(const Armazem&) = delete;
        Armazem& operator=(const Armazem&) = delete;
        ~Armazem() { liberar(); }
        char* reservar(size_t tamanho);
        void liberar();

    private:
        struct Bloco {
            char* base;
            size_t tamanho;
            size_t usado;
        };
        std::vector<Bloco> fBlocos;
    };

    void exigirAtiva() const;
    void exigirEdicao() const;
    void verificarModoNavegacao(); // posts a pending change
    void montarEstrutura();
    void limparBuffer();
    void carregarBuffer(int linha);
    int textoAncora() const;
    bool partilhado(const Celula& c, int ancora) const;
    size_t tamanhoSerializado(int ancora) const;
    void serializar(char* destino, size_t tamanho, int ancora) const;
    [[noreturn]] static void falhaEdicao();
    void descartarLinhas();
    const char* registro(int linha) const;
    const char* campoFixo(const char* reg, const TField& campo) const;
    const Celula* celulaCorrente(const TField& campo) const; // nullptr: read the posted row
    Celula& celulaEdicao(const TField& campo) {
        if (fEstado != TDataSetState::dsEdit && fEstado != TDataSetState::dsInsert) [[unlikely]]
            falhaEdicao();
        return fBuffer[static_cast<size_t>(campo.fIndice)];
    }

    struct Definicao {
        QString nome;
        TFieldType tipo;
        int tamanho;
    };
    std::vector<Definicao> fDefinicoes;
    std::vector<std::unique_ptr<TField>> fCampos;
    QHash<QString, int> fPorNome;
    int fFixos = 0;
    int fTextos = 0;
    std::vector<int> fColunasTexto; // the string columns, in order
    int fBytesNulos = 0;

    std::vector<Linha> fLinhas;
    Armazem fArmazem;
    std::vector<Celula> fBuffer;
    std::string fTextosEdicao; // the string bytes of the row being edited, which its texts borrow
    TDataSetState fEstado = TDataSetState::dsInactive;
    int fCursor = -1;      // current row, -1 when there is none
    int fCursorAntes = -1; // the current row before an Append, for Cancel
    bool fEof = true;
    bool fBof = true;
};
