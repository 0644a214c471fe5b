/*
 * Drives the batch loader end to end: lines built with LinhaTeste are written to a file,
 * TNFSeValidate loads that file into a TClientDataSet, and the tests compare the rows, the exact
 * message and the line reached. Most tests go through carrega, which turns a thrown EFalha into a
 * plain Resultado, while the tests on the collector, the progress notices and a changed layout
 * talk to the validator directly. The tables of accepted and refused values change a field or two
 * of a valid line, so a failure points at one rule. Positions in the expected messages count from
 * 1, as in the layout, whereas indexes into byte arrays count from 0. The last test but one covers
 * TFalhasLote, which walks a file and reports its faults without a table.
 */
#include "batch/FalhasLote.h"
#include "batch/NFSeValidateClass.h"
#include "tests/LinhaTeste.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// What one load ended with.
struct Resultado {
    // Stays true unless an EFalha was caught; in that case the type and text below hold what it
    // carried.
    bool ok = true;
    bool arquivo = false; // EFalhaArquivo
    EFalha::Tipo tipo = EFalha::Tipo::Informacao;
    QString texto;
    // Stays 0, like the municipality, when the validator's constructor itself throws, since there
    // is then no object to ask.
    int linhaAtual = 0;
    qint32 municipio = 0;
};

// Turns the type into the word used in the table of refusals, so that a mismatch is reported as
// words. A type that is neither Erro nor Alerta gives "informacao".
const char* nomeTipo(EFalha::Tipo t) {
    return t == EFalha::Tipo::Erro ? "erro" : t == EFalha::Tipo::Alerta ? "alerta" : "informacao";
}

// A line built from the valid one with overrides: pairs of (field name or "@position", text).
QByteArray linhaCom(const QStringList& trocas) {
    // Starts from the valid line, so a row of a table names just what it changes; a later pair is
    // applied on top of the earlier ones.
    LinhaTeste l;
    // Takes the texts two by two; the test on i + 1 leaves out a last name without a text instead
    // of reading past the end of the list.
    for (int i = 0; i + 1 < trocas.size(); i += 2) {
        if (trocas[i].startsWith(QLatin1Char('@')))
            l.bruto(trocas[i].mid(1).toInt(), Codificacao::codificar(trocas[i + 1]));
        else
            l.set(trocas[i], trocas[i + 1]);
    }
    return l.bytes();
}

// Text written in UTF-8 as the loader reads it (each byte one Windows-1252 character), for the tables of
// changes below; "Pão" becomes "PÃ£o".
QString emUtf8(const QString& texto) {
    // "ã" is the bytes C3 A3 in UTF-8, which read as Windows-1252 are the two characters "Ã£".
    // When the line is encoded again those same two bytes come out, so the file holds what a
    // program writing UTF-8 would have put there.
    return Codificacao::decodificar(texto.toUtf8());
}

} // namespace

// The object lives through the whole run, so its one member is shared by the tests; everything
// else, the table and the validator included, is local to a test.
class TstLote : public QObject {
    Q_OBJECT

private:
    // Holds the files the tests write; its own path also serves as a path that exists but is not a
    // file.
    PastaDeLotes fLotes;

    // Returns the path of the file written, ready for the validator's constructor, which refuses a
    // path that does not exist.
    QString grava(const QByteArray& conteudo) { return fLotes.grava(conteudo); }

    // One load from bytes to outcome. Just EFalha and what derives from it become a Resultado;
    // another exception goes on to the test framework and fails the test. The table is left as the
    // load left it, so the caller can check what was kept after a failure.
    Resultado carrega(const QByteArray& conteudo, TClientDataSet& cds, bool retorno = false) {
        // Prepares the columns before each load. Some tests pass the same table twice and count
        // its records afterwards, so a second load must not add to the rows of the first.
        CriaCDSNotas(cds);
        Resultado r;
        try {
            TNFSeValidate v(grava(conteudo));
            // The inner try is there because v is destroyed before the outer handler runs: the
            // line and the municipality have to be read here, while the object still exists.
            try {
                v.Validate(cds, retorno);
            } catch (...) {
                r.linhaAtual = v.GetLinhaAtual();
                r.municipio = v.GetMunicipio();
                // A bare throw passes on the same exception object, so the outer handler still
                // sees its real class and the dynamic_cast to EFalhaArquivo works. Throwing a copy
                // as EFalha would lose it.
                throw;
            }
            r.linhaAtual = v.GetLinhaAtual();
            r.municipio = v.GetMunicipio();
        } catch (const EFalha& f) {
            r.ok = false;
            r.arquivo = dynamic_cast<const EFalhaArquivo*>(&f) != nullptr;
            r.tipo = f.tipo();
            r.texto = f.texto();
        }
        return r;
    }

    // Reads the current record's column as the kind of value the tables expect: int, double or
    // text. A null column gives an invalid QVariant, which keeps "empty" apart from 0 and from an
    // empty text. Dates take the default branch, so they are compared as text such as
    // "29/02/2024".
    static QVariant coluna(TClientDataSet& cds, const char* nome) {
        TField& c = cds.FieldByName(QString::fromLatin1(nome));
        if (c.IsNull()) return {};
        switch (c.DataType()) {
        case TFieldType::ftInteger:
            return c.AsInteger();
        case TFieldType::ftFloat:
            return c.AsFloat();
        default:
            return c.AsString();
        }
    }

private slots:
    // Qt Test calls the private slots in the order of declaration and does not run those ending in
    // _data as tests: it uses them to fill the rows of the slot with the same name before the
    // suffix. Renaming one of a pair means renaming the other, or QFETCH finds no data.
    void layoutDe58Campos();
    void colunasDaTabela();
    void linhaValidaEnche();
    void linhaCurtaELonga();
    void aceita_data();
    void aceita();
    void recusa_data();
    void recusa();
    void tamanhoDaLinha_data();
    void tamanhoDaLinha();
    void fimDeLinhaECtrlZ_data();
    void fimDeLinhaECtrlZ();
    void linhasAtravessamALeitura();
    void textoEmQualquerAlinhamento();
    void numerosEmQualquerAlinhamento();
    void falhaNaTerceiraLinhaGuardaAsAnteriores();
    void regraDaLinhaGuardaALinhaParcial();
    void municipioDiferenteDescartaALinha();
    void arquivoAusenteOuIlegivel();
    void tipoDesconhecido();
    void retorno_data();
    void retorno();
    void retornoNaoExigeTamanho();
    void coletaPrimeiraFalhaDeCadaLinha();
    void percorreTodasAsFalhas();
    void progresso();
};

// Checks the loader's layout against the independent list in LinhaTeste, so a field moved or
// resized in one of the two is noticed.
void TstLote::layoutDe58Campos() {
    // The constructor needs an existing file even though nothing is loaded here; the layout can be
    // read before Validate.
    TNFSeValidate v(grava(LinhaTeste().bytes()));
    const TNFSeValidate::TLayout& layout = v.GetListFields();
    const auto& esperado = LinhaTeste::campos();
    // Holds indexes rather than entries because the same index selects the name in kCamposNota.
    // Entries whose pIni is not positive are not taken from the line and are left out.
    QList<int> daLinha; // the fields read from the line, in layout order
    for (int i = 0; i < static_cast<int>(layout.size()); ++i)
        if (layout[static_cast<size_t>(i)].pIni > 0) daLinha << i;
    // A failed QCOMPARE returns from the test, so the loop below does not index daLinha beyond its
    // end.
    QCOMPARE(daLinha.size(), 58);
    // The position at which the next field must start. For example pnr_rps starts at 59 and takes
    // 15 bytes, so pnr_serierps has to start at 74.
    int proxima = 1;
    for (int i = 0; i < 58; ++i) {
        const TNFSeField& c = layout[static_cast<size_t>(daLinha[i])];
        const QString nome = QString::fromLatin1(kCamposNota[static_cast<size_t>(daLinha[i])].nome);
        const auto& e = esperado[i];
        // Translates the one-letter types of the expected list; a letter not named here counts as
        // Varchar.
        const TTipoCampo tipo = e.tipo == 'i'   ? TTipoCampo::Integer
                                : e.tipo == 't' ? TTipoCampo::Timestamp
                                : e.tipo == 'a' ? TTipoCampo::AnoMes
                                : e.tipo == 'd' ? TTipoCampo::Date
                                : e.tipo == 'n' ? TTipoCampo::Numeric
                                                : TTipoCampo::Varchar;
        QCOMPARE(nome, QString::fromLatin1(e.nome));
        QCOMPARE(static_cast<int>(c.pTipo), static_cast<int>(tipo));
        QCOMPARE(c.pObrigatorio, e.obrigatorio);
        QCOMPARE(c.pIni, e.ini);
        QCOMPARE(c.pTamanho, e.tamanho);
        QCOMPARE(c.pIni, proxima); // no gaps, no overlaps
        proxima = c.pIni + c.pTamanho;
        // The longest name already reaches the limit: pds_complementoenderecoprestad has exactly
        // 30 characters, which is why it ends in the middle of a word.
        QVERIFY(nome.size() <= 30);
    }
    // After the last field proxima is one past the end, hence the 1 taken off. The result is the
    // length of a long line; a short one lacks the last field, 16 bytes, and has 3427.
    QCOMPARE(proxima - 1, 3443);
}

// The table has 61 columns: two before the fields of the line, the 58 fields in layout order, and
// the raw line last. Field i of the line is therefore column i + 2, a shift other tests rely on
// when they address columns by number.
void TstLote::colunasDaTabela() {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    QCOMPARE(cds.FieldCount(), 61);
    QCOMPARE(cds.Fields(0).FieldName(), QStringLiteral("pId"));
    QCOMPARE(cds.Fields(1).FieldName(), QStringLiteral("pst_retorno"));
    // This width is also the cut applied to the answer of a return file: a longer message keeps
    // its first 200 characters.
    QCOMPARE(cds.Fields(1).Size(), 200);
    QCOMPARE(cds.Fields(60).FieldName(), QStringLiteral("plinha"));
    // Wide enough for a long line of 3443 bytes with an answer behind it.
    QCOMPARE(cds.Fields(60).Size(), 5000);
    const auto& campos = LinhaTeste::campos();
    for (int i = 0; i < 58; ++i)
        QCOMPARE(cds.Fields(i + 2).FieldName(), QString::fromLatin1(campos[i].nome));
    // Layout integer fields held as text keep their leading zeros; numeric fields are floats.
    QCOMPARE(cds.FieldByName(QStringLiteral("pnr_cnpjprestador")).DataType(), TFieldType::ftString);
    // A year and month such as 202403 is held as text too, not as a number or a date.
    QCOMPARE(cds.FieldByName(QStringLiteral("pnr_competencia")).DataType(), TFieldType::ftString);
    // The emission carries a time of day and needs a DateTime column; the cancellation is a day
    // alone.
    QCOMPARE(cds.FieldByName(QStringLiteral("pdt_emissao")).DataType(), TFieldType::ftDateTime);
    QCOMPARE(cds.FieldByName(QStringLiteral("pdt_cancelamento")).DataType(), TFieldType::ftDate);
    QCOMPARE(cds.FieldByName(QStringLiteral("pvl_outrasdeducoes")).DataType(), TFieldType::ftFloat);
}

// The full path of one good line: each kind of field is read once, and the blank ones are told
// apart from the ones filled with zeros.
void TstLote::linhaValidaEnche() {
    TClientDataSet cds;
    // The postal code is changed to one that starts with a zero, to show what an integer column
    // does with it.
    const QByteArray linha = LinhaTeste().set("pnr_cepprestador", "01310100").bytes();
    const Resultado r = carrega(linha + "\r\n", cds);
    QVERIFY2(r.ok, qPrintable(r.texto));
    QCOMPARE(cds.RecordCount(), 1);
    // The load leaves the cursor on the first record, so the columns below can be read without
    // moving it.
    QCOMPARE(cds.RecNo(), 1);
    // The municipality comes from pnm_cidadeprestador, which is an integer column in spite of
    // holding a city.
    QCOMPARE(r.municipio, 9999);
    QCOMPARE(coluna(cds, "pId"), QVariant(1));
    // The raw line is kept byte for byte, without the CR LF that ended it in the file.
    QCOMPARE(cds.FieldByName(QStringLiteral("plinha")).AsBytes(), linha);
    // In batch mode there is no answer to store, so this column stays null.
    QVERIFY(cds.FieldByName(QStringLiteral("pst_retorno")).IsNull());
    QCOMPARE(coluna(cds, "pnr_nfse"), QVariant(0)); // all zeros: zero, not empty
    QCOMPARE(coluna(cds, "pst_nfse"), QVariant(1));
    // A blank date is null, unlike the zeros of pnr_nfse above, which are a value.
    QVERIFY(cds.FieldByName(QStringLiteral("pdt_emissao")).IsNull());
    QCOMPARE(coluna(cds, "pnr_competencia"), QVariant(QStringLiteral("202403")));
    QCOMPARE(coluna(cds, "pnr_rps"), QVariant(123));
    QCOMPARE(cds.FieldByName(QStringLiteral("pdt_emissaorps")).AsDate(), QDate(2024, 3, 15));
    // Amounts are written with a comma and two decimals in the line and come out as floats in the
    // main unit, not in cents.
    QCOMPARE(coluna(cds, "pvl_servicos"), QVariant(1500.0));
    QCOMPARE(coluna(cds, "pvl_aliquotaservicos"), QVariant(2.0));
    QCOMPARE(coluna(cds, "pds_discriminacao"),
             QVariant(QStringLiteral("Serviços de desenvolvimento de sistemas")));
    // As text the number keeps its 14 characters; an integer column could not hold it.
    QCOMPARE(coluna(cds, "pnr_cnpjprestador"), QVariant(QStringLiteral("12345678000195")));
    QCOMPARE(coluna(cds, "pnr_cepprestador"), QVariant(1310100)); // the leading zero vanishes
    QCOMPARE(coluna(cds, "pnm_cidadeprestador"), QVariant(9999));
    // An optional text of blanks becomes null, not an empty string.
    QVERIFY(cds.FieldByName(QStringLiteral("pds_complementoenderecoprestad")).IsNull());
    QCOMPARE(coluna(cds, "pvl_outrasdeducoes"), QVariant(0.0));
}

// Both lengths of line must give the same note, apart from the last amount, which the short one
// does not have.
void TstLote::linhaCurtaELonga() {
    TClientDataSet longa, curta;
    const LinhaTeste l;
    QVERIFY(carrega(l.bytes(), longa).ok);
    // curta is applied to a copy because l stays const and stands for the long line.
    QVERIFY(carrega(LinhaTeste(l).curta().bytes(), curta).ok);
    // Columns 0 and 1 do not come from the line, column 59 is the amount the short line lacks and
    // column 60 is the raw line, whose length differs; so the comparison covers 2 to 58.
    for (int i = 2; i < 59; ++i) // every field but the last is the same
        QCOMPARE(curta.ValorEm(0, i), longa.ValorEm(0, i));
    QVERIFY(!longa.FieldByName(QStringLiteral("pvl_outrasdeducoes")).IsNull());
    // A field the line does not reach is null. Reading it as 0 would hide that it was not sent.
    QVERIFY(curta.FieldByName(QStringLiteral("pvl_outrasdeducoes")).IsNull());
    // 3443 less the 16 bytes of the last amount.
    QCOMPARE(curta.FieldByName(QStringLiteral("plinha")).AsBytes().size(), 3427);
}

// Values at the edge of what is accepted. Each row gives the changes to the valid line, the column
// to look at and what it must hold. Several rows have a neighbour in recusa_data just across the
// limit.
void TstLote::aceita_data() {
    QTest::addColumn<QStringList>("trocas");
    QTest::addColumn<QString>("coluna");
    QTest::addColumn<QVariant>("valor"); // invalid: null

    QTest::newRow("valor com centavos")
        << QStringList{u"pvl_servicos"_s, u"0000000001234,56"_s} << "pvl_servicos" << QVariant(1234.56);
    // The field has 13 digits before the comma and two after it: 15 significant digits, which a
    // double still holds without losing a cent.
    QTest::newRow("maior valor") << QStringList{u"pvl_servicos"_s, u"9999999999999,99"_s} << "pvl_servicos"
                                 << QVariant(9999999999999.99);
    // Zero is fine in an optional amount; the same text in pvl_servicos, which is mandatory, is
    // refused as missing.
    QTest::newRow("valor opcional zero")
        << QStringList{u"pvl_iss"_s, u"0000000000000,00"_s} << "pvl_iss" << QVariant(0.0);
    // The whole text comes back with its seconds, read through the column's text form.
    QTest::newRow("data e hora") << QStringList{u"pdt_emissao"_s, u"15/03/2024 14:30:00"_s} << "pdt_emissao"
                                 << QVariant(QStringLiteral("15/03/2024 14:30:00"));
    QTest::newRow("data e hora em branco")
        << QStringList{u"pdt_emissao"_s, u""_s} << "pdt_emissao" << QVariant();
    // Blanks are allowed for this date and give null, while an optional integer of blanks is
    // refused.
    QTest::newRow("data em branco") << QStringList{u"pdt_emissaorps"_s, u""_s} << "pdt_emissaorps"
                                    << QVariant();
    // 2024 is a leap year, so the day exists. The same day in 2023 is among the refusals.
    QTest::newRow("29/02 de ano bissexto") << QStringList{u"pdt_cancelamento"_s, u"29/02/2024"_s}
                                           << "pdt_cancelamento" << QVariant(QStringLiteral("29/02/2024"));
    // An optional integer is left out by writing zeros, and the column then holds 0, not null.
    QTest::newRow("inteiro opcional em zeros")
        << QStringList{u"pnr_nfsesubstituta"_s, u"000000000000000"_s} << "pnr_nfsesubstituta" << QVariant(0);
    // The largest value of a signed 32-bit number; one more is refused with its own message.
    QTest::newRow("maior inteiro de 32 bits")
        << QStringList{u"pnr_rps"_s, u"000002147483647"_s} << "pnr_rps" << QVariant(2147483647);
    // Shows that the leading zero survives, unlike that of the postal code, which goes to an
    // integer column.
    QTest::newRow("CNPJ com zero à esquerda")
        << QStringList{u"pnr_cnpjprestador"_s, u"01234567000189"_s} << "pnr_cnpjprestador"
        << QVariant(QStringLiteral("01234567000189"));
    // The upper end of the months; 13 and 00 are refused.
    QTest::newRow("competência dezembro") << QStringList{u"pnr_competencia"_s, u"202412"_s}
                                          << "pnr_competencia" << QVariant(QStringLiteral("202412"));
    // Blanks are removed at both ends, those inside the name stay, and the accents come back from
    // one byte each.
    QTest::newRow("texto aparado, com acentos")
        << QStringList{u"pnm_razaosocialtomador"_s, u"  José & Conceição Ltda  "_s}
        << "pnm_razaosocialtomador" << QVariant(QStringLiteral("José & Conceição Ltda"));
    // With person type 03 a document of 11 digits followed by three blanks is accepted and comes
    // back trimmed. With type 01 the same text is refused, because there all 14 positions must be
    // digits.
    QTest::newRow("CPF curto com pessoa 03")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u"12345678901   "_s, u"ptp_pessoa"_s, u"03"_s}
        << "pnr_cpfcnpjtomador" << QVariant(QStringLiteral("12345678901"));
    // Fourteen digits satisfy the stricter check that goes with type 01.
    QTest::newRow("CPF com pessoa 01")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u"12345678901234"_s, u"ptp_pessoa"_s, u"01"_s} << "ptp_pessoa"
        << QVariant(1);
    // Type 04 goes with a blank document; combined with a document it is refused by a rule between
    // the two fields.
    QTest::newRow("sem CPF, pessoa 04")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u""_s, u"ptp_pessoa"_s, u"04"_s} << "ptp_pessoa"
        << QVariant(4);
    QTest::newRow("sem CPF") << QStringList{u"pnr_cpfcnpjtomador"_s, u""_s} << "pnr_cpfcnpjtomador"
                             << QVariant();
    // Control characters at the ends of a text are trimmed with the blanks: they never reach the note.
    QTest::newRow("controle nas pontas do texto")
        << QStringList{u"pnm_razaosocialtomador"_s, QStringLiteral("\t\x01"
                                                                   "Cliente Exemplo\x1F\0\0")}
        << "pnm_razaosocialtomador" << QVariant(QStringLiteral("Cliente Exemplo"));
    // Windows-1252 text whose bytes could begin a UTF-8 sequence ("Ç" before "Ã", "É" before a curly quote)
    // is not taken for UTF-8: the field as a whole is not.
    QTest::newRow("Windows-1252 com aspas curvas")
        << QStringList{u"pnm_razaosocialtomador"_s, QStringLiteral("ASSOCIAÇÃO “SÃO JOSÉ” – 1ª")}
        << "pnm_razaosocialtomador" << QVariant(QStringLiteral("ASSOCIAÇÃO “SÃO JOSÉ” – 1ª"));
    // In Windows-1252 "ç" is the byte E7, which in UTF-8 would open a sequence of three bytes, and
    // the euro sign is 80, which could only continue one. Followed and preceded by plain ASCII
    // neither forms a sequence, so the text must pass as it is.
    QTest::newRow("símbolos de um byte")
        << QStringList{u"pds_discriminacao"_s, QStringLiteral("Preço: €10 · 5% ±")} << "pds_discriminacao"
        << QVariant(QStringLiteral("Preço: €10 · 5% ±"));
}

// Runs once for each row above; the failure text of the load is shown when a row that should load
// does not.
void TstLote::aceita() {
    QFETCH(QStringList, trocas);
    QFETCH(QString, coluna);
    QFETCH(QVariant, valor);
    TClientDataSet cds;
    const Resultado r = carrega(linhaCom(trocas), cds);
    QVERIFY2(r.ok, qPrintable(r.texto));
    QCOMPARE(cds.RecordCount(), 1);
    // The class name is needed in front because the local variable coluna hides the method. The
    // temporary byte array behind constData lives until the end of this statement, long enough for
    // the call.
    QVariant lido = TstLote::coluna(cds, coluna.toLatin1().constData());
    QCOMPARE(lido, valor);
}

// Each row gives the changes, the type of failure and the complete message, since the position,
// the wording and the quoted text are all part of what the user is told. Wrong characters, missing
// values and broken rules are an alerta; a date with the right form that does not exist is an
// erro.
void TstLote::recusa_data() {
    QTest::addColumn<QStringList>("trocas");
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("texto");

    // The places are first position, last position, complaint and text found. The rows fill the
    // last two in one arg call, which replaces both at once, so a percent sign inside the quoted
    // text is not taken for a place still to be filled.
    const QString pos = QStringLiteral("Posição %1 até a posição %2%3\r\rEncontrado: \"%4\" na Linha 1");
    // Used when a separator is missing: it names the single position where it was expected and
    // quotes the one character found there, not the whole field.
    const QString sep = QStringLiteral("Posição %1%2\r\rEncontrado: \"%3\" na Linha 1");
    const QString numeros = QStringLiteral(" deve conter apenas números!");
    const QString obrigatorio = QStringLiteral(" é obrigatório!");

    // integer
    QTest::newRow("inteiro com letra") << QStringList{u"pnr_rps"_s, u"000000000000A23"_s} << "alerta"
                                       << pos.arg(59).arg(73).arg(numeros, u"000000000000A23"_s);
    // Optional does not mean blank for an integer: zeros are required, and the 15 blanks are
    // quoted as they stand.
    QTest::newRow("inteiro opcional em branco")
        << QStringList{u"pnr_nfsesubstituta"_s, u""_s} << "alerta"
        << pos.arg(42).arg(56).arg(numeros, QString(15, QLatin1Char(' ')));
    // A sign is a non-digit like any other, so negative numbers cannot be written.
    QTest::newRow("inteiro com sinal") << QStringList{u"pnr_serierps"_s, u"-0001"_s} << "alerta"
                                       << pos.arg(74).arg(78).arg(numeros, u"-0001"_s);
    // The superscript two is the single byte B2 in Windows-1252. Just the ASCII digits 0 to 9
    // count as numbers.
    QTest::newRow("dígito fora do ASCII") << QStringList{u"pnr_serierps"_s, u"0000²"_s} << "alerta"
                                          << pos.arg(74).arg(78).arg(numeros, u"0000²"_s);
    // A mandatory integer treats zeros as missing, so the complaint is that it is mandatory, not
    // that its value is wrong.
    QTest::newRow("inteiro obrigatório em zeros")
        << QStringList{u"pid_atividades"_s, u"000000000000000"_s} << "alerta"
        << pos.arg(134).arg(148).arg(obrigatorio, u"000000000000000"_s);
    // Zero is caught by the check for missing values before the rule on the status gets a say; a 2
    // reaches that rule and has another message.
    QTest::newRow("status zero") << QStringList{u"pst_nfse"_s, u"0"_s} << "alerta"
                                 << pos.arg(16).arg(16).arg(obrigatorio, u"0"_s);
    QTest::newRow("município zero") << QStringList{u"pnm_cidadeprestador"_s, u"000000000000000"_s} << "alerta"
                                    << pos.arg(2703).arg(2717).arg(obrigatorio, u"000000000000000"_s);
    // One above the largest signed 32-bit value. The field has room for 15 digits, so the number
    // must be compared with the limit and not simply cut to 32 bits.
    QTest::newRow("inteiro acima de 32 bits")
        << QStringList{u"pnr_rps"_s, u"000002147483648"_s} << "alerta"
        << pos.arg(59).arg(73).arg(QStringLiteral(" deve conter um valor de no máximo 2147483647!"),
                                   u"000002147483648"_s);
    // Far beyond the limit and in the field the municipality is taken from; it must be refused
    // before the value is used to compare lines.
    QTest::newRow("município acima de 32 bits")
        << QStringList{u"pnm_cidadeprestador"_s, u"999999999999999"_s} << "alerta"
        << pos.arg(2703).arg(2717).arg(QStringLiteral(" deve conter um valor de no máximo 2147483647!"),
                                       u"999999999999999"_s);
    // anomes
    QTest::newRow("mês 00") << QStringList{u"pnr_competencia"_s, u"202400"_s} << "alerta"
                            << pos.arg(40).arg(41).arg(QStringLiteral(" deve estar entre 1 e 12!"),
                                                       u"202400"_s);
    // The position is that of the month alone, the fifth and sixth characters of a field that
    // starts at 36, while the quoted text is the whole field.
    QTest::newRow("mês 13") << QStringList{u"pnr_competencia"_s, u"202413"_s} << "alerta"
                            << pos.arg(40).arg(41).arg(QStringLiteral(" deve estar entre 1 e 12!"),
                                                       u"202413"_s);
    // The month is valid here, so the fault lies with the year, at 36 to 39.
    QTest::newRow("ano 0000") << QStringList{u"pnr_competencia"_s, u"000001"_s} << "alerta"
                              << pos.arg(36).arg(39).arg(QStringLiteral(" deve ser maior do que 0!"),
                                                         u"000001"_s);
    // All zeros is a missing value as a whole and is reported for 36 to 41, not as a wrong year or
    // month.
    QTest::newRow("competência em zeros") << QStringList{u"pnr_competencia"_s, u"000000"_s} << "alerta"
                                          << pos.arg(36).arg(41).arg(obrigatorio, u"000000"_s);
    // The digits of the whole field are checked before it is split into year and month.
    QTest::newRow("competência com barra") << QStringList{u"pnr_competencia"_s, u"2024/3"_s} << "alerta"
                                           << pos.arg(36).arg(41).arg(numeros, u"2024/3"_s);
    // numeric
    QTest::newRow("ponto no lugar da vírgula")
        << QStringList{u"pvl_servicos"_s, u"0000000001234.56"_s} << "alerta"
        << sep.arg(124).arg(QStringLiteral(" não contem separador de centavos (,) "), u"."_s);
    // The comma is in its place, so the check goes on to the digits, where the blank in the last
    // decimal fails.
    QTest::newRow("uma casa decimal e branco")
        << QStringList{u"pvl_servicos"_s, u"0000000001234,5 "_s} << "alerta"
        << pos.arg(111).arg(126).arg(numeros, u"0000000001234,5 "_s);
    // The minus sign stands in the first of the 13 positions for digits; amounts have no sign.
    QTest::newRow("valor negativo") << QStringList{u"pvl_iss"_s, u"-000000001234,56"_s} << "alerta"
                                    << pos.arg(181).arg(196).arg(numeros, u"-000000001234,56"_s);
    QTest::newRow("valor obrigatório zero")
        << QStringList{u"pvl_servicos"_s, u"0000000000000,00"_s} << "alerta"
        << pos.arg(111).arg(126).arg(obrigatorio, u"0000000000000,00"_s);
    // The comma belongs at the fourteenth character: 3428 + 13 = 3441. An optional amount in
    // blanks fails there, and the message quotes the one blank found.
    QTest::newRow("valor opcional em branco no fim")
        << QStringList{u"pvl_outrasdeducoes"_s, u""_s} << "alerta"
        << sep.arg(3441).arg(QStringLiteral(" não contem separador de centavos (,) "), u" "_s);
    // varchar
    QTest::newRow("texto obrigatório em branco")
        << QStringList{u"pnm_razaosocialprestador"_s, u""_s} << "alerta"
        << pos.arg(2259).arg(2373).arg(obrigatorio, QString(115, QLatin1Char(' ')));
    // A tab and the byte 01 are trimmed like blanks, so nothing is left and the text counts as
    // missing. The complaint about control characters is kept for those inside a value.
    QTest::newRow("texto obrigatório só controle")
        << QStringList{u"pds_ufprestador"_s, u"\t\x01"_s} << "alerta"
        << pos.arg(2718).arg(2719).arg(obrigatorio, u"\t\x01"_s);
    // text: no control character inside the value, no UTF-8
    const QString controle =
        QStringLiteral(" contém caractere de controle!\r\rCaractere de código %1 na posição "
                       "%2: retire-o do texto.");
    // Eleven characters come before the ESC, so it is at 198 + 11 = 209. The message shows it as
    // \x1B, since the character itself would be invisible or upset the display.
    QTest::newRow("ESC na discriminação")
        << QStringList{u"pds_discriminacao"_s, QStringLiteral("Serviços de\x1B[31mdesenvolvimento")}
        << "alerta"
        << pos.arg(198).arg(2197).arg(controle.arg(27).arg(209),
                                      QStringLiteral("Serviços de\\x1B[31mdesenvolvimento"));
    // A NUL inside the text must not end it: the message still quotes what follows. Its position
    // is 2835 + 7 = 2842.
    QTest::newRow("NUL no nome do tomador")
        << QStringList{u"pnm_razaosocialtomador"_s,
                       QStringLiteral("Cliente") + QChar(0) + QStringLiteral("Exemplo")}
        << "alerta"
        << pos.arg(2835).arg(2949).arg(controle.arg(0).arg(2842), QStringLiteral("Cliente\\x00Exemplo"));
    // DEL is 7F, above the blank, yet it is treated as a control character like those below it.
    QTest::newRow("DEL no bairro") << QStringList{u"pnm_bairroprestador"_s, QStringLiteral("Cen\x7Ftro")}
                                   << "alerta"
                                   << pos.arg(2643).arg(2702).arg(controle.arg(127).arg(2646),
                                                                  QStringLiteral("Cen\\x7Ftro"));
    // Windows-1252 assigns no character to 81, so the byte is reported as a control character with
    // its code in decimal, 129.
    QTest::newRow("byte sem caractere no Windows-1252")
        << QStringList{u"pds_enderecotomador"_s, QStringLiteral("Rua") + QChar(0x81) + QStringLiteral("A")}
        << "alerta" << pos.arg(2950).arg(3074).arg(controle.arg(129).arg(2953), QStringLiteral("Rua\\x81A"));
    // A long value is quoted as a window around the fault: 30 characters before it, the fault
    // itself and 29 after it, with dots on each side that was cut. The position, 198 + 100 = 298,
    // still refers to the field and not to the window.
    QTest::newRow("controle no meio de um texto longo: o trecho em volta")
        << QStringList{u"pds_discriminacao"_s,
                       QString(100, QLatin1Char('a')) + QChar(9) + QString(100, QLatin1Char('b'))}
        << "alerta"
        << pos.arg(198).arg(2197).arg(controle.arg(9).arg(298),
                                      QStringLiteral("...") + QString(30, QLatin1Char('a')) +
                                          QStringLiteral("\\x09") + QString(29, QLatin1Char('b')) +
                                          QStringLiteral("..."));
    // The places are the position, the character meant, its number of bytes and how those bytes
    // look in Windows-1252. Once filled, the text goes in as the complaint of the general message
    // above.
    const QString utf8 = QStringLiteral(
        " contém texto gravado em UTF-8!\r\rNa posição %1, \"%2\" ocupa %3 bytes (lidos como \"%4\"). O "
        "arquivo "
        "deve estar em Windows-1252 (ANSI), um byte por caractere: grave-o de novo nessa codificação (no "
        "Bloco "
        "de Notas: Salvar como, Codificação ANSI) ou peça a quem mantém o sistema de faturamento que o gere "
        "assim.");
    // The P is at 198 and the sequence starts at 199; two bytes make up the one letter.
    QTest::newRow("UTF-8 na discriminação")
        << QStringList{u"pds_discriminacao"_s, emUtf8(QStringLiteral("Pão de queijo"))} << "alerta"
        << pos.arg(198).arg(2197).arg(utf8.arg(199).arg(QStringLiteral("ã")).arg(2).arg(QStringLiteral("Ã£")),
                                      QStringLiteral("PÃ£o de queijo"));
    // The opening quote is E2 80 9C, three bytes that read as "â€œ", and it follows the eight
    // characters of "Cliente ", hence 2843.
    QTest::newRow("UTF-8 de três bytes")
        << QStringList{u"pnm_razaosocialtomador"_s, emUtf8(QStringLiteral("Cliente “Exemplo”"))} << "alerta"
        << pos.arg(2835).arg(2949).arg(
               utf8.arg(2843).arg(QStringLiteral("“")).arg(3).arg(QStringLiteral("â€œ")),
               Codificacao::comEscapes(emUtf8(QStringLiteral("Cliente “Exemplo”")))); // 0x9D: no character
    // Cut to the field's bytes in the middle of a character, as a program that counts bytes does.
    QTest::newRow("UTF-8 cortado no fim do campo")
        << QStringList{u"pnm_bairrotomador"_s, emUtf8(QStringLiteral("a") + QString(30, QChar(0xE3)))}
        << "alerta"
        << pos.arg(3145).arg(3204).arg(
               utf8.arg(3146).arg(QStringLiteral("ã")).arg(2).arg(QStringLiteral("Ã£")),
               QStringLiteral("a") + QStringLiteral("Ã£").repeated(15) + QStringLiteral("..."));
    // date
    QTest::newRow("data com pontos") << QStringList{u"pdt_emissaorps"_s, u"15.03.2024"_s} << "alerta"
                                     << sep.arg(82).arg(QStringLiteral(" não contem separador de data (/) "),
                                                        u"."_s);
    // The first slash is right, so the check moves on to the second, at 80 + 5 = 85.
    QTest::newRow("data com ponto no mês")
        << QStringList{u"pdt_emissaorps"_s, u"15/03.2024"_s} << "alerta"
        << sep.arg(85).arg(QStringLiteral(" não contem separador de data (/) "), u"."_s);
    // Both slashes are in place and a letter stands among the digits, so the message asks for the
    // whole format rather than a separator.
    QTest::newRow("data com letra") << QStringList{u"pdt_emissaorps"_s, u"15/0a/2024"_s} << "alerta"
                                    << pos.arg(80).arg(89).arg(
                                           QStringLiteral(" deve conter dados no formato DD/MM/AAAA!"),
                                           u"15/0a/2024"_s);
    // The form is right and the calendar says no. From here the type is erro, and the message
    // gives the start of the field alone.
    QTest::newRow("31/02") << QStringList{u"pdt_emissaorps"_s, u"31/02/2024"_s} << "erro"
                           << QStringLiteral(
                                  "Data Inválida na posição 80\rEncontrado \"31/02/2024\" na linha 1");
    QTest::newRow("29/02 de ano comum")
        << QStringList{u"pdt_cancelamento"_s, u"29/02/2023"_s} << "erro"
        << QStringLiteral("Data Inválida na posição 3321\rEncontrado \"29/02/2023\" na linha 1");
    // There is no year 0 in the calendar, so this is an invalid date and not a missing one.
    QTest::newRow("ano zero") << QStringList{u"pdt_emissaorps"_s, u"01/01/0000"_s} << "erro"
                              << QStringLiteral(
                                     "Data Inválida na posição 80\rEncontrado \"01/01/0000\" na linha 1");
    // timestamp
    const QString sepData = QStringLiteral(" não contem separador de data (/) ");
    // The field starts at 17, which puts its separators at 19, 22, 27, 30 and 33. They are checked
    // in that order, so of the two hyphens the first is reported.
    QTest::newRow("data e hora com hífens") << QStringList{u"pdt_emissao"_s, u"15-03-2024 14:30:00"_s}
                                            << "alerta" << sep.arg(19).arg(sepData, u"-"_s);
    // The date and the time must be parted by a blank; the T of the ISO form is refused.
    QTest::newRow("data e hora com T")
        << QStringList{u"pdt_emissao"_s, u"15/03/2024T14:30:00"_s} << "alerta"
        << sep.arg(27).arg(QStringLiteral(" não contem separador de data e hora ( ) "), u"T"_s);
    QTest::newRow("hora com ponto") << QStringList{u"pdt_emissao"_s, u"15/03/2024 14.30:00"_s} << "alerta"
                                    << sep.arg(30).arg(QStringLiteral(" não contem separador de hora (:) "),
                                                       u"."_s);
    QTest::newRow("segundos com ponto")
        << QStringList{u"pdt_emissao"_s, u"15/03/2024 14:30.00"_s} << "alerta"
        << sep.arg(33).arg(QStringLiteral(" não contem separador de hora (:) "), u"."_s);
    // The five separators are right, which leaves the digits to fail.
    QTest::newRow("hora com letra")
        << QStringList{u"pdt_emissao"_s, u"15/03/2024 1a:30:00"_s} << "alerta"
        << pos.arg(17).arg(35).arg(QStringLiteral(" deve conter dados no formato DD/MM/AAAA HH:MM:SS!"),
                                   u"15/03/2024 1a:30:00"_s);
    // A valid time does not save a date that does not exist.
    QTest::newRow("30/02 com hora")
        << QStringList{u"pdt_emissao"_s, u"30/02/2024 14:30:00"_s} << "erro"
        << QStringLiteral("Data Inválida na posição 17\rEncontrado \"30/02/2024 14:30:00\" na linha 1");
    // Midnight is 00:00:00 of the next day; 24 is out of range for the hour.
    QTest::newRow("24 horas")
        << QStringList{u"pdt_emissao"_s, u"15/03/2024 24:00:00"_s} << "erro"
        << QStringLiteral("Data Inválida na posição 17\rEncontrado \"15/03/2024 24:00:00\" na linha 1");
    // The seconds stop at 59, so a leap second is refused as well.
    QTest::newRow("60 segundos")
        << QStringList{u"pdt_emissao"_s, u"15/03/2024 23:59:60"_s} << "erro"
        << QStringLiteral("Data Inválida na posição 17\rEncontrado \"15/03/2024 23:59:60\" na linha 1");
    // rules between fields
    QTest::newRow("status 2") << QStringList{u"pst_nfse"_s, u"2"_s} << "alerta"
                              << QStringLiteral(
                                     "Status da Nota Inválido. Posição 16 até a posição 16 deve conter a "
                                     "constante \"1\"!\r\rEncontrado: \"2\" na Linha 1");
    // The type says there is no document while one is present. The message of this rule gives no
    // position.
    QTest::newRow("pessoa 04 com CPF") << QStringList{u"ptp_pessoa"_s, u"04"_s} << "alerta"
                                       << QStringLiteral("Tipo de Pessoa do Tomador não Informado.");
    // A type of zeros is missing whatever the document holds, and that check comes before the rule
    // between the two fields.
    QTest::newRow("pessoa 00 com CPF: o zero vem antes") << QStringList{u"ptp_pessoa"_s, u"00"_s} << "alerta"
                                                         << pos.arg(2833).arg(2834).arg(obrigatorio, u"00"_s);
    QTest::newRow("pessoa 00 sem CPF")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u""_s, u"ptp_pessoa"_s, u"00"_s} << "alerta"
        << pos.arg(2833).arg(2834).arg(obrigatorio, u"00"_s);
    // The quoted text has the three blanks that fill the field up to 14, since the check covers
    // the full width.
    QTest::newRow("CPF curto com pessoa 01")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u"12345678901"_s, u"ptp_pessoa"_s, u"01"_s} << "alerta"
        << pos.arg(2819).arg(2832).arg(numeros, u"12345678901   "_s);
    // The text fills all 14 positions, so it is the punctuation that fails and not the length.
    QTest::newRow("CPF com pontos e pessoa 02")
        << QStringList{u"pnr_cpfcnpjtomador"_s, u"123.456.789-01"_s, u"ptp_pessoa"_s, u"02"_s} << "alerta"
        << pos.arg(2819).arg(2832).arg(numeros, u"123.456.789-01"_s);
    // the first fault of a line is that of the lowest position, before the rules
    QTest::newRow("duas falhas: vale a da menor posição")
        << QStringList{u"pnr_telefonetomador"_s, u""_s, u"pst_nfse"_s, u"2"_s, u"pvl_ir"_s, u"x"_s}
        << "alerta" << sep.arg(3409).arg(QStringLiteral(" não contem separador de centavos (,) "), u" "_s);
}

// Compares the complete message, line breaks included. The line number is read after the
// exception, so this also shows that the validator still knows where it stopped.
void TstLote::recusa() {
    QFETCH(QStringList, trocas);
    QFETCH(QString, tipo);
    QFETCH(QString, texto);
    TClientDataSet cds;
    const Resultado r = carrega(linhaCom(trocas), cds);
    QVERIFY(!r.ok);
    QCOMPARE(r.texto, texto);
    QCOMPARE(QString::fromLatin1(nomeTipo(r.tipo)), tipo);
    QCOMPARE(r.linhaAtual, 1);
}

// One byte less and one more than each of the two valid lengths, then a length far from both and
// the smallest line that is not empty.
void TstLote::tamanhoDaLinha_data() {
    QTest::addColumn<int>("tamanho");
    for (int t : {3426, 3428, 3442, 3444, 3400, 1})
        QTest::addRow("%d", t) << t;
}

// The faulty line comes second, behind a valid one, so the test also sees the right line number
// and that the note already loaded stays.
void TstLote::tamanhoDaLinha() {
    QFETCH(int, tamanho);
    QByteArray linha = LinhaTeste().bytes();
    // Cuts the valid line or fills it up with zeros. For 3444 one zero is added; for 3400 the last
    // 43 bytes go.
    linha = tamanho <= linha.size() ? linha.left(tamanho) : linha + QByteArray(tamanho - linha.size(), '0');
    TClientDataSet cds;
    const Resultado r = carrega(LinhaTeste().bytes() + "\r\n" + linha + "\r\n", cds);
    QVERIFY(!r.ok);
    QCOMPARE(r.tipo, EFalha::Tipo::Alerta);
    QCOMPARE(r.texto,
             QStringLiteral("Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: %1 na "
                            "linha 2")
                 .arg(tamanho));
    QCOMPARE(cds.RecordCount(), 1);
}

// How the file is split into lines. The number of rows is also given for the files that fail,
// since the lines before the fault remain in the table.
void TstLote::fimDeLinhaECtrlZ_data() {
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<QString>("texto"); // empty: loads

    const QByteArray l = LinhaTeste().bytes();
    // The line is 3444 bytes long with the extra CR and has its valid 3443 again once that is
    // dropped.
    QByteArray comCr = l;
    comCr.insert(300, '\r'); // a CR inside the description: dropped
    const QString vazio = QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!");
    // An empty line is a line of length 0, with the usual message on its size; the file without
    // any line has the message above instead.
    const QString zero = QStringLiteral(
        "Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: 0 na linha %1");

    QTest::newRow("CR LF") << QByteArray(l + "\r\n" + l + "\r\n") << 2 << QString();
    QTest::newRow("LF") << QByteArray(l + "\n" + l + "\n") << 2 << QString();
    // The last line counts without a line end too, and a line end at the close of the file does
    // not start another line.
    QTest::newRow("sem fim de linha no fim") << QByteArray(l + "\r\n" + l) << 2 << QString();
    QTest::newRow("CR solto é descartado") << QByteArray(comCr + "\r\n") << 1 << QString();
    // There is no LF after this CR, yet it must not count towards the length.
    QTest::newRow("CR no fim do arquivo") << QByteArray(l + "\r") << 1 << QString();
    QTest::newRow("linha vazia no fim") << QByteArray(l + "\r\n\r\n") << 1 << zero.arg(2);
    QTest::newRow("linha vazia no meio") << QByteArray(l + "\r\n\r\n" + l + "\r\n") << 1 << zero.arg(2);
    QTest::newRow("só um fim de linha") << QByteArray("\r\n") << 0 << zero.arg(1);
    QTest::newRow("arquivo vazio") << QByteArray() << 0 << vazio;
    // Ctrl+Z, the byte 1A, ends the text wherever it stands. At the very start nothing comes
    // before it, and the file counts as empty.
    QTest::newRow("Ctrl+Z no início") << QByteArray("\x1a" + l + "\r\n") << 0 << vazio;
    QTest::newRow("Ctrl+Z depois da segunda linha")
        << QByteArray(l + "\r\n" + l + "\r\n\x1a" + "lixo que não é lido\r\n") << 2 << QString();
    // The bytes before the mark form a last line of 100 bytes, which is then judged like any other
    // line.
    QTest::newRow("Ctrl+Z no meio da linha")
        << QByteArray(l + "\r\n" + l.left(100) + "\x1a" + l.mid(100)) << 1
        << QStringLiteral("Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou "
                          "3443\rEncontrado: 100 na linha 2");
    // The length is reported in full although the line is far longer than a valid one, so the
    // reader may not stop counting at some limit.
    QTest::newRow("linha enorme sem fim de linha")
        << QByteArray(l + "\r\n" + QByteArray(300000, 'x')) << 1
        << QStringLiteral(
               "Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: 300000 na linha 2");
    // 700 lines of 3443 bytes are about 2.4 million bytes, with the two kinds of line end taking
    // turns.
    QByteArray muitas;
    for (int i = 0; i < 700; ++i) // more than one read buffer
        muitas += l + (i % 2 ? "\n" : "\r\n");
    QTest::newRow("700 linhas") << muitas << 700 << QString();
}

// An empty expected text stands for a load that succeeds, so the same column decides both checks.
void TstLote::fimDeLinhaECtrlZ() {
    QFETCH(QByteArray, conteudo);
    QFETCH(int, linhas);
    QFETCH(QString, texto);
    TClientDataSet cds;
    const Resultado r = carrega(conteudo, cds);
    QCOMPARE(r.texto, texto);
    QCOMPARE(r.ok, texto.isEmpty());
    QCOMPARE(cds.RecordCount(), linhas);
    // With no record there is no current line to read. For the others the stored line has exactly
    // 3443 bytes, which proves that CR, LF and Ctrl+Z were left out.
    if (linhas) QCOMPARE(cds.FieldByName(QStringLiteral("plinha")).AsBytes().size(), 3443);
}

// The file is read in large blocks: lines that straddle two of them, with either line end and with a CR inside,
// reach the table byte for byte, and a Ctrl+Z in a later block still ends the file there.
void TstLote::linhasAtravessamALeitura() {
    QList<QByteArray> esperadas;
    QByteArray conteudo;
    for (int i = 0; i < 700; ++i) {
        // Each line carries its own number in pnr_rps, from 1 to 700, so a line lost, repeated or
        // swapped is noticed.
        const QByteArray l = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(i + 1, 15)).bytes();
        esperadas << l;
        QByteArray escrita = l;
        // One line in seven gets a CR at an index from 250 to 299, inside the description, and
        // must come back without it. The expected copy was taken before the insertion.
        if (i % 7 == 3) escrita.insert(250 + i % 50, '\r');
        // One line in three ends in LF alone. The uneven mix keeps shifting where the lines lie in
        // the blocks read.
        conteudo += escrita + (i % 3 == 0 ? "\n" : "\r\n");
    }
    // A complete, valid line follows the mark; if the mark were missed in a later block, the table
    // would have 701 rows.
    conteudo += "\x1a" + LinhaTeste().bytes() + "\r\n";
    // Guards the test itself: with less than two mebibytes of content the lines might no longer
    // straddle the blocks.
    QVERIFY(conteudo.size() > 2 * (1 << 20));
    TClientDataSet cds;
    const Resultado r = carrega(conteudo, cds);
    QVERIFY2(r.ok, qPrintable(r.texto));
    QCOMPARE(cds.RecordCount(), esperadas.size());
    for (int i = 0; i < esperadas.size(); ++i) {
        // Record numbers count from 1, the list from 0.
        cds.SetRecNo(i + 1);
        QCOMPARE(cds.FieldByName(QStringLiteral("plinha")).AsBytes(), esperadas[i]);
        QCOMPARE(cds.FieldByName(QStringLiteral("pnr_rps")).AsInteger(), i + 1);
    }
}

// Text fields are looked at several bytes at a time: a control character, a byte above 127 or the ends of a
// value at any place in a field give what reading it byte by byte gives.
void TstLote::textoEmQualquerAlinhamento() {
    // The field under test, its first position counted from 1 and its width in bytes.
    struct Campo {
        const char* nome;
        int ini;
        int tamanho;
    };
    const QString cabeca = QStringLiteral("Posição %1 até a posição %2 contém ");
    // A long and a short field whose offsets in the line, 197 and 3144, leave 5 and 0 when divided
    // by 8, so code that works on groups of eight bytes meets them at different places.
    for (const Campo& c : {Campo{"pds_discriminacao", 198, 2000}, Campo{"pnm_bairrotomador", 3145, 60}}) {
        const QString nome = QString::fromLatin1(c.nome);
        // The last position belongs to the field, hence the 1 taken off: 198 + 2000 - 1 = 2197.
        const QString fim = QString::number(c.ini + c.tamanho - 1);
        // Forty places in a row cover each offset within a group of 8, 16 or 32 bytes, with some
        // to spare beyond the first group.
        for (int k = 0; k < 40; ++k) {
            const QString ctx = QStringLiteral("%1, posição %2 do campo").arg(nome).arg(k);
            // The value's ends anywhere: blanks and control characters before and after are trimmed.
            {
                // For k = 7 this gives two blanks, the byte 01, eight v, E7, one blank and a tab.
                // The remainders vary the two ends independently, and the longest text still fits
                // in 60 bytes.
                const QByteArray texto = QByteArray(k % 5, ' ') + QByteArray(k % 5 ? 1 : 0, '\x01') +
                                         QByteArray(k + 1, 'v') + "\xE7" + QByteArray(k % 3, ' ') +
                                         QByteArray(k % 2, '\t');
                TClientDataSet cds;
                const Resultado r = carrega(LinhaTeste().set(nome, texto).bytes(), cds);
                QVERIFY2(r.ok, qPrintable(ctx + QStringLiteral(": ") + r.texto));
                // Compared as bytes: the E7 stays as the last byte of the value, although it lies
                // above 127 and has trimmed bytes behind it.
                QCOMPARE(cds.FieldByName(nome).AsBytes(), QByteArray(k + 1, 'v') + "\xE7");
            }
            // A control character of each kind, inside the value; before it only blanks, so that one up to
            // the blank, at the field's start, is trimmed.
            for (const char b : {'\x00', '\x1F', '\x7F', '\x81', '\x9D'}) {
                // The byte lands at offset k. For k = 5 there are two blanks, three a and then the
                // byte; from k = 1 on at least one a precedes it, so it is inside the value and
                // cannot be trimmed.
                const QByteArray texto = QByteArray(k / 2, ' ') + QByteArray(k - k / 2, 'a') + b + "z";
                TClientDataSet cds;
                const Resultado r = carrega(LinhaTeste().set(nome, texto).bytes(), cds);
                // At offset 0 nothing but the byte precedes the z, so one below the blank is
                // trimmed and the line loads. DEL, 81 and 9D are not trimmed and are refused even
                // there. The cast matters because char may be signed, which would make 81 negative
                // and so less than 20.
                if (k == 0 && static_cast<unsigned char>(b) < 0x20) {
                    QVERIFY2(r.ok, qPrintable(ctx + QStringLiteral(": ") + r.texto));
                    QCOMPARE(cds.FieldByName(nome).AsBytes(), QByteArray("z"));
                    continue;
                }
                QVERIFY2(!r.ok, qPrintable(ctx));
                // Just the start of the message is compared, up to the code and position of the
                // byte; the quoted excerpt varies with k and has its own rows elsewhere.
                QVERIFY2(r.texto.startsWith(cabeca.arg(c.ini).arg(fim) +
                                            QStringLiteral("caractere de controle!\r\rCaractere de código %1 na "
                                                           "posição %2:")
                                                .arg(static_cast<unsigned char>(b))
                                                .arg(c.ini + k)),
                         qPrintable(ctx + QStringLiteral(": ") + r.texto));
            }
            // A UTF-8 sequence ("ã").
            {
                // The literal is split before the b, since b is a hexadecimal digit and would
                // otherwise be read as part of the escape.
                const QByteArray texto = QByteArray(k, 'a') + "\xC3\xA3" "b";
                TClientDataSet cds;
                const Resultado r = carrega(LinhaTeste().set(nome, texto).bytes(), cds);
                QVERIFY2(!r.ok, qPrintable(ctx));
                // The position named is that of the first of the two bytes, at offset k in the
                // field.
                QVERIFY2(r.texto.startsWith(cabeca.arg(c.ini).arg(fim) +
                                            QStringLiteral("texto gravado em UTF-8!\r\rNa posição %1,")
                                                .arg(c.ini + k)),
                         qPrintable(ctx + QStringLiteral(": ") + r.texto));
            }
        }
    }
    // Blank of any length, also control characters alone: a mandatory text is missing.
    for (const QByteArray& texto : {QByteArray(), QByteArray(37, ' '), QByteArray(17, ' ') + "\x01\t"}) {
        // The three texts have no byte above the blank, so each one is trimmed to nothing,
        // whatever its length.
        TClientDataSet cds;
        const Resultado r = carrega(LinhaTeste().set("pds_discriminacao", texto).bytes(), cds);
        QVERIFY(!r.ok);
        QVERIFY2(r.texto.startsWith(QStringLiteral("Posição 198 até a posição 2197 é obrigatório!")),
                 qPrintable(r.texto));
    }
}

// Digits are checked and read several at a time: a non-digit at any place of an integer or an amount is
// refused, and every digit counts in the value read.
void TstLote::numerosEmQualquerAlinhamento() {
    // One round for each of the 15 digits, both of the integer and of the amount, which has 13
    // before the comma and two after it.
    for (int k = 0; k < 15; ++k) {
        const QByteArray rps = "123456789012345";
        // The first nine digits, 123456789, fit in 32 bits; the 15 together do not, so the value
        // that must load is made of these nine with six zeros in front.
        const int valor = rps.left(9).toInt(); // pnr_rps is read as a 32-bit number
        // The slash and the colon are the neighbours of 0 and 9 in ASCII, where a range check that
        // is off by one would fail. B2 has its high bit set and the low half of a digit.
        for (const char ruim : {'/', ':', ' ', 'a', '\xB2'}) {
            QByteArray r2 = rps;
            r2[k] = ruim;
            TClientDataSet cds;
            const Resultado r = carrega(LinhaTeste().set("pnr_rps", r2).bytes(), cds);
            // The number would also be above the 32-bit limit, but the digits are checked first
            // and theirs is the message.
            QVERIFY2(!r.ok && r.texto.startsWith(
                                  QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!")),
                     qPrintable(QStringLiteral("%1 em %2: %3").arg(QLatin1Char(ruim)).arg(k).arg(r.texto)));
        }
        // An amount with one digit 1..9 at place k (the comma at 13).
        const int lugar = k < 13 ? k : k + 1;
        QByteArray quantia(16, '0');
        quantia[13] = ',';
        quantia[lugar] = static_cast<char>('1' + k % 9);
        TClientDataSet cds;
        const Resultado r = carrega(
            LinhaTeste().set("pvl_deducoes", quantia).set("pnr_rps", QByteArray(6, '0') + rps.left(9)).bytes(),
            cds);
        QVERIFY2(r.ok, qPrintable(r.texto));
        // Works out the value in cents, multiplying by ten for each digit to the right of the
        // place. For k = 13 the digit is 5 at place 14, with one digit after it: 50 cents, or 0.5.
        // For k = 0 it is 1 followed by 14 digits, which is 10 to the 12th after the division.
        double esperado = (k % 9 + 1);
        for (int d = lugar + 1; d < 16; ++d)
            if (d != 13) esperado *= 10;
        QCOMPARE(cds.FieldByName(QStringLiteral("pvl_deducoes")).AsFloat(), esperado / 100);
        QCOMPARE(cds.FieldByName(QStringLiteral("pnr_rps")).AsInteger(), valor);
    }
}

// A load that throws keeps the notes before the fault and drops the faulty line, since one of its
// fields could not be read. The table must be left usable: on its first record and in browse
// state, not in the middle of an insertion.
void TstLote::falhaNaTerceiraLinhaGuardaAsAnteriores() {
    TClientDataSet cds;
    const QByteArray ruim = LinhaTeste().set("pnr_rps", "0000000001x3456").bytes();
    const Resultado r = carrega(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste(), ruim}), cds);
    QVERIFY(!r.ok);
    QCOMPARE(r.texto, QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: "
                                     "\"0000000001x3456\" na Linha 3"));
    QCOMPARE(r.linhaAtual, 3);
    QCOMPARE(cds.RecordCount(), 2);
    QCOMPARE(cds.RecNo(), 1);
    QCOMPARE(cds.State(), TDataSetState::dsBrowse);
    // The municipality was set by the earlier lines and survives the failure.
    QCOMPARE(r.municipio, 9999);
}

// A fault in a field drops its line, but a broken rule on the status, the person type or the
// document keeps the line with the fields stored so far. The test fixes where the storing stops.
void TstLote::regraDaLinhaGuardaALinhaParcial() {
    // The two columns mark the border: the last one filled and the first one that must still be
    // null.
    struct Caso {
        const char* nome;
        QStringList trocas;
        const char* ultimaGravada; // the failing field: stored
        const char* primeiraVazia; // the next field with a value: not stored
    };
    // For the status the column after the border is pnr_competencia and not the nearer
    // pdt_emissao, because the emission is blank in the valid line and would be null in either
    // case.
    const QList<Caso> casos = {
        {"status", {u"pst_nfse"_s, u"3"_s}, "pst_nfse", "pnr_competencia"},
        {"pessoa", {u"ptp_pessoa"_s, u"04"_s}, "pnr_cpfcnpjtomador", "ptp_pessoa"},
        {"documento",
         {u"pnr_cpfcnpjtomador"_s, u"1234567890"_s, u"ptp_pessoa"_s, u"01"_s},
         "pnr_cpfcnpjtomador",
         "ptp_pessoa"},
    };
    for (const Caso& c : casos) {
        // Declared outside the inner loop, so the second load goes into a table that already holds
        // rows and must still end with two.
        TClientDataSet cds;
        for (bool retorno : {false, true}) {
            // A return file's lines carry the server's answer.
            const QByteArray resposta = retorno ? QByteArrayLiteral("OK!") : QByteArray();
            const Resultado r = carrega(
                LinhaTeste::arquivo({LinhaTeste().bytes() + resposta, linhaCom(c.trocas) + resposta}), cds, retorno);
            QVERIFY2(!r.ok, c.nome);
            // The good line and the partial one.
            QCOMPARE(cds.RecordCount(), 2);
            QCOMPARE(cds.RecNo(), 1);
            cds.Last();
            QCOMPARE(coluna(cds, "pId"), QVariant(2));
            // The raw line is stored whole, with the answer if there is one, although its fields
            // were not all read.
            QCOMPARE(cds.FieldByName(QStringLiteral("plinha")).AsBytes(), linhaCom(c.trocas) + resposta);
            QVERIFY2(!cds.FieldByName(QString::fromLatin1(c.ultimaGravada)).IsNull(), c.nome);
            QVERIFY2(cds.FieldByName(QString::fromLatin1(c.primeiraVazia)).IsNull(), c.nome);
        }
    }
}

// A file holds notes of one municipality. The line that differs is dropped completely, unlike one
// that breaks a rule on its own fields, and the load stops there: the third line, valid again, is
// not read. The first line's municipality stays the one reported.
void TstLote::municipioDiferenteDescartaALinha() {
    TClientDataSet cds;
    const Resultado r =
        carrega(LinhaTeste::arquivo({LinhaTeste(4205), LinhaTeste(4206), LinhaTeste(4205)}), cds);
    QVERIFY(!r.ok);
    QCOMPARE(r.tipo, EFalha::Tipo::Erro);
    QCOMPARE(r.texto, QStringLiteral("Municípios diferentes identificados no arquivo!"));
    QCOMPARE(cds.RecordCount(), 1);
    QCOMPARE(coluna(cds, "pnm_cidadeprestador"), QVariant(4205));
    QCOMPARE(r.municipio, 4205);
}

// The two ways a path can fail, at two moments: a missing file in the constructor, an unreadable
// one not before Validate. Both throw EFalhaArquivo, with different types.
void TstLote::arquivoAusenteOuIlegivel() {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    try {
        TNFSeValidate v(fLotes.caminho() + QStringLiteral("/nao-existe.txt"));
        // QFAIL records the failure and returns, so reaching this line means that the constructor
        // did not throw.
        QFAIL("a missing file must be refused");
    } catch (const EFalhaArquivo& f) {
        QCOMPARE(f.tipo(), EFalha::Tipo::Alerta);
        QCOMPARE(f.texto(), QStringLiteral("Arquivo não Encontrado!"));
    }
    // A folder exists but cannot be read as a file.
    TNFSeValidate v(fLotes.caminho());
    // The object was built without complaint, because the folder does exist.
    try {
        v.Validate(cds, false);
        QFAIL("a folder must not load");
    } catch (const EFalhaArquivo& f) {
        QCOMPARE(f.tipo(), EFalha::Tipo::Erro);
        // Just the beginning of the message is fixed here.
        QVERIFY(f.texto().startsWith(QStringLiteral("Não foi possível")));
    }
}

// Guards the branch of the loader for a type it does not know, which no line of a file can reach;
// the layout has to be altered by hand.
void TstLote::tipoDesconhecido() {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    TNFSeValidate v(grava(LinhaTeste::arquivo({LinhaTeste()})));
    // GetListFields gives access to the validator's own layout, so the change takes effect in the
    // load below. It must be made before Validate.
    v.GetListFields()[static_cast<size_t>(TCampoNota::ptp_naturezaoperacao)].pTipo =
        static_cast<TTipoCampo>(6); // none of the six
    try {
        v.Validate(cds, false);
        QFAIL("an unknown type must stop the load");
    } catch (const EFalha& f) {
        QCOMPARE(f.tipo(), EFalha::Tipo::Erro);
        QCOMPARE(f.texto(), QStringLiteral("Tipo de Dado não Identificado!"));
    }
    // The fault shows up in the middle of the first line, which is dropped.
    QCOMPARE(cds.RecordCount(), 0);
}

// In a return file the server's answer follows the fields of the line. The rows cover both lengths
// of line, since after a short one the answer starts at 3428, where the last amount of a long one
// would be.
void TstLote::retorno_data() {
    QTest::addColumn<QByteArray>("linha");
    QTest::addColumn<QVariant>("mensagem");
    QTest::addColumn<QVariant>("outras"); // pvl_outrasdeducoes

    const QString ok = QStringLiteral("OK! NFS-e 123 processada com sucesso.");
    QTest::newRow("linha longa com mensagem")
        << LinhaTeste().mensagem(ok).bytes() << QVariant(ok) << QVariant(0.0);
    // No answer gives null in the column, not an empty text.
    QTest::newRow("linha longa sem mensagem") << LinhaTeste().bytes() << QVariant() << QVariant(0.0);
    QTest::newRow("linha curta sem mensagem") << LinhaTeste().curta().bytes() << QVariant() << QVariant();
    // The text at 3428 does not have the form of an amount, so the line is taken as a short one
    // and the amount is null.
    QTest::newRow("linha curta com mensagem")
        << LinhaTeste().curta().mensagem(ok).bytes() << QVariant(ok) << QVariant();
    // The answer has 4 bytes, fewer than the 16 of an amount, so it must not be looked at as one.
    QTest::newRow("linha curta com mensagem breve")
        << LinhaTeste().curta().mensagem(u"ERRO"_s).bytes() << QVariant(QStringLiteral("ERRO")) << QVariant();
    // The form alone decides: the first 16 bytes, "0000000000012,34", read as the last amount,
    // 12.34, and just the rest is left as the answer.
    QTest::newRow("mensagem com forma de valor")
        << LinhaTeste().curta().mensagem(u"0000000000012,34 resto"_s).bytes()
        << QVariant(QStringLiteral("resto")) << QVariant(12.34);
    QTest::newRow("mensagem aparada")
        << LinhaTeste().mensagem(u"   OK! \t "_s).bytes() << QVariant(QStringLiteral("OK!")) << QVariant(0.0);
    // "ERRO " takes five of the 200 characters, which leaves 195 of the 600 x. The excess is cut
    // without an error.
    QTest::newRow("mensagem longa cortada em 200")
        << LinhaTeste().mensagem(QStringLiteral("ERRO ") + QString(600, QLatin1Char('x'))).bytes()
        << QVariant(QStringLiteral("ERRO ") + QString(195, QLatin1Char('x'))) << QVariant(0.0);
    QTest::newRow("mensagem com acentos")
        << LinhaTeste().mensagem(QStringLiteral("ERRO! NFS-e NÃO INSERIDA.")).bytes()
        << QVariant(QStringLiteral("ERRO! NFS-e NÃO INSERIDA.")) << QVariant(0.0);
    // A return file holds its lines as they were sent: texts that a batch may no longer carry still load.
    QTest::newRow("texto com controle e em UTF-8")
        << LinhaTeste()
               .set("pds_discriminacao", QStringLiteral("Servi\x1B[1mço"))
               .set("pnm_bairrotomador", QStringLiteral("SÃ£o JosÃ©"))
               .mensagem(ok)
               .bytes()
        << QVariant(ok) << QVariant(0.0);
}

// The line under test is given twice, in second and third place, so it is also read with another
// one after it.
void TstLote::retorno() {
    QFETCH(QByteArray, linha);
    QFETCH(QVariant, mensagem);
    QFETCH(QVariant, outras);
    TClientDataSet cds;
    // A line with an answer comes first: a file whose first line has none is a batch, not a return file.
    const Resultado r =
        carrega(LinhaTeste::arquivo({LinhaTeste().mensagem(u"OK!"_s), linha, linha}), cds, true);
    QVERIFY2(r.ok, qPrintable(r.texto));
    QCOMPARE(cds.RecordCount(), 3);
    // Moves to the second record, since the load leaves the cursor on the first.
    cds.SetRecNo(2);
    QCOMPARE(coluna(cds, "pst_retorno"), mensagem);
    QCOMPARE(coluna(cds, "pvl_outrasdeducoes"), outras);
    QCOMPARE(coluna(cds, "pnr_rps"), QVariant(123));
    // The raw line keeps the complete answer even where the column holds it trimmed or cut.
    QCOMPARE(cds.FieldByName(QStringLiteral("plinha")).AsBytes(), linha);
}

// In return mode the length is not checked by itself, so a line that is too short is judged by the
// field it breaks off in. The test also fixes which rules on the status hold in each mode and what
// happens to a batch given as a return file.
void TstLote::retornoNaoExigeTamanho() {
    TClientDataSet cds;
    // The line of an accepted note (the login's date at 17-35) whose answer had no text.
    const QByteArray curta = LinhaTeste().set("pdt_emissao", "20/03/2024 09:30:00").bytes().left(3400);
    const Resultado r = carrega(curta + "\r\n", cds, true);
    QVERIFY(!r.ok);
    // The comma looked for at 3409 lies beyond the 3400 bytes of the line, so the fault is that of
    // the amount, and the message on the size must not appear.
    QVERIFY2(!r.texto.startsWith(QStringLiteral("Tamanho")), qPrintable(r.texto));
    QCOMPARE(
        r.texto,
        QStringLiteral("Posição 3409 não contem separador de centavos (,) \r\rEncontrado: \"0\" na Linha 1"));
    // The status rule holds in return mode too, where it also accepts the 2 of an accepted referencing note.
    const Resultado s = carrega(LinhaTeste::arquivo({LinhaTeste().set("pst_nfse", "3").mensagem(u"OK!"_s)}), cds, true);
    QVERIFY(s.texto.startsWith(QStringLiteral("Status da Nota Inválido.")));
    QVERIFY(carrega(LinhaTeste::arquivo({LinhaTeste().set("pst_nfse", "2").mensagem(u"OK!"_s)}), cds, true).ok);
    QVERIFY(!carrega(LinhaTeste().set("pst_nfse", "2").mensagem(u"OK!"_s).bytes(), cds, false).ok);
    // A batch given as a return file: its first line carries no answer.
    const Resultado lote = carrega(LinhaTeste::arquivo({LinhaTeste(), LinhaTeste().curta()}), cds, true);
    QVERIFY(!lote.ok);
    QVERIFY2(lote.texto.contains(QStringLiteral("não é um arquivo de retorno")), qPrintable(lote.texto));
}

void TstLote::coletaPrimeiraFalhaDeCadaLinha() {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    const QList<QByteArray> linhas = {
        LinhaTeste(4205),
        LinhaTeste(4205).set("pnr_rps", "x").set("pvl_servicos", "1").bytes(), // two faults: the first counts
        LinhaTeste(4205).bytes().left(3000),
        LinhaTeste(4206),
        LinhaTeste(4205).set("pst_nfse", "2").bytes(),
        LinhaTeste(4205),
    };
    TNFSeValidate v(grava(LinhaTeste::arquivo(linhas)));
    QList<QPair<int, QString>> falhas;
    // The callback gets the line number and the fault. The text is copied into the list, since the
    // exception is not kept.
    v.SetColetor([&](int linha, const EFalha& f) { falhas.append({linha, f.texto()}); });
    v.Validate(cds, false);
    QCOMPARE(falhas.size(), 4);
    QCOMPARE(falhas[0].first, 2);
    QVERIFY(falhas[0].second.startsWith(QStringLiteral("Posição 59 até a posição 73")));
    QCOMPARE(falhas[1].first, 3);
    QVERIFY(falhas[1].second.startsWith(QStringLiteral("Tamanho do arquivo incompatível!")));
    QCOMPARE(falhas[2], qMakePair(4, QStringLiteral("Municípios diferentes identificados no arquivo!")));
    QCOMPARE(falhas[3].first, 5);
    QVERIFY(falhas[3].second.startsWith(QStringLiteral("Status da Nota")));
    // Only complete notes stay.
    QCOMPARE(cds.RecordCount(), 2);
    // Record and column count from 0 here, and column 0 is pId. It holds the line number in the
    // file and not the row: the second note kept has 6. The line with the wrong status is gone
    // too, whereas without a collector it would have stayed in part.
    QCOMPARE(cds.InteiroEm(0, 0), 1);
    QCOMPARE(cds.InteiroEm(1, 0), 6);
    QCOMPARE(v.GetMunicipio(), 4205);

    TNFSeValidate vazio(grava(QByteArray()));
    // Both callbacks append to the same list, so it is emptied before the second load.
    falhas.clear();
    vazio.SetColetor([&](int linha, const EFalha& f) { falhas.append({linha, f.texto()}); });
    vazio.Validate(cds, false);
    QCOMPARE(falhas,
             (QList<QPair<int, QString>>{{0, QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!")}}));
}

// The walk behind the validator's --todos and the window's list: the first fault of each faulty line with its
// field, in the order of the lines, long runs of one kind cut, and nothing kept of the notes.
void TstLote::percorreTodasAsFalhas() {
    QList<QByteArray> linhas = {
        LinhaTeste(),
        LinhaTeste().set("pnr_rps", "x"),
        LinhaTeste().set("pds_discriminacao", emUtf8(QStringLiteral("Pão"))),
    };
    const int curtas = TFalhasLote::LimiteRepetidas + 3; // lines 4 to 1006: the same fault each
    for (int i = 0; i < curtas; ++i)
        linhas << QByteArray("x");
    linhas << LinhaTeste().set("pnr_rps", "y") << QByteArray("x") << QByteArray("x") << LinhaTeste();
    QList<TFalhasLote::TFalha> falhas;
    const TFalhasLote::TResultado r = TFalhasLote::Percorrer(
        grava(LinhaTeste::arquivo(linhas)), false, [&](const TFalhasLote::TFalha& f) { falhas << f; });
    QCOMPARE(r.linhas, 1010);
    QCOMPARE(r.notas, 2);
    // Counts the faults found, also those that were not handed over one by one; the list below is
    // shorter.
    QCOMPARE(r.falhas, qint64(1008));
    QCOMPARE(r.municipio, 9999);

    QCOMPARE(falhas.size(), 2 + TFalhasLote::LimiteRepetidas + 1 + 3);
    const TFalhasLote::TFalha& rps = falhas[0];
    QCOMPARE(rps.linha, 2);
    QCOMPARE(rps.ini, 59);
    QCOMPARE(rps.fim, 73);
    QCOMPARE(rps.campo, QStringLiteral("pnr_rps"));
    QCOMPARE(rps.titulo, QStringLiteral("Nº RPS"));
    QCOMPARE(rps.tipo, EFalha::Tipo::Alerta);
    QVERIFY(rps.texto.startsWith(QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!")));
    // The headline is the message up to its first line break, without the text found or the line.
    QCOMPARE(rps.manchete(), QStringLiteral("Posição 59 até a posição 73 deve conter apenas números!"));
    QCOMPARE(falhas[1].linha, 3);
    QCOMPARE(falhas[1].titulo, QStringLiteral("Discriminação"));
    QCOMPARE(falhas[1].ini, 198);
    // A fault of the whole line has no field.
    const TFalhasLote::TFalha& curta = falhas[2];
    // The length is checked before the fields, so there is no position or name to give: the start
    // is 0 and the names are empty.
    QCOMPARE(curta.linha, 4);
    QCOMPARE(curta.ini, 0);
    QVERIFY(curta.campo.isEmpty() && curta.titulo.isEmpty());
    QCOMPARE(falhas[2 + TFalhasLote::LimiteRepetidas - 1].linha, 4 + TFalhasLote::LimiteRepetidas - 1);
    // The rest of the run, in one summary.
    const TFalhasLote::TFalha& resumo = falhas[2 + TFalhasLote::LimiteRepetidas];
    QVERIFY(resumo.resumo());
    // The summary stands for the three lines past the limit, from the first of them to the last,
    // and quotes the headline of the fault they share.
    QCOMPARE(resumo.linha, 1004);
    QCOMPARE(resumo.ultimaLinha, 1006);
    QCOMPARE(resumo.repetidas, qint64(3));
    QCOMPARE(resumo.texto,
             QStringLiteral("E mais 3 falhas do mesmo tipo (\"Tamanho do arquivo incompatível!\"), "
                            "da linha 1004 à linha 1006."));
    // Another kind ends the run; the same kind after it starts a new one.
    QList<int> depois;
    for (qsizetype i = 3 + TFalhasLote::LimiteRepetidas; i < falhas.size(); ++i) {
        QVERIFY(!falhas[i].resumo());
        depois << falhas[i].linha;
    }
    QCOMPARE(depois, (QList<int>{1007, 1008, 1009}));
    // On one line, for a list: the message's breaks as blanks, control characters visible.
    TFalhasLote::TFalha f;
    // The literal is split after the escape, since the b that follows is a hexadecimal digit and
    // would be taken into it.
    f.texto = QStringLiteral("Posição 1 até a posição 2 x!\r\rEncontrado: \"a\x1B"
                             "b\" na Linha 1");
    QCOMPARE(f.textoEmUmaLinha(),
             QStringLiteral("Posição 1 até a posição 2 x! Encontrado: \"a\\x1Bb\" na Linha 1"));
}

// Fixes the first and last notices and their order. How many come in between is left open, so the
// test does not depend on how often the loader reports.
void TstLote::progresso() {
    TClientDataSet cds;
    CriaCDSNotas(cds);
    QList<QByteArray> linhas;
    for (int i = 0; i < 5; ++i)
        linhas << LinhaTeste();
    TNFSeValidate v(grava(LinhaTeste::arquivo(linhas)));
    QList<int> avisos;
    QList<int> linhasNaTabela;
    v.SetProgresso(
        [&](int n) {
            avisos << n;
            // Notes how many rows the table holds at the moment of the notice: at the last one all
            // five are in, so the count is not announced before the work is done.
            linhasNaTabela << cds.RecordCount();
        },
        0);
    v.Validate(cds, false);
    QCOMPARE(avisos.first(), 1);
    QCOMPARE(avisos.last(), 5);
    QCOMPARE(linhasNaTabela.last(), 5);
    // The count may repeat but not go back.
    for (int i = 1; i < avisos.size(); ++i)
        QVERIFY(avisos[i] >= avisos[i - 1]);
}

// Makes the main function with a QCoreApplication, so the tests run without a display. The include
// below is needed because a class with Q_OBJECT is defined in this source file: its generated code
// has to be compiled together with it.
QTEST_GUILESS_MAIN(TstLote)
#include "tst_lote.moc"
