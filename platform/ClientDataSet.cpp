/*
 * Holds a table in memory, each row serialized into one contiguous record, with a buffer of cells
 * (fBuffer) for the row being edited. Append or Edit readies the buffer and changes fEstado, the
 * TField setters change its cells, and Post serializes it into the row and returns to browsing.
 * TField getters read the cell during an edit and the record under fCursor otherwise, while the
 * readers by row and column go straight to a record. Fields must be defined before CreateDataSet
 * or Open, and moving the cursor posts a pending edit first.
 */
#include "platform/ClientDataSet.h"

#include "platform/Codificacao.h"
#include "platform/Falha.h"
#include "platform/Memoria.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr qint64 kMsPorDia = 86400000;
// Spare room after each row, enough for the answer text that a send writes into it.
constexpr size_t kFolga = 256;
// Size of the blocks that hold the rows (a multiple of the 2 MB huge page).
constexpr size_t kBloco = size_t(8) << 20;

// The value a null date or date-time reads as.
const QDate& dataZero() {
    static const QDate data(1899, 12, 30);
    return data;
}

// Copies instead of casting the pointer because record values need not be aligned: with one byte
// of null bits the fixed slots start at offset 5. Values are in the machine's own byte order.
quint32 lerU32(const char* p) {
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void gravarU32(char* p, quint32 v) {
    std::memcpy(p, &v, sizeof v);
}

qint64 lerI64(const char* p) {
    qint64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double lerF64(const char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QString nomeTipo(TFieldType tipo) {
    switch (tipo) {
    case TFieldType::ftInteger:
        return QStringLiteral("inteiro");
    case TFieldType::ftFloat:
        return QStringLiteral("real");
    case TFieldType::ftString:
        return QStringLiteral("texto");
    case TFieldType::ftDate:
        return QStringLiteral("data");
    case TFieldType::ftDateTime:
        return QStringLiteral("data e hora");
    }
    return {};
}

// Takes milliseconds counted from Julian day 0, as SetAsDateTime stores them.
QDateTime dataHoraDeMs(qint64 ms) {
    qint64 dia = ms / kMsPorDia;
    qint64 resto = ms % kMsPorDia;
    // Division truncates toward zero, so a negative value needs a correction: -1 gives day 0 and
    // rest -1, which become day -1 and 86399999, the last millisecond of that day.
    if (resto < 0) {
        resto += kMsPorDia;
        --dia;
    }
    return QDateTime(QDate::fromJulianDay(dia), QTime::fromMSecsSinceStartOfDay(static_cast<int>(resto)),
                     Qt::UTC);
}

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3. From 1e15 on the
// text switches to exponent form.
QString textoReal(double v) {
    return QString::number(v, 'g', 15);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TField

const TClientDataSet::Celula* TClientDataSet::celulaCorrente(const TField& campo) const {
    // Only during an edit do the cells stand for the current row; otherwise the null result sends
    // the caller to the record under the cursor.
    if (fEstado == TDataSetState::dsEdit || fEstado == TDataSetState::dsInsert)
        return &fBuffer[campo.fIndice];
    return nullptr;
}

bool TField::IsNull() const {
    // The cell is asked first because during an insert fCursor still points at the row that was
    // current before.
    if (auto* c = fDataSet->celulaCorrente(*this)) return c->nulo;
    // With no current row every field counts as null, so the getters return their zero values
    // instead of reaching registro, which throws for row -1.
    if (fDataSet->fCursor < 0) return true;
    return fDataSet->NuloEm(fDataSet->fCursor, fIndice);
}

qint32 TField::AsInteger() const {
    if (IsNull()) return 0;
    switch (fTipo) {
    case TFieldType::ftInteger:
        if (auto* c = fDataSet->celulaCorrente(*this)) return static_cast<qint32>(c->inteiro);
        return fDataSet->InteiroEm(fDataSet->fCursor, fIndice);
    case TFieldType::ftFloat:
        // Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
        return static_cast<qint32>(std::llround(AsFloat()));
    // Text and dates go through their text form. Text that is not a whole number throws, blanks
    // included, and so does any date, because of its slashes.
    default: {
        bool ok = false;
        const qint32 v = AsString().trimmed().toInt(&ok);
        if (!ok)
            throw EFalha::erro(QStringLiteral("\"%1\" não é um valor inteiro válido para o campo %2.")
                                   .arg(AsString(), fNome));
        return v;
    }
    }
}

double TField::AsFloat() const {
    if (IsNull()) return 0;
    switch (fTipo) {
    case TFieldType::ftFloat:
        if (auto* c = fDataSet->celulaCorrente(*this)) return c->real;
        return fDataSet->RealEm(fDataSet->fCursor, fIndice);
    case TFieldType::ftInteger:
        return AsInteger();
    default: {
        bool ok = false;
        // Accepts a decimal comma: "1,5" gives 1.5. A thousands separator is not removed, so
        // "1.234,5" becomes "1.234.5" and throws.
        const double v = AsString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok)
            throw EFalha::erro(QStringLiteral("\"%1\" não é um valor numérico válido para o campo %2.")
                                   .arg(AsString(), fNome));
        return v;
    }
    }
}

QByteArray TField::AsBytes() const {
    // AsBytes and AsString call each other, but the type ends the exchange: text is read here as
    // bytes, and the other types are formatted there.
    if (fTipo != TFieldType::ftString) return Codificacao::codificar(AsString());
    if (IsNull()) return {};
    if (auto* c = fDataSet->celulaCorrente(*this)) {
        const std::string_view b = c->bytes();
        // The QByteArray constructor copies, so the result outlives later changes to the cell.
        return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
    }
    return fDataSet->BytesEm(fDataSet->fCursor, fIndice);
}

QString TField::AsString() const {
    if (IsNull()) return {};
    switch (fTipo) {
    case TFieldType::ftString:
        return Codificacao::decodificar(AsBytes());
    case TFieldType::ftInteger:
        return QString::number(AsInteger());
    case TFieldType::ftFloat:
        return textoReal(AsFloat());
    case TFieldType::ftDate:
        return AsDate().toString(QStringLiteral("dd/MM/yyyy"));
    case TFieldType::ftDateTime:
        return AsDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    }
    return {};
}

QDate TField::AsDate() const {
    return AsDateTime().date();
}

QDateTime TField::AsDateTime() const {
    // Text and numbers are not converted here: like a null, they read as dataZero at midnight, and
    // nothing is thrown.
    if (IsNull() || (fTipo != TFieldType::ftDate && fTipo != TFieldType::ftDateTime))
        return QDateTime(dataZero(), QTime(0, 0), Qt::UTC);
    if (auto* c = fDataSet->celulaCorrente(*this)) {
        // The same integer cell holds a Julian day for a date field and milliseconds for a
        // date-time field.
        if (fTipo == TFieldType::ftDate)
            return QDateTime(QDate::fromJulianDay(c->inteiro), QTime(0, 0), Qt::UTC);
        return dataHoraDeMs(c->inteiro);
    }
    if (fTipo == TFieldType::ftDate)
        return QDateTime(fDataSet->DataEm(fDataSet->fCursor, fIndice), QTime(0, 0), Qt::UTC);
    return fDataSet->DataHoraEm(fDataSet->fCursor, fIndice);
}

void TField::SetAsInteger(qint32 valor) {
    switch (fTipo) {
    case TFieldType::ftInteger: {
        auto& c = fDataSet->celulaEdicao(*this);
        c.nulo = false;
        c.inteiro = valor;
        return;
    }
    case TFieldType::ftFloat:
        SetAsFloat(valor);
        return;
    case TFieldType::ftString:
        SetAsString(QString::number(valor));
        return;
    // Date and date-time fields refuse numbers, since no unit is defined for them here.
    default:
        throw EFalha::erro(
            QStringLiteral("O campo %1 (%2) não aceita um valor inteiro.").arg(fNome, nomeTipo(fTipo)));
    }
}

void TField::SetAsFloat(double valor) {
    switch (fTipo) {
    case TFieldType::ftFloat: {
        auto& c = fDataSet->celulaEdicao(*this);
        c.nulo = false;
        c.real = valor;
        return;
    }
    case TFieldType::ftInteger:
        // The range is tested on the rounded value: 2147483647.4 fits, while 2147483647.5 rounds
        // to 2147483648 and is refused. Infinity and NaN are refused first, as llround has no
        // meaningful result for them.
        if (!std::isfinite(valor) || std::llround(valor) > INT32_MAX || std::llround(valor) < INT32_MIN)
            throw EFalha::erro(
                QStringLiteral("O valor %1 não cabe no campo inteiro %2.").arg(textoReal(valor), fNome));
        SetAsInteger(static_cast<qint32>(std::llround(valor)));
        return;
    case TFieldType::ftString:
        SetAsString(textoReal(valor));
        return;
    default:
        throw EFalha::erro(
            QStringLiteral("O campo %1 (%2) não aceita um valor numérico.").arg(fNome, nomeTipo(fTipo)));
    }
}

void TField::SetAsString(const QString& valor) {
    // Empty text means null for every type, so a text field cannot hold an empty value distinct
    // from null. Text made of blanks is not empty and fails in the numeric and date fields.
    if (valor.isEmpty()) {
        Clear();
        return;
    }
    switch (fTipo) {
    case TFieldType::ftString:
        SetAsBytes(Codificacao::codificar(valor));
        return;
    case TFieldType::ftInteger: {
        bool ok = false;
        const qint32 v = valor.trimmed().toInt(&ok);
        if (!ok)
            throw EFalha::erro(
                QStringLiteral("\"%1\" não é um valor inteiro válido para o campo %2.").arg(valor, fNome));
        SetAsInteger(v);
        return;
    }
    case TFieldType::ftFloat: {
        bool ok = false;
        const double v = QString(valor).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok)
            throw EFalha::erro(
                QStringLiteral("\"%1\" não é um valor numérico válido para o campo %2.").arg(valor, fNome));
        SetAsFloat(v);
        return;
    }
    case TFieldType::ftDate: {
        const QDate d = QDate::fromString(valor.trimmed(), QStringLiteral("dd/MM/yyyy"));
        if (!d.isValid())
            throw EFalha::erro(
                QStringLiteral("\"%1\" não é uma data válida para o campo %2.").arg(valor, fNome));
        SetAsDate(d);
        return;
    }
    case TFieldType::ftDateTime: {
        // Accepts exactly 10 characters, which get midnight, or 19 with a time: "05/03/2024
        // 14:30:00" gives left(10) as the date and mid(11) as the time.
        const QString t = valor.trimmed();
        const QDate d = QDate::fromString(t.left(10), QStringLiteral("dd/MM/yyyy"));
        const QTime h =
            t.size() == 10 ? QTime(0, 0) : QTime::fromString(t.mid(11), QStringLiteral("hh:mm:ss"));
        if (!d.isValid() || !h.isValid() || (t.size() != 10 && t.size() != 19))
            throw EFalha::erro(
                QStringLiteral("\"%1\" não é uma data e hora válida para o campo %2.").arg(valor, fNome));
        SetAsDateTime(QDateTime(d, h, Qt::UTC));
        return;
    }
    }
}

// Stores a copy of already encoded bytes in a text field; other types decode them and go through
// SetAsString, which parses. SetAsString comes back here only for text, so the two do not loop.
void TField::SetAsBytes(const char* bytes, qsizetype tamanho) {
    if (fTipo != TFieldType::ftString) {
        SetAsString(Codificacao::decodificar(QByteArray(bytes, tamanho)));
        return;
    }
    auto& c = fDataSet->celulaEdicao(*this);
    // textoAncora and partilhado take a non-null emprestado as the text to store, so a pointer
    // left from an earlier borrow would replace the new value in the posted row.
    c.emprestado = nullptr;
    if (tamanho <= 0) {
        c.nulo = true;
        c.texto.clear();
        return;
    }
    // Longer text is cut without an error, counted in encoded bytes: a field of size 5 given 8
    // bytes keeps the first 5.
    if (tamanho > fTamanho) tamanho = fTamanho;
    c.nulo = false;
    c.texto.assign(bytes, static_cast<size_t>(tamanho));
}

// Keeps only the pointer for a non-empty text field, so the caller's bytes must stay valid and
// unchanged until Post copies them into the row or the edit is dropped. Texts borrowed from one
// larger borrowed text are stored once, as ranges within it. The other cases fall back to
// SetAsBytes.
void TField::SetAsBytesEmprestados(const char* bytes, qsizetype tamanho) {
    if (fTipo != TFieldType::ftString || tamanho <= 0) {
        SetAsBytes(bytes, tamanho);
        return;
    }
    auto& c = fDataSet->celulaEdicao(*this);
    c.nulo = false;
    c.texto.clear();
    c.emprestado = bytes;
    c.tamanhoEmprestado = static_cast<size_t>(std::min<qsizetype>(tamanho, fTamanho));
}

void TField::SetAsDate(const QDate& valor) {
    if (!valor.isValid()) {
        Clear();
        return;
    }
    // SetAsDate and SetAsDateTime forward to each other only for the other's type, so the value
    // settles after one step; a date gains midnight, a date-time loses its time.
    if (fTipo == TFieldType::ftDateTime) {
        SetAsDateTime(QDateTime(valor, QTime(0, 0), Qt::UTC));
        return;
    }
    // Text fields receive the formatted date; numeric fields reach the parser in SetAsString and
    // throw.
    if (fTipo != TFieldType::ftDate) {
        SetAsString(valor.toString(QStringLiteral("dd/MM/yyyy")));
        return;
    }
    auto& c = fDataSet->celulaEdicao(*this);
    c.nulo = false;
    c.inteiro = valor.toJulianDay();
}

void TField::SetAsDateTime(const QDateTime& valor) {
    if (!valor.isValid()) {
        Clear();
        return;
    }
    if (fTipo == TFieldType::ftDate) {
        SetAsDate(valor.date());
        return;
    }
    if (fTipo != TFieldType::ftDateTime) {
        SetAsString(valor.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        return;
    }
    auto& c = fDataSet->celulaEdicao(*this);
    c.nulo = false;
    // The inverse of dataHoraDeMs: 01:00 on 1 January 1970, Julian day 2440588, is 2440588 *
    // 86400000 + 3600000 = 210866806800000. Only the date and clock time are kept; the time zone
    // is dropped and the value reads back as UTC.
    c.inteiro = valor.date().toJulianDay() * kMsPorDia + valor.time().msecsSinceStartOfDay();
}

void TField::Clear() {
    auto& c = fDataSet->celulaEdicao(*this);
    c.nulo = true;
    // serializar writes the fixed slot even for a null, so zeroing the values keeps old numbers
    // out of the record.
    c.inteiro = 0;
    c.real = 0;
    c.limparTexto();
}

// ---------------------------------------------------------------------------------------------------------
// TClientDataSet

TClientDataSet::TClientDataSet(QObject* pai) : QObject(pai) {}

TClientDataSet::~TClientDataSet() {
    descartarLinhas();
}

// Frees rows by origin: those that outgrew their first place own a new[] array, while the rest
// live in fArmazem and go with its blocks. The list is emptied before the blocks are freed, so no
// row is left pointing at released memory.
void TClientDataSet::descartarLinhas() {
    for (const Linha& l : fLinhas)
        if (l.propria) delete[] l.dados;
    fLinhas.clear();
    fLinhas.shrink_to_fit();
    fArmazem.liberar();
}

// Hands out consecutive pieces of the last block. A piece never spans two blocks, so what is left
// of a block that is too full stays unused, and single pieces are never given back: only liberar
// frees them, all at once.
char* TClientDataSet::Armazem::reservar(size_t tamanho) {
    // Rounds up to a multiple of 8, so each row starts on an 8-byte boundary of its block: 13
    // becomes 16.
    tamanho = (tamanho + 7) & ~size_t(7);
    if (fBlocos.empty() || fBlocos.back().tamanho - fBlocos.back().usado < tamanho) {
        // A request larger than a block gets whole multiples of the block size: 9 MB takes 16 MB.
        const size_t t = std::max(kBloco, (tamanho + kBloco - 1) / kBloco * kBloco);
        void* p = Memoria::reservar(t);
        if (!p) throw std::bad_alloc();
        fBlocos.push_back({static_cast<char*>(p), t, 0});
    }
    Bloco& b = fBlocos.back();
    char* r = b.base + b.usado;
    b.usado += tamanho;
    return r;
}

void TClientDataSet::Armazem::liberar() {
    for (const Bloco& b : fBlocos)
        Memoria::liberar(b.base, b.tamanho);
    fBlocos.clear();
}

void TClientDataSet::AddFieldDef(const QString& nome, TFieldType tipo, int tamanho) {
    if (Active())
        throw EFalha::erro(QStringLiteral("A estrutura da tabela não pode mudar com a tabela aberta."));
    if (tipo == TFieldType::ftString && tamanho <= 0)
        throw EFalha::erro(QStringLiteral("O campo de texto %1 precisa de um tamanho.").arg(nome));
    // Names are compared without case because fPorNome is keyed by the lower-case name; two names
    // differing only in case would share one key.
    for (const auto& d : fDefinicoes)
        if (d.nome.compare(nome, Qt::CaseInsensitive) == 0)
            throw EFalha::erro(QStringLiteral("O campo %1 já existe na tabela.").arg(nome));
    fDefinicoes.push_back({nome, tipo, tipo == TFieldType::ftString ? tamanho : 0});
}

void TClientDataSet::ClearFieldDefs() {
    if (Active())
        throw EFalha::erro(QStringLiteral("A estrutura da tabela não pode mudar com a tabela aberta."));
    fDefinicoes.clear();
    fCampos.clear();
    fPorNome.clear();
}

// Derives the record layout and replaces every TField, so references obtained earlier from Fields
// or FindField no longer hold.
void TClientDataSet::montarEstrutura() {
    fCampos.clear();
    fPorNome.clear();
    fFixos = 0;
    fTextos = 0;
    fColunasTexto.clear();
    for (const auto& d : fDefinicoes) {
        const int indice = static_cast<int>(fCampos.size());
        // Text and fixed-size fields number their slots separately: integer, text, date get slots
        // 0, 0 and 1, leaving fFixos at 2 and fTextos at 1.
        const int vaga = d.tipo == TFieldType::ftString ? fTextos++ : fFixos++;
        if (d.tipo == TFieldType::ftString) fColunasTexto.push_back(indice);
        fCampos.emplace_back(new TField(this, indice, d.nome, d.tipo, d.tamanho, vaga));
        fPorNome.insert(d.nome.toLower(), indice);
    }
    // One null bit for each field, rounded up to whole bytes: 8 fields take 1 byte and 9 take 2.
    fBytesNulos = (FieldCount() + 7) / 8;
    fBuffer.assign(fCampos.size(), Celula{});
}

const TField& TClientDataSet::Fields(int indice) const {
    if (indice < 0 || indice >= FieldCount())
        throw EFalha::erro(QStringLiteral("A tabela não tem o campo de número %1.").arg(indice));
    return *fCampos[indice];
}

TField& TClientDataSet::Fields(int indice) {
    // The cast only removes the const that as_const added; this object is not const here, so one
    // lookup serves both overloads.
    return const_cast<TField&>(std::as_const(*this).Fields(indice));
}

const TField* TClientDataSet::FindField(const QString& nome) const {
    const auto it = fPorNome.constFind(nome.toLower());
    return it == fPorNome.constEnd() ? nullptr : fCampos[*it].get();
}

TField* TClientDataSet::FindField(const QString& nome) {
    return const_cast<TField*>(std::as_const(*this).FindField(nome));
}

const TField& TClientDataSet::FieldByName(const QString& nome) const {
    if (const auto* campo = FindField(nome)) return *campo;
    throw EFalha::erro(QStringLiteral("Campo \"%1\" não encontrado na tabela.").arg(nome));
}

TField& TClientDataSet::FieldByName(const QString& nome) {
    return const_cast<TField&>(std::as_const(*this).FieldByName(nome));
}

// Starts an empty table from the current definitions even when one is already open, dropping its
// rows and any pending edit; Open leaves an open table as it is.
void TClientDataSet::CreateDataSet() {
    if (fDefinicoes.empty()) throw EFalha::erro(QStringLiteral("A tabela não tem campos definidos."));
    // The rows go before the layout changes, since their records can only be read with the field
    // counts they were written with.
    descartarLinhas();
    montarEstrutura();
    fEstado = TDataSetState::dsBrowse;
    fCursor = -1;
    fEof = fBof = true;
    emit tabelaReiniciada();
}

void TClientDataSet::Open() {
    if (Active()) return;
    // Comparing counts is enough to notice new definitions: AddFieldDef only appends to them, and
    // ClearFieldDefs empties both lists.
    if (fCampos.empty() || fCampos.size() != fDefinicoes.size()) montarEstrutura();
    if (fCampos.empty()) throw EFalha::erro(QStringLiteral("A tabela não tem campos definidos."));
    descartarLinhas();
    fEstado = TDataSetState::dsBrowse;
    fCursor = -1;
    fEof = fBof = true;
    emit tabelaReiniciada();
}

// Drops the rows and any pending edit without posting it; the field definitions remain, so Open
// gives an empty table of the same structure.
void TClientDataSet::Close() {
    if (!Active()) return;
    descartarLinhas();
    fEstado = TDataSetState::dsInactive;
    fCursor = -1;
    fEof = fBof = true;
    limparBuffer();
    emit tabelaReiniciada();
}

void TClientDataSet::exigirAtiva() const {
    if (!Active()) throw EFalha::erro(QStringLiteral("A tabela está fechada."));
}

void TClientDataSet::exigirEdicao() const {
    if (fEstado != TDataSetState::dsEdit && fEstado != TDataSetState::dsInsert) falhaEdicao();
}

void TClientDataSet::falhaEdicao() {
    throw EFalha::erro(QStringLiteral("A tabela não está em edição nem em inclusão."));
}

void TClientDataSet::limparBuffer() {
    for (auto& c : fBuffer) {
        c.nulo = true;
        c.inteiro = 0;
        c.real = 0;
        c.limparTexto();
    }
}

// Moving away from an edit stores it, so navigation can add a row and emit linhaInserida or
// linhaAlterada. A second Append in a row likewise keeps the first one.
void TClientDataSet::verificarModoNavegacao() {
    exigirAtiva();
    if (fEstado == TDataSetState::dsEdit || fEstado == TDataSetState::dsInsert) Post();
}

void TClientDataSet::Append() {
    verificarModoNavegacao();
    // Must follow verificarModoNavegacao, whose Post still needs the old cells. The cursor is
    // saved after it too, so Cancel returns to the row just posted.
    limparBuffer();
    fCursorAntes = fCursor;
    fEstado = TDataSetState::dsInsert;
}

void TClientDataSet::Edit() {
    exigirAtiva();
    // An edit already under way continues with its cells; loading the row again would lose the
    // changes.
    if (fEstado == TDataSetState::dsEdit || fEstado == TDataSetState::dsInsert) return;
    // With no row to change, editing an empty table becomes an insert.
    if (fLinhas.empty()) {
        Append();
        return;
    }
    // Loads before the state changes, so if registro throws the table is still browsing.
    carregarBuffer(fCursor);
    fEstado = TDataSetState::dsEdit;
}

// Measures the row first and then writes it with the same anchor, since the size and the stored
// ranges both depend on which text is shared. The state returns to browsing before the signal, so
// a connected slot reads the stored row and may navigate without posting again.
void TClientDataSet::Post() {
    exigirEdicao();
    const int ancora = textoAncora();
    const size_t tamanho = tamanhoSerializado(ancora);
    if (fEstado == TDataSetState::dsInsert) {
        // The spare room lets later edits grow the row in place: a 100-byte row gets a capacity of
        // 356 bytes.
        const size_t capacidade = tamanho + kFolga;
        Linha l{fArmazem.reservar(capacidade), static_cast<quint32>(capacidade), false};
        serializar(l.dados, tamanho, ancora);
        fLinhas.push_back(l);
        fEstado = TDataSetState::dsBrowse;
        fCursor = RecordCount() - 1;
        fEof = fBof = false;
        emit linhaInserida(fCursor);
    } else {
        Linha& l = fLinhas[static_cast<size_t>(fCursor)];
        // A row that no longer fits moves to an array of its own, again with spare room: at
        // capacity 356, an edit to 300 bytes stays and one to 400 moves to 656. Its old place in
        // fArmazem stays unused until all rows are dropped.
        if (tamanho > l.capacidade) {
            const size_t capacidade = tamanho + kFolga;
            char* novo = new char[capacidade];
            if (l.propria) delete[] l.dados;
            l = {novo, static_cast<quint32>(capacidade), true};
        }
        serializar(l.dados, tamanho, ancora);
        fEstado = TDataSetState::dsBrowse;
        emit linhaAlterada(fCursor);
    }
}

void TClientDataSet::Cancel() {
    if (fEstado == TDataSetState::dsInsert) fCursor = fCursorAntes;
    if (fEstado == TDataSetState::dsEdit || fEstado == TDataSetState::dsInsert)
        fEstado = TDataSetState::dsBrowse;
    limparBuffer();
}

void TClientDataSet::First() {
    verificarModoNavegacao();
    fCursor = fLinhas.empty() ? -1 : 0;
    fBof = true;
    // fEof is set only when there are no rows, so a loop that runs until fEof starts on row 0 and
    // skips an empty table.
    fEof = fLinhas.empty();
}

void TClientDataSet::Last() {
    verificarModoNavegacao();
    fCursor = RecordCount() - 1;
    fEof = true;
    fBof = fLinhas.empty();
}

// Reaching the last row does not set fEof; only a further call does, and the cursor stays there.
// With 3 rows, calls from the first give cursor 1, 2, and then 2 with fEof, so a loop handles the
// last row before it ends.
void TClientDataSet::Next() {
    verificarModoNavegacao();
    if (fCursor < RecordCount() - 1) {
        ++fCursor;
        fBof = false;
        fEof = false;
    } else {
        fEof = true;
    }
}

// Mirrors Next: fBof is set only by a call made on the first row or with no rows, and the cursor
// stays put.
void TClientDataSet::Prior() {
    verificarModoNavegacao();
    if (fCursor > 0) {
        --fCursor;
        fEof = false;
        fBof = false;
    } else {
        fBof = true;
    }
}

int TClientDataSet::RecNo() const {
    // A row being inserted counts as the one after the last, where Post will put it. Otherwise
    // numbers start at 1, and 0 means no current row.
    if (fEstado == TDataSetState::dsInsert) return RecordCount() + 1;
    return fCursor + 1;
}

void TClientDataSet::SetRecNo(int numero) {
    // Runs before the range check, so the number of a row still being inserted is accepted: it has
    // been posted by then.
    verificarModoNavegacao();
    if (numero < 1 || numero > RecordCount())
        throw EFalha::erro(QStringLiteral("A tabela não tem a linha %1.").arg(numero));
    fCursor = numero - 1;
    fEof = fBof = false;
}

// ---------------------------------------------------------------------------------------------------------
// Row storage

// The longest borrowed text of the row being posted (-1: none): the texts borrowed from within it are
// stored as a part of it.
int TClientDataSet::textoAncora() const {
    int ancora = -1;
    size_t maior = 0;
    for (const int i : fColunasTexto) {
        const Celula& c = fBuffer[static_cast<size_t>(i)];
        // The strict comparison keeps the first of equally long texts and leaves out empty ones.
        if (!c.nulo && c.emprestado && c.tamanhoEmprestado > maior) {
            maior = c.tamanhoEmprestado;
            ancora = i;
        }
    }
    return ancora;
}

// Whether a text is stored as a part of the anchor's bytes (the anchor itself is not).
bool TClientDataSet::partilhado(const Celula& c, int ancora) const {
    if (ancora < 0 || c.nulo || !c.emprestado) return false;
    const Celula& a = fBuffer[static_cast<size_t>(ancora)];
    // Addresses are compared as integers because ordering pointers into unrelated buffers has no
    // defined result.
    const auto inicio = reinterpret_cast<std::uintptr_t>(c.emprestado);
    const auto inicioAncora = reinterpret_cast<std::uintptr_t>(a.emprestado);
    // The text must lie wholly inside the anchor: with 50 bytes at 1000, a text of 20 at 1010 is
    // shared, while one of 20 at 1040 ends at 1060, past 1050, and gets its own copy.
    return &c != &a && inicio >= inicioAncora &&
           inicio + c.tamanhoEmprestado <= inicioAncora + a.tamanhoEmprestado;
}

// Must count exactly what serializar writes, as Post reserves memory by it. The parts are the
// total size, the null bits, 8 bytes for each fixed field, 8 for each text's limits, then the text
// bytes. An integer, the text "abc" and a date take 4 + 1 + 16 + 8 + 3 = 32.
size_t TClientDataSet::tamanhoSerializado(int ancora) const {
    size_t tamanho = 4 + static_cast<size_t>(fBytesNulos) + 8 * static_cast<size_t>(fFixos) +
                     8 * static_cast<size_t>(fTextos);
    for (const int i : fColunasTexto) {
        const Celula& c = fBuffer[static_cast<size_t>(i)];
        if (!c.nulo && !partilhado(c, ancora)) tamanho += c.bytes().size();
    }
    return tamanho;
}

void TClientDataSet::serializar(char* p, size_t tamanho, int ancora) const {
    // carregarBuffer finds the end of the text bytes from this total, which excludes the spare
    // capacity.
    gravarU32(p, static_cast<quint32>(tamanho));
    char* nulos = p + 4;
    // The memory may hold an earlier version of the row, whose null bits would otherwise remain,
    // since bits are only switched on below.
    std::memset(nulos, 0, static_cast<size_t>(fBytesNulos));
    char* fixos = nulos + fBytesNulos;
    char* limites = fixos + 8 * fFixos;
    char* textos = limites + 8 * fTextos;
    // The anchor's bytes first, then every other text that is not a part of them.
    quint32 fim = 0;
    // The anchor goes at offset 0, so a shared text's offset in the record equals its distance
    // from the anchor's first byte.
    if (ancora >= 0) {
        const Celula& a = fBuffer[static_cast<size_t>(ancora)];
        std::memcpy(textos, a.emprestado, a.tamanhoEmprestado);
        fim = static_cast<quint32>(a.tamanhoEmprestado);
    }
    for (const auto& campo : fCampos) {
        const Celula& c = fBuffer[static_cast<size_t>(campo->fIndice)];
        // Field 10 uses bit 2 of byte 1.
        if (c.nulo)
            nulos[campo->fIndice / 8] =
                static_cast<char>(nulos[campo->fIndice / 8] | (1 << (campo->fIndice % 8)));
        switch (campo->fTipo) {
        case TFieldType::ftString: {
            // A null text keeps this empty range at the current end and adds no bytes.
            quint32 inicio = fim, final = fim;
            if (campo->fIndice == ancora) {
                inicio = 0;
                final = static_cast<quint32>(c.tamanhoEmprestado);
            } else if (partilhado(c, ancora)) {
                // A text starting 10 bytes into the anchor with length 20 gets the range 10 to 30
                // and copies nothing.
                inicio = static_cast<quint32>(c.emprestado - fBuffer[static_cast<size_t>(ancora)].emprestado);
                final = inicio + static_cast<quint32>(c.tamanhoEmprestado);
            } else if (!c.nulo) {
                const std::string_view b = c.bytes();
                std::memcpy(textos + fim, b.data(), b.size());
                fim += static_cast<quint32>(b.size());
                final = fim;
            }
            gravarU32(limites + 8 * campo->fVaga, inicio);
            gravarU32(limites + 8 * campo->fVaga + 4, final);
            break;
        }
        case TFieldType::ftFloat:
            std::memcpy(fixos + 8 * campo->fVaga, &c.real, 8);
            break;
        default:
            std::memcpy(fixos + 8 * campo->fVaga, &c.inteiro, 8);
            break;
        }
    }
}

void TClientDataSet::carregarBuffer(int linha) {
    // The texts borrow a copy of the row's string bytes: those that shared the anchor's bytes share them again
    // when the row is posted.
    const char* reg = registro(linha);
    const char* limites = reg + 4 + fBytesNulos + 8 * fFixos;
    const size_t cabecalho = static_cast<size_t>(limites + 8 * fTextos - reg);
    // The copy is needed because Post may write over this very record, or free it, while the cells
    // still supply the texts. fTextosEdicao is filled before any cell points into it and must not
    // change until the edit ends.
    fTextosEdicao.assign(reg + cabecalho, lerU32(reg) - cabecalho);
    for (const auto& campo : fCampos) {
        Celula& c = fBuffer[static_cast<size_t>(campo->fIndice)];
        c.nulo = NuloEm(linha, campo->fIndice);
        c.inteiro = 0;
        c.real = 0;
        c.limparTexto();
        if (c.nulo) continue;
        switch (campo->fTipo) {
        case TFieldType::ftString: {
            const quint32 inicio = lerU32(limites + 8 * campo->fVaga);
            c.emprestado = fTextosEdicao.data() + inicio;
            c.tamanhoEmprestado = lerU32(limites + 8 * campo->fVaga + 4) - inicio;
            break;
        }
        case TFieldType::ftFloat:
            c.real = lerF64(campoFixo(reg, *campo));
            break;
        default:
            c.inteiro = lerI64(campoFixo(reg, *campo));
            break;
        }
    }
}

// The row check shared by the readers below. The pointer holds only until the row is posted again
// or the rows are dropped, as either may rewrite or free the record; the message counts rows from
// 1.
const char* TClientDataSet::registro(int linha) const {
    if (linha < 0 || linha >= RecordCount())
        throw EFalha::erro(QStringLiteral("A tabela não tem a linha %1.").arg(linha + 1));
    return fLinhas[static_cast<size_t>(linha)].dados;
}

const char* TClientDataSet::campoFixo(const char* reg, const TField& campo) const {
    return reg + 4 + fBytesNulos + 8 * campo.fVaga;
}

// Reads the stored record, so changes in an edit not yet posted do not show here or in the other
// readers by row and column.
bool TClientDataSet::NuloEm(int linha, int coluna) const {
    const char* reg = registro(linha);
    const TField& campo = Fields(coluna);
    // Where char is signed the shift may bring in sign bits; the final mask leaves only this
    // field's bit.
    return (reg[4 + campo.fIndice / 8] >> (campo.fIndice % 8)) & 1;
}

// Unlike TField::AsInteger, does not parse text: text and date columns give 0, the same as a null.
// A row or column out of range still throws.
qint32 TClientDataSet::InteiroEm(int linha, int coluna) const {
    const TField& campo = Fields(coluna);
    if (NuloEm(linha, coluna)) return 0;
    if (campo.fTipo == TFieldType::ftFloat) return static_cast<qint32>(std::llround(RealEm(linha, coluna)));
    if (campo.fTipo != TFieldType::ftInteger) return 0;
    return static_cast<qint32>(lerI64(campoFixo(registro(linha), campo)));
}

double TClientDataSet::RealEm(int linha, int coluna) const {
    const TField& campo = Fields(coluna);
    if (NuloEm(linha, coluna)) return 0;
    if (campo.fTipo == TFieldType::ftInteger) return InteiroEm(linha, coluna);
    if (campo.fTipo != TFieldType::ftFloat) return 0;
    return lerF64(campoFixo(registro(linha), campo));
}

QByteArray TClientDataSet::BytesEm(int linha, int coluna) const {
    const TField& campo = Fields(coluna);
    if (campo.fTipo != TFieldType::ftString || NuloEm(linha, coluna)) return {};
    const char* reg = registro(linha);
    const char* limites = reg + 4 + fBytesNulos + 8 * fFixos;
    const char* textos = limites + 8 * fTextos;
    // Both ends are stored because shared texts may overlap, so a text's end cannot be taken from
    // where the next one starts.
    const quint32 inicio = lerU32(limites + 8 * campo.fVaga);
    const quint32 fim = lerU32(limites + 8 * campo.fVaga + 4);
    return QByteArray(textos + inicio, static_cast<qsizetype>(fim - inicio));
}

// Nulls and columns that are not dates give dataZero, so only NuloEm tells a missing date from a
// stored 30/12/1899.
QDate TClientDataSet::DataEm(int linha, int coluna) const {
    const TField& campo = Fields(coluna);
    if (NuloEm(linha, coluna)) return dataZero();
    if (campo.fTipo == TFieldType::ftDate)
        return QDate::fromJulianDay(lerI64(campoFixo(registro(linha), campo)));
    if (campo.fTipo == TFieldType::ftDateTime) return DataHoraEm(linha, coluna).date();
    return dataZero();
}

QDateTime TClientDataSet::DataHoraEm(int linha, int coluna) const {
    const TField& campo = Fields(coluna);
    if (NuloEm(linha, coluna)) return QDateTime(dataZero(), QTime(0, 0), Qt::UTC);
    if (campo.fTipo == TFieldType::ftDateTime) return dataHoraDeMs(lerI64(campoFixo(registro(linha), campo)));
    if (campo.fTipo == TFieldType::ftDate) return QDateTime(DataEm(linha, coluna), QTime(0, 0), Qt::UTC);
    return QDateTime(dataZero(), QTime(0, 0), Qt::UTC);
}

QVariant TClientDataSet::ValorEm(int linha, int coluna) const {
    // The empty QVariant keeps a null apart from a stored zero, which the typed readers return
    // alike.
    if (NuloEm(linha, coluna)) return {};
    switch (Fields(coluna).fTipo) {
    case TFieldType::ftInteger:
        return InteiroEm(linha, coluna);
    case TFieldType::ftFloat:
        return RealEm(linha, coluna);
    case TFieldType::ftString:
        return Codificacao::decodificar(BytesEm(linha, coluna));
    case TFieldType::ftDate:
        return DataEm(linha, coluna);
    case TFieldType::ftDateTime:
        return DataHoraEm(linha, coluna);
    }
    return {};
}
