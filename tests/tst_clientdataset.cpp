/*
 * Checks an in-memory table of typed columns through its public calls, from defining the columns
 * to reading rows back. Each test builds its own table, so no rows carry over from one test to the
 * next. A row takes its values between Append or Edit and Post, or drops them on Cancel; the tests
 * then read it through the cursor or by row and column index. The cursor counts rows from 1, the
 * indexed reads and the signals from 0, so RecNo 2 is row 1 there. Misuse is expected to raise
 * EFalha.
 */
#include "platform/ClientDataSet.h"
#include "platform/Falha.h"

#include <QSignalSpy>
#include <QtTest>

#include <string>
#include <type_traits>
#include <utility>

// A const table hands out its columns for reading only.
static_assert(std::is_same_v<decltype(std::declval<const TClientDataSet&>().Fields(0)), const TField&>);
// The calls stand inside decltype and are not evaluated, so the empty name is not looked up; only
// the return types are compared.
static_assert(
    std::is_same_v<decltype(std::declval<const TClientDataSet&>().FieldByName(QString())), const TField&>);
static_assert(
    std::is_same_v<decltype(std::declval<const TClientDataSet&>().FindField(QString())), const TField*>);

// Qt Test runs the private slots as tests. The two helpers stay outside that section so that they
// are not run as tests themselves.
class TstClientDataSet : public QObject {
    Q_OBJECT

private:
    // Leaves the table open and empty. The order fixes the indexes used by the indexed reads: id
    // 0, valor 1, nome 2, dia 3, quando 4, obs 5. The narrow width of nome (5) is what the cutting
    // test relies on.
    static void define(TClientDataSet& t) {
        t.AddFieldDef(QStringLiteral("id"), TFieldType::ftInteger);
        t.AddFieldDef(QStringLiteral("valor"), TFieldType::ftFloat);
        t.AddFieldDef(QStringLiteral("nome"), TFieldType::ftString, 5);
        t.AddFieldDef(QStringLiteral("dia"), TFieldType::ftDate);
        t.AddFieldDef(QStringLiteral("quando"), TFieldType::ftDateTime);
        t.AddFieldDef(QStringLiteral("obs"), TFieldType::ftString, 100);
        t.CreateDataSet();
    }
    // Adds one posted row and leaves it current; the columns not set here stay null. The table
    // must be open.
    static void inclui(TClientDataSet& t, int id, const QString& nome) {
        t.Append();
        t.FieldByName(QStringLiteral("id")).SetAsInteger(id);
        t.FieldByName(QStringLiteral("nome")).SetAsString(nome);
        t.Post();
    }

private slots:
    void valoresGravadosELidos();
    void nuloLidoComoZero();
    void textoCortadoEmBytes();
    void conversoesDeTexto();
    void cursorPercorreNaOrdem();
    void edicaoDeLinhaQualquerAvisaAMudanca();
    void cancelarDescartaInclusaoEEdicao();
    void navegarGravaInclusaoPendente();
    void fecharDescartaLinhas();
    void errosDeUso();
    // Qt Test pairs this slot with the test of the same name without _data and runs that test once
    // per row it adds.
    void textosEmprestadosDeUmaLinha_data();
    void textosEmprestadosDeUmaLinha();
};

void TstClientDataSet::valoresGravadosELidos() {
    TClientDataSet t;
    define(t);
    t.Append();
    t.FieldByName(QStringLiteral("ID")).SetAsInteger(-7); // names ignore letter case
    t.FieldByName(QStringLiteral("valor")).SetAsFloat(1234.56);
    t.FieldByName(QStringLiteral("nome")).SetAsString(QStringLiteral("Ação"));
    t.FieldByName(QStringLiteral("dia")).SetAsDate(QDate(2024, 2, 29));
    t.FieldByName(QStringLiteral("quando")).SetAsDateTime(QDateTime(QDate(2024, 3, 15), QTime(14, 30, 5)));
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsString(),
             QStringLiteral("Ação")); // read while inserting
    t.Post();
    QCOMPARE(t.RecordCount(), 1);
    QCOMPARE(t.RecNo(), 1);
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), -7);
    QCOMPARE(t.FieldByName(QStringLiteral("valor")).AsFloat(), 1234.56);
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsString(), QStringLiteral("Ação"));
    // The stored text is Windows-1252, one byte per character: ç is E7 and ã is E3. In UTF-8 the
    // same word would take six bytes and not fit the five of nome.
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsBytes(), QByteArray("A\xe7\xe3o"));
    QCOMPARE(t.FieldByName(QStringLiteral("dia")).AsDate(), QDate(2024, 2, 29));
    QCOMPARE(t.FieldByName(QStringLiteral("quando")).AsString(), QStringLiteral("15/03/2024 14:30:05"));
    QCOMPARE(t.FieldByName(QStringLiteral("quando")).AsDateTime().time(), QTime(14, 30, 5));
    QVERIFY(t.FieldByName(QStringLiteral("obs")).IsNull());
    // Row 0 is the record with RecNo 1, and column 1 is valor.
    QCOMPARE(t.ValorEm(0, 1).toDouble(), 1234.56);
    // A null value, here the unset obs, comes out as an invalid QVariant, which keeps it distinct
    // from an empty text or a zero.
    QVERIFY(!t.ValorEm(0, 5).isValid());
}

void TstClientDataSet::nuloLidoComoZero() {
    TClientDataSet t;
    define(t);
    t.Append();
    // Posting without setting any field is allowed and gives a row with every column null.
    t.Post();
    for (int i = 0; i < t.FieldCount(); ++i)
        QVERIFY2(t.Fields(i).IsNull(), qPrintable(t.Fields(i).FieldName()));
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 0);
    QCOMPARE(t.FieldByName(QStringLiteral("valor")).AsFloat(), 0.0);
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsString(), QString());
    // A null date reads as 30/12/1899, day zero of Delphi's TDateTime, and not as an invalid
    // QDate. Code that must tell the two apart has to ask IsNull.
    QCOMPARE(t.FieldByName(QStringLiteral("dia")).AsDate(), QDate(1899, 12, 30));
    QCOMPARE(t.FieldByName(QStringLiteral("quando")).AsDateTime(),
             QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC));
    // An empty text is stored as null, a zero is not.
    t.Edit();
    t.FieldByName(QStringLiteral("nome")).SetAsString(QString());
    t.FieldByName(QStringLiteral("id")).SetAsInteger(0);
    t.Post();
    QVERIFY(t.FieldByName(QStringLiteral("nome")).IsNull());
    QVERIFY(!t.FieldByName(QStringLiteral("id")).IsNull());
    t.Edit();
    // Clear is the way back to null for a number, since setting 0 stores a real value.
    t.FieldByName(QStringLiteral("id")).Clear();
    t.Post();
    QVERIFY(t.FieldByName(QStringLiteral("id")).IsNull());
}

void TstClientDataSet::textoCortadoEmBytes() {
    TClientDataSet t;
    define(t);
    t.Append();
    t.FieldByName(QStringLiteral("nome")).SetAsString(QStringLiteral("Éramos seis"));
    t.FieldByName(QStringLiteral("obs")).SetAsString(QStringLiteral("emoji \U0001F600 fora"));
    t.Post();
    // The width counts Windows-1252 bytes, so five bytes keep five letters: É takes one byte.
    // Cutting in UTF-8, where É takes two, would leave only "Éram".
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsString(), QStringLiteral("Éramo"));
    // Characters without a Windows-1252 byte become '?', one per UTF-16 unit.
    QCOMPARE(t.FieldByName(QStringLiteral("obs")).AsString(), QStringLiteral("emoji ?? fora"));
}

void TstClientDataSet::conversoesDeTexto() {
    TClientDataSet t;
    define(t);
    t.Append();
    // Leading zeros are accepted but not kept: the column stores the number 123 and gives back
    // "123".
    t.FieldByName(QStringLiteral("id")).SetAsString(QStringLiteral("000123"));
    // The decimal separator is the comma, so this text is twelve and a half.
    t.FieldByName(QStringLiteral("valor")).SetAsString(QStringLiteral("12,5"));
    t.FieldByName(QStringLiteral("dia")).SetAsString(QStringLiteral("01/02/2024"));
    t.FieldByName(QStringLiteral("quando")).SetAsString(QStringLiteral("01/02/2024 23:59:59"));
    t.Post();
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 123);
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsString(), QStringLiteral("123"));
    QCOMPARE(t.FieldByName(QStringLiteral("valor")).AsFloat(), 12.5);
    QCOMPARE(t.FieldByName(QStringLiteral("dia")).AsString(), QStringLiteral("01/02/2024"));
    QCOMPARE(t.FieldByName(QStringLiteral("quando")).AsDateTime().time(), QTime(23, 59, 59));
    t.Edit();
    // The first has a stray letter; the second is all digits but exceeds 2147483647, the largest
    // 32-bit integer.
    const QStringList ruins = {QStringLiteral("12a"), QStringLiteral("99999999999")};
    for (const QString& ruim : ruins) {
        try {
            t.FieldByName(QStringLiteral("id")).SetAsString(ruim);
            QFAIL("a text that is no 32-bit integer must be refused");
        } catch (const EFalha& f) {
            QCOMPARE(f.tipo(), EFalha::Tipo::Erro);
            QVERIFY(f.texto().contains(ruim));
        }
    }
    // The text has the right form, but February has no day 31, so the date must exist and not
    // merely parse.
    QVERIFY_THROWS_EXCEPTION(EFalha,
                             t.FieldByName(QStringLiteral("dia")).SetAsString(QStringLiteral("31/02/2024")));
    t.Cancel();
    // Still the posted value: neither of the refused texts has reached the row.
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 123);
}

void TstClientDataSet::cursorPercorreNaOrdem() {
    TClientDataSet t;
    define(t);
    // An empty table is at its end from the start, so a loop on Eof runs zero times; RecNo 0 means
    // there is no current row.
    QVERIFY(t.Eof());
    QCOMPARE(t.RecNo(), 0);
    t.First();
    QVERIFY(t.Eof() && t.Bof());
    for (int i = 1; i <= 4; ++i)
        inclui(t, i * 10, QString::number(i));
    QCOMPARE(t.RecNo(), 4); // the appended row is the current one
    QList<int> vistos;
    // Eof turns true only when Next fails to move past the last row. Were it true on arriving at
    // row 4, the loop would leave out 40.
    for (t.First(); !t.Eof(); t.Next())
        vistos << t.FieldByName(QStringLiteral("id")).AsInteger();
    QCOMPARE(vistos, (QList<int>{10, 20, 30, 40}));
    // The failed Next leaves the cursor on row 4, not beyond it, which is why the Prior below
    // lands on 3.
    QCOMPARE(t.RecNo(), 4);
    t.Prior();
    QCOMPARE(t.RecNo(), 3);
    t.SetRecNo(2);
    QCOMPARE(t.FieldByName(QStringLiteral("id")).AsInteger(), 20);
    t.Last();
    QCOMPARE(t.RecNo(), 4);
    // Unlike arriving by Next, Last sets Eof at once, although row 4 is current and readable.
    QVERIFY(t.Eof());
}

void TstClientDataSet::edicaoDeLinhaQualquerAvisaAMudanca() {
    TClientDataSet t;
    define(t);
    // The spies record each signal with its arguments; at(n).at(0) is the first argument of the
    // n-th emission, the row index.
    QSignalSpy inseridas(&t, &TClientDataSet::linhaInserida);
    QSignalSpy alteradas(&t, &TClientDataSet::linhaAlterada);
    for (int i = 1; i <= 3; ++i)
        inclui(t, i, QStringLiteral("n%1").arg(i));
    QCOMPARE(inseridas.count(), 3);
    // The third insertion reports index 2, the zero-based place of RecNo 3.
    QCOMPARE(inseridas.at(2).at(0).toInt(), 2);
    t.SetRecNo(2);
    t.Edit();
    // obs was null in this row and now takes over forty bytes, while nome shrinks from two bytes
    // to one. The checks on rows 0 and 2 below show that the change in size does not disturb the
    // neighbours.
    t.FieldByName(QStringLiteral("obs"))
        .SetAsString(QStringLiteral("resposta do servidor, mais longa que antes"));
    t.FieldByName(QStringLiteral("nome")).SetAsString(QStringLiteral("x"));
    t.Post();
    // One signal for the Post, although two fields were changed.
    QCOMPARE(alteradas.count(), 1);
    QCOMPARE(alteradas.at(0).at(0).toInt(), 1);
    QCOMPARE(t.BytesEm(1, 5), QByteArray("resposta do servidor, mais longa que antes"));
    QCOMPARE(t.BytesEm(1, 2), QByteArray("x"));
    QCOMPARE(t.InteiroEm(1, 0), 2); // the other values of the row are kept
    QCOMPARE(t.BytesEm(0, 2), QByteArray("n1"));
    QCOMPARE(t.BytesEm(2, 2), QByteArray("n3"));
    QCOMPARE(t.RecNo(), 2);
}

void TstClientDataSet::cancelarDescartaInclusaoEEdicao() {
    TClientDataSet t;
    define(t);
    QSignalSpy inseridas(&t, &TClientDataSet::linhaInserida);
    inclui(t, 1, QStringLiteral("a"));
    t.Append();
    t.FieldByName(QStringLiteral("id")).SetAsInteger(2);
    t.Cancel();
    QCOMPARE(t.RecordCount(), 1);
    // Cancelling the insertion brings the cursor back to the row that was current before Append.
    QCOMPARE(t.RecNo(), 1);
    // Insertion is signalled by Post, not by Append: the cancelled row adds nothing to the count.
    QCOMPARE(inseridas.count(), 1);
    t.Edit();
    t.FieldByName(QStringLiteral("nome")).SetAsString(QStringLiteral("b"));
    t.Cancel();
    QCOMPARE(t.FieldByName(QStringLiteral("nome")).AsString(), QStringLiteral("a"));
}

void TstClientDataSet::navegarGravaInclusaoPendente() {
    TClientDataSet t;
    define(t);
    inclui(t, 1, QStringLiteral("a"));
    t.Append();
    t.FieldByName(QStringLiteral("id")).SetAsInteger(2);
    // Moving the cursor posts the pending row first, then goes to row 1. A caller who wants to
    // drop the row must call Cancel before navigating.
    t.First();
    QCOMPARE(t.State(), TDataSetState::dsBrowse);
    QCOMPARE(t.RecordCount(), 2);
    QCOMPARE(t.RecNo(), 1);
    t.Append(); // Append also posts a pending one
    t.FieldByName(QStringLiteral("id")).SetAsInteger(3);
    t.Append();
    // The second Append has already posted the row with id 3, so Cancel drops only the new fourth
    // row and three remain.
    t.Cancel();
    QCOMPARE(t.RecordCount(), 3);
}

void TstClientDataSet::fecharDescartaLinhas() {
    TClientDataSet t;
    define(t);
    // Attached after define, so the first CreateDataSet is not counted. The 3 checked at the end
    // is the total after Close, Open and the second CreateDataSet; inserting rows adds none.
    QSignalSpy reinicios(&t, &TClientDataSet::tabelaReiniciada);
    inclui(t, 1, QStringLiteral("a"));
    t.Close();
    QVERIFY(!t.Active());
    QCOMPARE(t.RecordCount(), 0);
    // Close drops the rows but keeps the columns, so Open works without defining them again.
    t.Open();
    QVERIFY(t.Active());
    QCOMPARE(t.RecordCount(), 0);
    inclui(t, 2, QStringLiteral("b"));
    t.CreateDataSet();
    QCOMPARE(t.RecordCount(), 0);
    QCOMPARE(reinicios.count(), 3);
}

void TstClientDataSet::errosDeUso() {
    TClientDataSet t;
    QVERIFY_THROWS_EXCEPTION(EFalha, t.CreateDataSet()); // no columns
    // The refused CreateDataSet leaves the table usable: columns can still be added and the table
    // created.
    define(t);
    QVERIFY_THROWS_EXCEPTION(EFalha, t.FieldByName(QStringLiteral("naoexiste")));
    QVERIFY(t.FindField(QStringLiteral("naoexiste")) == nullptr);
    QVERIFY_THROWS_EXCEPTION(EFalha, t.FieldByName(QStringLiteral("id")).SetAsInteger(1)); // not editing
    QVERIFY_THROWS_EXCEPTION(EFalha, t.Post());
    QVERIFY_THROWS_EXCEPTION(EFalha, t.AddFieldDef(QStringLiteral("x"), TFieldType::ftInteger)); // open
    // The table is open but has no rows, so record 1 is out of range.
    QVERIFY_THROWS_EXCEPTION(EFalha, t.SetRecNo(1));
    t.Edit(); // on an empty table Edit appends
    QCOMPARE(t.State(), TDataSetState::dsInsert);
    t.Cancel();
    t.Close();
    // Closing keeps the columns, yet a row can only be added while the table is open.
    QVERIFY_THROWS_EXCEPTION(EFalha, t.Append());
}

// A row filled from a line: the line and parts of it borrowed, as the loader fills a note. The values read back
// are the borrowed bytes as they were at Post (the source may change afterwards), and an edit of any column
// keeps every other value, the shared parts of the line included.
void TstClientDataSet::textosEmprestadosDeUmaLinha_data() {
    QTest::addColumn<int>("coluna"); // the column edited after the post, -1 none
    QTest::addColumn<QByteArray>("novo"); // its new value (empty: null)
    QTest::newRow("sem edição") << -1 << QByteArray();
    // parteA was borrowed from inside the line; replacing it must leave the line itself and parteB
    // as they were.
    QTest::newRow("parte da linha") << 1 << QByteArray("ZZ");
    QTest::newRow("parte da linha anulada") << 2 << QByteArray();
    // The reverse case: the line is replaced, and the parts must keep their old bytes instead of
    // following the new text.
    QTest::newRow("a própria linha") << 0 << QByteArray("outra linha");
    QTest::newRow("texto de fora da linha") << 3 << QByteArray("resposta");
    QTest::newRow("coluna que não é texto") << 4 << QByteArray("7");
}

void TstClientDataSet::textosEmprestadosDeUmaLinha() {
    QFETCH(int, coluna);
    QFETCH(QByteArray, novo);
    TClientDataSet t;
    t.AddFieldDef(QStringLiteral("linha"), TFieldType::ftString, 50);
    t.AddFieldDef(QStringLiteral("parteA"), TFieldType::ftString, 4); // cuts what is borrowed
    t.AddFieldDef(QStringLiteral("parteB"), TFieldType::ftString, 10);
    t.AddFieldDef(QStringLiteral("fora"), TFieldType::ftString, 10);
    t.AddFieldDef(QStringLiteral("n"), TFieldType::ftInteger);
    t.CreateDataSet();
    // Two equal rows but for n: the second takes the edit of the data row, the first shows that it
    // is left untouched.
    for (int i = 1; i <= 2; ++i) {
        std::string linha = "0123456789ABCDEFGHIJ";
        std::string fora = "xyz";
        t.Append();
        // Only a pointer and a length are handed over, so the buffer must stay alive and unchanged
        // until Post.
        t.Fields(0).SetAsBytesEmprestados(linha.data(), static_cast<qsizetype>(linha.size()));
        // Six bytes from offset 2 are "234567"; the width of 4 keeps "2345".
        t.Fields(1).SetAsBytesEmprestados(linha.data() + 2, 6);
        t.Fields(2).SetAsBytesEmprestados(linha.data() + 10, 10); // the line's end
        t.Fields(3).SetAsBytesEmprestados(fora.data(), static_cast<qsizetype>(fora.size()));
        t.Fields(4).SetAsInteger(i);
        t.Post();
        // Same length, so the bytes are overwritten in place: a value still pointing at the buffer
        // after Post would read back as '#'.
        linha.assign(linha.size(), '#'); // the reader's buffer takes the next line
        fora.assign(fora.size(), '#');
    }
    // The values of the second row before any edit; the edited column is replaced below.
    QList<QVariant> esperado = {QByteArray("0123456789ABCDEFGHIJ"), QByteArray("2345"), QByteArray("ABCDEFGHIJ"),
                                QByteArray("xyz"), 2};
    if (coluna >= 0) {
        t.SetRecNo(2);
        t.Edit();
        if (coluna == 4)
            t.Fields(4).SetAsString(QString::fromLatin1(novo));
        else
            t.Fields(coluna).SetAsBytes(novo);
        t.Post();
        // The variant must hold the type the column is read back with, an int for n and bytes for
        // the rest.
        esperado[coluna] = coluna == 4 ? QVariant(novo.toInt()) : QVariant(novo);
    }
    for (int c = 0; c < 5; ++c) {
        const QVariant lido = c == 4 ? QVariant(t.InteiroEm(1, c)) : QVariant(t.BytesEm(1, c));
        QCOMPARE(lido, esperado[c]);
        // Null is expected only in the edited column, and only when its new value is empty. With
        // coluna at -1 no column matches, so novo being empty there does not matter.
        QCOMPARE(t.NuloEm(1, c), c == coluna && novo.isEmpty());
    }
    // The first row, never edited, and an edit through the cursor that reads the values back.
    QCOMPARE(t.BytesEm(0, 0), QByteArray("0123456789ABCDEFGHIJ"));
    QCOMPARE(t.BytesEm(0, 2), QByteArray("ABCDEFGHIJ"));
    t.SetRecNo(1);
    t.Edit();
    QCOMPARE(t.Fields(1).AsBytes(), QByteArray("2345"));
    // Only n changes. The borrowed values must survive this Post too, though their source buffers
    // are gone by now.
    t.Fields(4).SetAsInteger(9);
    t.Post();
    QCOMPARE(t.BytesEm(0, 1), QByteArray("2345"));
    QCOMPARE(t.BytesEm(0, 3), QByteArray("xyz"));
    QCOMPARE(t.InteiroEm(0, 4), 9);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include that follows
// is required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstClientDataSet)
#include "tst_clientdataset.moc"
