// Values that mean something to SQL, to libpq's connection strings or to text formats, carried as plain data:
// quotes, backslashes, semicolons, comment markers, "$1", percent signs, "=" and the whole single-byte range.
// Each goes through the real path to the reference municipal server, which must receive it unchanged.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"
#include "server/RetornoClass.h"
#include "server/TesseraClass.h"
#include "server/TransmissaoClass.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The characters that change the meaning of SQL text, of a connection string or of a printf-like format.
const QString kPerigosos = QStringLiteral("'\"\\;--/**/ $1 $$ %s %% :nome ::text = host=outro ' OR '1'='1");

// Every byte value but NUL, as the Windows-1252 text of a batch file decodes it.
QString faixaDeUmByte() {
    QByteArray b;
    for (int i = 1; i < 256; ++i)
        b.append(static_cast<char>(i));
    return Codificacao::decodificar(b);
}

// The bytes a text field of a batch line can carry: all but the control characters, which the load refuses
// inside a text (LF would end the line, CR is dropped from every line, Ctrl+Z ends the file).
QByteArray bytesDeCampo() {
    QByteArray b;
    for (int i = 1; i < 256; ++i)
        if (!Codificacao::controle(Codificacao::caractere(static_cast<unsigned char>(i))))
            b.append(static_cast<char>(i));
    return b;
}

// A field's worth of hostile bytes: the dangerous characters first, then the byte range, from an offset so
// that the narrow fields do not all get the same few characters.
QByteArray hostil(int largura, int deslocamento) {
    const QByteArray todos = Codificacao::codificar(kPerigosos) + bytesDeCampo();
    QByteArray r;
    for (int i = 0; r.size() < largura; ++i)
        r.append(todos.at((deslocamento + i) % todos.size()));
    // Blanks and control characters at either end are trimmed by the loader: keep the ends visible.
    r[0] = 'X';
    r[r.size() - 1] = 'Y';
    return r;
}

// Text fields of a note and the argument of the save function each one fills.
struct CampoTexto {
    const char* campo;
    const char* argumento;
};
const CampoTexto kCamposTexto[] = {
    {"pnr_cnae", "pnr_cnae"},
    {"pds_discriminacao", "pds_discriminacao"},
    {"pnm_razaosocialprestador", "pnm_razaosocialprestador"},
    {"pnm_fantasiaprestador", "pnm_fantasiaprestador"},
    {"pds_enderecoprestador", "pds_enderecoprestador"},
    {"pnr_enderecoprestador", "pnr_enderecoprestador"},
    {"pds_complementoenderecoprestad", "pds_complementoenderecoprestador"},
    {"pnm_bairroprestador", "pnm_bairroprestador"},
    {"pds_ufprestador", "pds_ufprestador"},
    {"pds_emailprestador", "pds_emailprestador"},
    {"pnr_telefoneprestador", "pnr_telefoneprestador"},
    {"pnr_cpfcnpjtomador", "pnr_cpfcnpjtomador"},
    {"pnm_razaosocialtomador", "pnm_razaosocialtomador"},
    {"pds_enderecotomador", "pds_enderecotomador"},
    {"pnr_enderecotomador", "pnr_enderecotomador"},
    {"pds_complementoenderecotomador", "pds_complementoenderecotomador"},
    {"pnm_bairrotomador", "pnm_bairrotomador"},
    {"pds_uftomador", "pds_uftomador"},
    {"pds_emailtomador", "pds_emailtomador"},
    {"pnr_telefonetomador", "pnr_telefonetomador"},
};

constexpr qint32 kHomologacao = 9999;

} // namespace

class TstValoresHostis : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void senhaDoUsuarioEDado_data();
    void senhaDoUsuarioEDado();
    void credenciaisDoBancoSaoDado_data();
    void credenciaisDoBancoSaoDado();
    void textosDaNotaChegamComoEstao();
    void nenhumComandoMontadoComValores();

private:
    TServidorMunicipalTeste fServidor;
    QTemporaryDir fConfiguracao;
    BancoDados::TConexao fConexao;
    QTemporaryDir fPrograma;
    // The settings the logins read: no file holds them.
    TConfiguracao fCfg;
};

void TstValoresHostis::initTestCase() {
    QVERIFY(fConfiguracao.isValid());
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(45), 5432), qPrintable(fServidor.erro()));
    // Roles with any name and password, made by the administrator from bound values.
    fServidor.administrar(QStringLiteral(
        "CREATE FUNCTION public.teste_criar_papel(nome text, senha text, modelo text) RETURNS void "
        "LANGUAGE plpgsql AS $f$ BEGIN "
        "EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE %I', nome, senha, modelo); END $f$"));
    // Every statement into the server's log, each entry marked so that it can be told from the next.
    fServidor.administrar(QStringLiteral("ALTER SYSTEM SET log_statement = 'all'"));
    fServidor.administrar(QStringLiteral("ALTER SYSTEM SET log_line_prefix = '@@ %u '"));
    fServidor.administrar(QStringLiteral("SELECT pg_reload_conf()"));
}

void TstValoresHostis::init() {
    fCfg = TConfiguracao();
    fServidor.configurarCliente(fCfg);
    // The homologation entry names the server's address directly: no host name to resolve.
    fCfg.definir(Configuracao::Chave::HomologationHost, TServidorMunicipalTeste::endereco(45));
    fCfg.definir(Configuracao::Chave::DbConnectTimeout, QStringLiteral("5"));
}

void TstValoresHostis::cleanupTestCase() {
    fConexao.fechar();
}

void TstValoresHostis::senhaDoUsuarioEDado_data() {
    QTest::addColumn<QString>("senha");
    QTest::newRow("caracteres de SQL e de formato") << kPerigosos;
    QTest::newRow("toda a faixa de um byte") << faixaDeUmByte();
    QTest::newRow("só uma aspa") << QStringLiteral("'");
    QTest::newRow("barra invertida no fim") << QStringLiteral("senha\\");
}

// The user's password reaches the server only as its digest; whatever it holds, the right one logs in and a
// different one is refused with the server's own text.
void TstValoresHostis::senhaDoUsuarioEDado() {
    QFETCH(QString, senha);
    fServidor.administrar(
        QStringLiteral(
            "UPDATE web.usuarios SET ds_senha_md5 = web.fnc_md5_octetos(:t1) WHERE cd_usuario = 1"),
        QStringLiteral("lume_homologacao"), {senha});
    {
        TTessera t(kHomologacao, fCfg);
        QVERIFY2(t.Login(fConexao, 1, senha), qPrintable(t.GetDsOBS()));
        QCOMPARE(t.GetStValidacao(), 1);
    }
    {
        TTessera t(kHomologacao, fCfg);
        QVERIFY(!t.Login(fConexao, 1, senha + QLatin1Char('x')));
        QCOMPARE(t.GetStValidacao(), 2);
        QVERIFY(t.GetDsOBS().startsWith(QStringLiteral("SENHA INCORRETA!")));
    }
    fServidor.administrar(
        QStringLiteral(
            "UPDATE web.usuarios SET ds_senha_md5 = web.fnc_md5_octetos(:t1) WHERE cd_usuario = 1"),
        QStringLiteral("lume_homologacao"), {fServidor.credenciais().senhaDemo});
}

void TstValoresHostis::credenciaisDoBancoSaoDado_data() {
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");
    QTest::newRow("senha com aspas, espaços e parâmetros de conexão")
        << QStringLiteral("nfse_hostil1") << kPerigosos + QStringLiteral(" dbname=postgres user=postgres");
    QTest::newRow("senha com toda a faixa de um byte") << QStringLiteral("nfse_hostil2") << faixaDeUmByte();
    QTest::newRow("usuário com aspas e espaço") << QStringLiteral("nfse 'x\" ;--%") << QStringLiteral("a b");
}

// DbUserName and DbPassword reach libpq as separate values, never inside a connection string: a password
// holding "dbname=" or quotes is a password, nothing more.
void TstValoresHostis::credenciaisDoBancoSaoDado() {
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    fServidor.administrar(QStringLiteral("SELECT public.teste_criar_papel(:t1, :t2, :t3)"),
                          QStringLiteral("lume_homologacao"),
                          {usuario, senha, fServidor.credenciais().usuario});
    fCfg.definir(Configuracao::Chave::DbUserName, usuario);
    fCfg.definir(Configuracao::Chave::DbPassword, senha);
    {
        TTessera t(kHomologacao, fCfg);
        QVERIFY2(t.Login(fConexao, 1, fServidor.credenciais().senhaDemo), qPrintable(t.GetDsOBS()));
    }
    // Connected as that role, to the database of the directory, and nothing else.
    const QList<QStringList> sessoes = fServidor.administrar(
        QStringLiteral("SELECT usename, datname FROM pg_stat_activity WHERE usename = :t1"),
        QStringLiteral("lume_homologacao"), {usuario});
    QCOMPARE(sessoes.size(), 1);
    QCOMPARE(sessoes[0][1], QStringLiteral("lume_homologacao"));
    fConexao.fechar();

    // The same password with one character less is refused.
    fCfg.definir(Configuracao::Chave::DbPassword, senha.chopped(1));
    TTessera t(kHomologacao, fCfg);
    QVERIFY(!t.Login(fConexao, 1, fServidor.credenciais().senhaDemo));
    QVERIFY(t.GetDsOBS().startsWith(QStringLiteral("SEM CONEXÃO COM O SERVIDOR DO MUNICÍPIO")));
}

// Every text field of three notes filled with hostile bytes, sent through the send of the program on a real
// connection: the server records exactly the text of the file, trimmed at the ends, for every argument. A
// fourth note holding a NUL, which no database text can hold, fails alone with the error text.
void TstValoresHostis::textosDaNotaChegamComoEstao() {
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    QList<QByteArray> linhas;
    for (int n = 0; n < 3; ++n) {
        LinhaTeste l;
        l.set("pnr_rps", LinhaTeste::zeros(4100 + n, 15)).set("ptp_pessoa", "03");
        int deslocamento = n * 97;
        for (const CampoTexto& c : kCamposTexto) {
            const int largura = LinhaTeste::campo(QLatin1String(c.campo)).tamanho;
            l.set(QLatin1String(c.campo), hostil(largura, deslocamento));
            deslocamento += largura;
        }
        linhas << l.bytes();
    }
    linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(4199, 15)).bytes();

    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(QStringLiteral("lote.txt"));
    QFile arquivo(caminho);
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    arquivo.write(LinhaTeste::arquivo(linhas));
    arquivo.close();
    TClientDataSet notas;
    CriaCDSNotas(notas);
    try {
        TNFSeValidate carga(caminho);
        carga.Validate(notas, false);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
    QCOMPARE(notas.RecordCount(), 4);
    // A NUL, which no database text holds, in the last note: the load refuses it in a file, so it is put into
    // the table directly, as a send must still bear it.
    notas.Last();
    notas.Edit();
    TField& discriminacao = notas.FieldByName(QStringLiteral("pds_discriminacao"));
    QByteArray comNulo = discriminacao.AsBytes();
    comNulo[3] = '\0';
    discriminacao.SetAsBytes(comNulo);
    notas.Post();

    const auto& c = fServidor.credenciais();
    BancoDados::TConexao conexao;
    conexao.parametros() = fServidor.parametrosCliente();
    conexao.abrir();
    const TDadosLogin login = TServidorMunicipalTeste::loginDemonstracao();
    TArquivoRetorno retorno;
    retorno.Criar(fPrograma.path(), login.cmc, login.dtHoje);
    TEnvioNotas envio(conexao, notas, login, kHomologacao, QStringLiteral("SC"), c.constante, 8);
    envio.Enviar(retorno);
    retorno.Fechar();

    QStringList colunas;
    for (const CampoTexto& t : kCamposTexto)
        colunas << QLatin1String(t.argumento);
    const QList<QStringList> recebidas = fServidor.administrar(
        QStringLiteral("SELECT pnr_rps, st_retorno, ") + colunas.join(QStringLiteral(", ")) +
        QStringLiteral(" FROM web.nfse_chamadas ORDER BY pnr_rps"));
    QCOMPARE(recebidas.size(), 3);
    for (int n = 0; n < 3; ++n) {
        const QStringList& r = recebidas[n];
        QCOMPARE(r[0], QString::number(4100 + n));
        // The signature over the hostile customer name matched the server's own: the note was accepted.
        QCOMPARE(r[1], QStringLiteral("t"));
        notas.SetRecNo(n + 1);
        for (int k = 0; k < colunas.size(); ++k) {
            const LinhaTeste::Campo& campo = LinhaTeste::campo(QLatin1String(kCamposTexto[k].campo));
            QByteArray bruto = linhas[n].mid(campo.ini - 1, campo.tamanho);
            const QString esperado = Codificacao::decodificar(bruto);
            QVERIFY2(r[2 + k] == esperado,
                     qPrintable(QStringLiteral("nota %1, %2").arg(n + 1).arg(colunas[k])));
        }
    }
    notas.SetRecNo(4);
    QCOMPARE(notas.FieldByName(QStringLiteral("pst_retorno")).AsString(), TArquivoRetorno::MensagemErroEnvio);
}

// Every statement that reached the server is a constant text whose values travel apart, as parameters: no
// value of these tests ever shows in a statement's text (the server logs both, the values on their own line).
void TstValoresHostis::nenhumComandoMontadoComValores() {
    QFile log(fServidor.pasta() + QStringLiteral("/servidor.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(log.readAll());
    int comandos = 0;
    QStringList comValores;
    // Entries begin with the prefix set in initTestCase; a statement may run over several lines.
    for (const QString& entrada : texto.split(QStringLiteral("\n@@ "))) {
        const qsizetype i = entrada.indexOf(QStringLiteral("LOG:  execute "));
        const qsizetype j = entrada.indexOf(QStringLiteral("LOG:  statement: "));
        if (i < 0 && j < 0) continue;
        ++comandos;
        const QString comando = entrada.mid(i >= 0 ? i : j);
        for (const QString& marca :
             {QStringLiteral("host=outro"), QStringLiteral("'1'='1"), QStringLiteral("%%"),
              QStringLiteral("nfse_hostil"), QStringLiteral("senha\\")})
            if (comando.contains(marca)) comValores << comando.left(300);
    }
    QVERIFY2(comandos > 0, "nenhum comando no registro do servidor");
    QVERIFY2(comValores.isEmpty(), qPrintable(comValores.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TstValoresHostis)
#include "tst_valores_hostis.moc"
