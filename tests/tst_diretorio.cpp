/*
 * Checks the municipality directory from two sides: lookups by code through TTessera, and the
 * compiled-in table read slot by slot. The data functions supply codes with their expected
 * strings, and the test bodies build a TTessera for each row on the shared settings member. QtTest
 * calls init before each row, so a row that blanks the settings does not disturb the next one. The
 * table walk uses no settings: it rebuilds label and database name from the display name and then
 * compares the codes found for each state with a list kept here.
 */
#include "data/Municipios.h"
#include "platform/Configuracao.h"
#include "server/TesseraClass.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// A municipality's host is its label, a dot and this domain; code 9999 uses the other name whole.
const QString kDominio = QStringLiteral("municipios.exemplo.com.br");
const QString kHomologacao = QStringLiteral("homologacao.exemplo.com.br");

// Both texts end where the code is appended. The name lookup shares the link text, so an unknown
// code yields this one twice and the database one once.
const QString kLink = QStringLiteral(
    "Link de conexão para o município da prestação de serviço não encontrado! Município informado: ");
const QString kBanco = QStringLiteral(
    "Nome do banco de dados do município da prestação de serviço não encontrado! Município informado: ");

// Reads the UTF-16 units of the view as QChar and copies them. The size is passed along, so the
// view needs no terminating zero, and an empty view gives an empty string.
QString texto(std::u16string_view v) {
    return QString(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The folded name: lower case, accented letters replaced by their base letter.
QString dobrar(const QString& nome) {
    // The keys are the lower-case forms of the accented letters that nomeValido accepts. A letter
    // added there needs an entry here, or the expected label gets a hyphen in its place and the
    // database word stops at it.
    static const QHash<QChar, QChar> base = {
        {u'á', u'a'}, {u'â', u'a'}, {u'ã', u'a'}, {u'ç', u'c'}, {u'é', u'e'}, {u'ê', u'e'},
        {u'í', u'i'}, {u'ó', u'o'}, {u'ô', u'o'}, {u'õ', u'o'}, {u'ú', u'u'},
    };
    // Lower case comes first because the map has no capitals: "BRASÍLIA" becomes "brasília" and
    // then "brasilia".
    QString r = nome.toLower();
    for (QChar& c : r)
        c = base.value(c, c);
    return r;
}

// One state's codes: a run with both ends included, the gaps inside it, and codes outside the run.
struct Estado {
    const char* uf;
    int primeiro;
    int ultimo;
    QList<int> vagos;
    // Follows from the fields above, and the test compares the two, so a slip in a range shows up.
    // For MG, 1331 to 2183 is 853 codes, less the gap 1616 gives 852.
    int linhasNaSequencia;
    // In ascending order, because the list is compared element by element with codes gathered in
    // table order.
    QList<int> posteriores;
};

// The run of each state, its unassigned codes and the codes of its municipalities installed later.
const Estado kEstados[] = {
    {"AC", 1, 22, {}, 22, {}},
    {"AL", 23, 121, {}, 99, {}},
    {"AM", 122, 183, {}, 62, {}},
    {"AP", 184, 199, {}, 16, {}},
    {"BA", 200, 613, {}, 414, {5531}},
    {"CE", 614, 797, {}, 184, {}},
    {"DF", 798, 798, {}, 1, {}},
    {"ES", 799, 874, {}, 76, {}},
    {"GO", 875, 1116, {}, 242, {}},
    {"MA", 1117, 1330, {}, 214, {}},
    {"MG", 1331, 2183, {1616}, 852, {}},
    {"MS", 2184, 2260, {}, 77, {}},
    {"MT", 2261, 2386, {}, 126, {5595}},
    {"PA", 2387, 2529, {}, 143, {5594}},
    {"PB", 2530, 2752, {}, 223, {}},
    {"PE", 2753, 2937, {}, 185, {}},
    {"PI", 2938, 3158, {}, 221, {}},
    {"PR", 3159, 3557, {}, 399, {}},
    {"RJ", 3558, 3649, {}, 92, {}},
    {"RN", 3650, 3815, {}, 166, {}},
    {"RO", 3816, 3867, {}, 52, {}},
    {"RR", 3868, 3882, {}, 15, {}},
    {"RS", 3883, 4378, {4254}, 495, {5615}},
    {"SC", 4379, 4671, {}, 293, {5613, 5614}},
    {"SE", 4672, 4746, {}, 75, {}},
    {"SP", 4747, 5391, {}, 645, {}},
    {"TO", 5392, 5530, {5434}, 138, {}},
};

// Rows whose strings do not follow from the display name.
const QSet<int> kExcecoes = {4404, 4442, 4523, 5594, 5615, 9999};

} // namespace

// QtTest finds the slots by name: each function ending in _data supplies the rows of the slot
// without that ending.
class TstDiretorio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void consulta_data();
    void consulta();
    void configuracaoVazia_data();
    void configuracaoVazia();
    void tabelaSegueAsRegras();
    void tabelaCompartilhadaEImutavel();

private:
    // The folder is deleted with this object, so it lasts for the whole run.
    QTemporaryDir fPasta;
    // The settings of the directory: no file holds them.
    TConfiguracao fCfg;
};

void TstDiretorio::initTestCase() {
    // Checked first, because an invalid folder has an empty path, and an empty XDG_CONFIG_HOME
    // means the user's real configuration folder.
    QVERIFY(fPasta.isValid());
    qputenv("XDG_CONFIG_HOME", fPasta.path().toUtf8());
}

void TstDiretorio::init() {
    // Starts from a new object, since configuracaoVazia overwrites both keys.
    fCfg = TConfiguracao();
    fCfg.definir(Configuracao::Chave::MunicipalHostDomain, kDominio);
    fCfg.definir(Configuracao::Chave::HomologationHost, kHomologacao);
}

void TstDiretorio::cleanup() {}

void TstDiretorio::consulta_data() {
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("host"); // full host name
    QTest::addColumn<QString>("nome");
    // The information boxes a caller shows after GetStrNoIP, GetStrNomeMunicipio and GetStrDB.
    QTest::addColumn<QStringList>("caixas");

    // Builds an ordinary row, one with no message: "acrelandia-ac" becomes the host
    // "acrelandia-ac.municipios.exemplo.com.br".
    const auto linha = [](int codigo, const char* db, const char* rotulo, const char* nome) {
        QTest::addRow("%d %s", codigo, nome)
            << codigo << QString::fromUtf8(db) << QString::fromUtf8(rotulo) + u'.' + kDominio
            << QString::fromUtf8(nome) << QStringList();
    };
    linha(1, "lume_acrelandia", "acrelandia-ac", "ACRELÂNDIA - AC");
    linha(22, "lume_xapuri", "xapuri-ac", "XAPURI - AC");
    // The backtick between D and Á becomes one hyphen in the label, while the database name takes
    // only the first word.
    linha(82, "lume_olho", "olho-d-agua-das-flores-al", "OLHO D`ÁGUA DAS FLORES - AL");
    linha(90, "lume_pariconha", "pariconha-69-paripueira-al", "PARICONHA 69 PARIPUEIRA - AL");
    linha(208, "lume_lmadina", "lmadina-ba", "LMADINA - BA");
    linha(613, "lume_xique", "xique-xique-ba", "XIQUE-XIQUE - BA");
    linha(798, "lume_brasilia", "brasilia-df", "BRASÍLIA - DF");
    linha(865, "lume_sao", "sao-mateus-68-sao-roque-do-canaa-es", "SÃO MATEUS 68 SÃO ROQUE DO CANAÃ - ES");
    linha(1086, "lume_sao", "sao-joao-d-alianca-go", "SÃO JOÃO D`ALIANÇA - GO");
    linha(3254, "lume_diamante", "diamante-d-oeste-pr", "DIAMANTE D`OESTE - PR");
    linha(3255, "lume_diamante", "diamante-do-norte-pr", "DIAMANTE DO NORTE - PR");
    linha(4244, "lume_santa", "santa-clarasdasdsa-rs", "SANTA CLARASDASDSA - RS");
    // Codes 4253 and 4255 lie on both sides of the empty slot 4254. A table that dropped the slot
    // instead of leaving it empty would shift the second one.
    linha(4253, "lume_santana", "santana-do-livramento-rs", "SANTANA DO LIVRAMENTO - RS");
    linha(4255, "lume_santo", "santo-angelo-rs", "SANTO ÂNGELO - RS");
    // The rule would give lume_balneario here and lume_celso for the next row, so both codes are
    // listed in kExcecoes.
    linha(4404, "lume_arroio", "balneario-arroio-do-silva-sc", "BALNEÁRIO ARROIO DO SILVA - SC");
    linha(4442, "lume_celsoramos", "celso-ramos-sc", "CELSO RAMOS - SC");
    linha(4523, "lume_lmuller", "lauro-muller-sc", "LAURO MULLER - SC");
    linha(4671, "lume_zortea", "zortea-sc", "ZORTÉA - SC");
    linha(5530, "lume_xambioa", "xambioa-to", "XAMBIOÁ - TO");
    // Past 5530 codes no longer follow the state runs: this one belongs to BA, whose run ends at
    // 613.
    linha(5531, "lume_luis", "luis-eduardo-magalhaes-ba", "LUIS EDUARDO MAGALHÃES - BA");
    linha(5594, "lume_mojui", "mojui-dos-campos-pa", "MOJUÍ DOS SANTOS - PA");
    linha(5595, "lume_paraiso", "paraiso-das-aguas-mt", "PARAÍSO DAS AGUAS - MT");
    linha(5613, "lume_balneario", "balneario-rincao-sc", "BALNEÁRIO RINCÃO - SC");
    linha(5614, "lume_pescaria", "pescaria-brava-sc", "PESCARIA BRAVA - SC");
    linha(5615, "lume_pintobandeira", "pinto-bandeira-rs", "PINTO BANDEIRA - RS");

    // The host is the homologation setting as it stands, with no label or domain added.
    QTest::newRow("9999 homologação") << 9999 << QStringLiteral("lume_homologacao") << kHomologacao
                                      << QStringLiteral("HOMOLOGAÇÃO") << QStringList();

    // Empty slots: inside the table, so no message.
    for (int vazio : {0, 1616, 4254, 5434, 5532, 5593, 5596, 5612, 5616, 9998})
        QTest::addRow("%d vazio", vazio) << vazio << QString() << QString() << QString() << QStringList();

    // Outside the table: the information box for each lookup, nothing returned.
    for (int fora : {-1, 10000, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()}) {
        // The decimal text includes the minus sign, so the messages for -1 end in "-1". The two
        // 32-bit limits test the range check at its extremes.
        const QString n = QString::number(fora);
        QTest::addRow("%d fora da tabela", fora)
            << fora << QString() << QString() << QString() << QStringList{kLink + n, kLink + n, kBanco + n};
    }
}

void TstDiretorio::consulta() {
    QFETCH(int, codigo);
    QFETCH(QString, db);
    QFETCH(QString, host);
    QFETCH(QString, nome);
    QFETCH(QStringList, caixas);

    const TTessera t(codigo, fCfg);
    QCOMPARE(t.GetStrNoIP(), host);
    QCOMPARE(t.GetStrNomeMunicipio(), nome);
    QCOMPARE(t.GetStrDB(), db);
    using Dado = TTessera::TDadoMunicipio;
    // Collects only the non-empty notices. An empty slot inside the table must give none, although
    // its three strings are empty just like those of a code outside the table.
    QStringList avisos;
    for (const Dado dado : {Dado::Host, Dado::Host, Dado::Banco})
        if (const QString aviso = t.AvisoForaDaTabela(dado); !aviso.isEmpty()) avisos << aviso;
    QCOMPARE(avisos, caixas);
}

// Without the setting a row needs, no host name is built (so nothing half-built is ever contacted), and the
// directory names the setting to ask for.
void TstDiretorio::configuracaoVazia_data() {
    using Chave = std::optional<Configuracao::Chave>;
    QTest::addColumn<int>("codigo");
    QTest::addColumn<Chave>("chave");
    QTest::newRow("município") << 1 << Chave(Configuracao::Chave::MunicipalHostDomain);
    QTest::newRow("homologação") << 9999 << Chave(Configuracao::Chave::HomologationHost);
    QTest::newRow("vazio") << 5532 << Chave();
    QTest::newRow("fora da tabela") << 10000 << Chave();
}

void TstDiretorio::configuracaoVazia() {
    QFETCH(int, codigo);
    QFETCH(std::optional<Configuracao::Chave>, chave);
    const TTessera t(codigo, fCfg);
    // Both settings are still filled here, so the key reported depends on the code alone. A code
    // with no row gives an empty optional.
    QVERIFY(t.GetChaveConfiguracaoHost() == chave);

    // Blanks alone must count as a missing setting, just like the empty string.
    fCfg.definir(Configuracao::Chave::MunicipalHostDomain, QStringLiteral("  "));
    fCfg.definir(Configuracao::Chave::HomologationHost, QString());
    QCOMPARE(t.GetStrNoIP(), QString());
    if (chave) {
        // The object was built before this change, so the lookup must read fCfg when called. The
        // blanks around the value must be dropped.
        fCfg.definir(*chave, QStringLiteral(" exemplo.net "));
        QCOMPARE(t.GetStrNoIP(), codigo == 9999 ? QStringLiteral("exemplo.net")
                                                : QStringLiteral("acrelandia-ac.exemplo.net"));
    }
}

// Walks every slot of the compiled-in table and recomputes what the rules say, so that a hand edit of the
// data that breaks a rule fails here.
void TstDiretorio::tabelaSegueAsRegras() {
    const auto& tabela = Municipios::tabela();
    QCOMPARE(static_cast<int>(tabela.size()), 10000);

    // The first group may itself hold hyphens and spaces and takes as much as it can, so
    // "XIQUE-XIQUE - BA" splits at the last " - ".
    static const QRegularExpression nomeValido(QStringLiteral("^([A-Z0-9ÁÂÃÇÉÊÍÓÔÕÚ `-]+) - ([A-Z]{2})$"));
    static const QRegularExpression naoAlfanumerico(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression primeiraPalavra(QStringLiteral("^[a-z0-9]*"));

    QHash<QString, QList<int>> porUf; // codes of each state
    QHash<QString, int> porBanco;
    QSet<QString> rotulos, nomes;
    qsizetype maiorRotulo = 0, maiorNome = 0;
    int preenchidas = 0;

    for (int codigo = 0; codigo < 10000; ++codigo) {
        const TMunicipios& m = tabela[static_cast<std::size_t>(codigo)];
        const QString db = texto(m.db), rotulo = texto(m.noip), nome = texto(m.nome);
        // An empty name marks an empty slot, and then the other two strings must be empty too: a
        // half-filled row fails.
        if (nome.isEmpty()) {
            QVERIFY2(db.isEmpty() && rotulo.isEmpty(), qPrintable(QString::number(codigo)));
            continue;
        }
        ++preenchidas;
        ++porBanco[db];
        QVERIFY2(!nomes.contains(nome), qPrintable(nome));
        nomes << nome;
        maiorNome = std::max(maiorNome, nome.size());
        // Code 9999 counts as a filled row with a unique name, but it has no state and no label to
        // check.
        if (codigo == Municipios::kHomologacao) continue;
        // The label forms the host name, so a duplicate would send two municipalities to one host.
        QVERIFY2(!rotulos.contains(rotulo), qPrintable(rotulo));
        rotulos << rotulo;
        maiorRotulo = std::max(maiorRotulo, rotulo.size());

        const auto partes = nomeValido.match(nome);
        QVERIFY2(partes.hasMatch(), qPrintable(QString::number(codigo) + u' ' + nome));
        const QString uf = partes.captured(2);
        // Recorded before the exceptions are skipped, so that they still count among their state's
        // codes.
        porUf[uf] << codigo;
        if (kExcecoes.contains(codigo)) continue;

        // For 3254, "DIAMANTE D`OESTE" folds to "diamante d`oeste", which gives the label
        // "diamante-d-oeste-pr" and the database "lume_diamante".
        const QString dobrado = dobrar(partes.captured(1));
        const QString esperadoRotulo =
            QString(dobrado).replace(naoAlfanumerico, QStringLiteral("-")) + u'-' + uf.toLower();
        const QString esperadoBanco = QStringLiteral("lume_") + primeiraPalavra.match(dobrado).captured();
        QVERIFY2(rotulo == esperadoRotulo, qPrintable(QString::number(codigo) + u' ' + rotulo));
        QVERIFY2(db == esperadoBanco, qPrintable(QString::number(codigo) + u' ' + db));
    }

    // The runs hold 5527 rows, the later codes add 6, and code 9999 makes 5534.
    QCOMPARE(preenchidas, 5534);
    QCOMPARE(porUf.size(), 27);
    for (const Estado& e : kEstados) {
        QList<int> esperados;
        for (int c = e.primeiro; c <= e.ultimo; ++c)
            if (!e.vagos.contains(c)) esperados << c;
        QCOMPARE(esperados.size(), e.linhasNaSequencia);
        esperados << e.posteriores;
        QCOMPARE(porUf.value(QString::fromLatin1(e.uf)), esperados);
    }
    // Only the first word goes into a database name, so many municipalities share one, and these
    // counts notice a row that moves.
    QCOMPARE(porBanco.value(QStringLiteral("lume_sao")), 342);
    QCOMPARE(porBanco.value(QStringLiteral("lume_santa")), 146);
    // "SÃO MATEUS 68 SÃO ROQUE DO CANAÃ - ES" has 37 characters and its label 35.
    QCOMPARE(maiorNome, 37);
    QCOMPARE(maiorRotulo, 35); // a label is the name less " - " plus "-": two shorter than the longest name
}

// Construction copies nothing: every instance reads the same table.
void TstDiretorio::tabelaCompartilhadaEImutavel() {
    const TTessera a(1, fCfg), b(5530, fCfg);
    // Compares addresses, not contents, so an equal copy of the table would fail.
    QCOMPARE(a.fMunicipio_NoIP, &Municipios::tabela());
    QCOMPARE(b.fMunicipio_NoIP, a.fMunicipio_NoIP);
    QCOMPARE(a.fCdMunicipio, 1);
    // Checked by the compiler: a table returned without const would stop the build.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(Municipios::tabela())>>);
}

QTEST_GUILESS_MAIN(TstDiretorio)
#include "tst_diretorio.moc"
