/*
 * Tests the PostgreSQL layer, from the rewriting of named markers to typed values, errors, time
 * limits, TLS and notices. One real server is started for the whole run; the tests that need it
 * copy its client parameters into a TConexao of their own, open it and run a TConsulta, a script
 * or a TPipeline, so a connection lost in one test does not reach another. What a real server
 * would not do is played by TImpostor, which declines TLS or stays silent, and by a proxy that
 * counts round trips. The marker and TLS settings tests work on text alone.
 */
#include "platform/banco/BancoDados.h"
#include "platform/banco/BancoDadosPipeline.h"
#include "platform/banco/OfertaTls.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace BancoDados;

// Lets Tipo travel through a test data column and QFETCH. The macro has to stand at global scope,
// outside the namespace of the type.
Q_DECLARE_METATYPE(BancoDados::Tipo)

class TstBancoDados : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void converterNomes_data();
    void converterNomes();

    void parametrosTipados_data();
    void parametrosTipados();
    void nulosTipados_data();
    void nulosTipados();
    void leituraDeColunas();
    void colunaDesconhecidaEConversaoInvalida();
    void semLinhasLeNulos();

    void errosDoServidorTrazemSqlState();
    void parametroSemValorOuComNulo();
    void entradasDeConexaoInvalidas_data();
    void entradasDeConexaoInvalidas();
    void senhaRecusadaNaoApareceNaMensagem();
    void nomeDoBancoNaoViraParametros();
    void conexaoPerdida();
    void chamadaSemRespostaNoLimite();
    void sondasDeConexaoLigadas();
    void impostorNaoRecebeSenha_data();
    void impostorNaoRecebeSenha();
    void esperasParamQuandoAVigiaPede();
    void chamadasJuntasNumaViagem();
    void conexaoSeguraSemViagemAMais();
    void curvasComAsConfiguracoesDoSistema_data();
    void curvasComAsConfiguracoesDoSistema();
    void avisosDoServidorNuncaCrus();

private:
    // Shared by the whole run, so what a test creates in the database stays there for the tests
    // after it.
    TServidorMunicipalTeste fServidor;
    // Kept because the proxy of conexaoSeguraSemViagemAMais() has to be told where the real server
    // listens.
    QString fEndereco;
    const int fPorta = 5432;
};

void TstBancoDados::initTestCase() {
    // The server takes number 20, the impostor 21 and the proxy 22: separate addresses, so that
    // they can listen side by side without fighting over port 5432.
    fEndereco = TServidorMunicipalTeste::endereco(20);
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(fEndereco, fPorta), qPrintable(fServidor.erro()));
}

// ------------------------------------------------------------------------------------ named markers

void TstBancoDados::converterNomes_data() {
    // A row gives the SQL with named markers, the same SQL with numbered ones, and the names; the
    // name at index i belongs to marker $(i+1).
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("esperado");
    QTest::addColumn<QStringList>("nomes");

    // :a becomes $1 and :B becomes $2; :b is the same name as :B and :A the same as :a, so they
    // reuse those numbers. The list keeps the spelling seen first.
    QTest::newRow("repetido e sem diferença de caixa")
        << "select :a, :B, :b, :A"
        << "select $1, $2, $2, $1" << QStringList{u"a"_s, u"B"_s};
    // The two colons of a cast are taken together; otherwise "int" and "text" would be mistaken
    // for parameters.
    QTest::newRow("cast não é marcador") << "select x::int, :p::text"
                                         << "select x::int, $1::text" << QStringList{u"p"_s};
    // A doubled quote does not end a text, so :c is still inside it, and :d is the first real
    // marker.
    QTest::newRow("texto e nome entre aspas") << "select ':a', \":b\", 'it''s :c', :d"
                                              << "select ':a', \":b\", 'it''s :c', $1" << QStringList{u"d"_s};
    // In an E'' text a backslash escapes the quote: the text runs on past :a to the next quote.
    // Taking the escaped quote as the end would turn :a into a marker.
    QTest::newRow("texto com barra invertida") << "select E'\\' :a', :b"
                                               << "select E'\\' :a', $1" << QStringList{u"b"_s};
    QTest::newRow("comentários") << "select 1 -- :a\n, /* :b /* :c */ :d */ :e"
                                 << "select 1 -- :a\n, /* :b /* :c */ :d */ $1" << QStringList{u"e"_s};
    // A dollar-quoted text ends at its own tag, and the dollar inside x$y belongs to an identifier
    // and opens nothing.
    QTest::newRow("cifrão") << "select $$ :a $$, $t$ :b $t$, :c, x$y"
                            << "select $$ :a $$, $t$ :b $t$, $1, x$y" << QStringList{u"c"_s};
    // A name cannot start with a digit, which keeps array slices such as a[1:2] intact.
    QTest::newRow("dígito depois de dois pontos") << "select a[1:2], :x_1"
                                                  << "select a[1:2], $1" << QStringList{u"x_1"_s};
    // An unclosed text swallows the rest of the statement, which is copied unchanged; the scan
    // must stop at the end of the input.
    QTest::newRow("texto aberto até o fim") << "select :a, 'sem fim :b"
                                            << "select $1, 'sem fim :b" << QStringList{u"a"_s};
}

void TstBancoDados::converterNomes() {
    QFETCH(QString, sql);
    QFETCH(QString, esperado);
    QFETCH(QStringList, nomes);
    const TComandoNomeado c = BancoDados::converterNomes(sql);
    QCOMPARE(QString::fromUtf8(c.texto), esperado);
    QCOMPARE(c.nomes, nomes);
}

// ------------------------------------------------------------------------------------ typed values

void TstBancoDados::parametrosTipados_data() {
    // The number picks the setter and the reader in the switches of parametrosTipados(). For cases
    // 7 to 9 the values are written there, so changing the text of such a row does not change what
    // is sent.
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("tipoServidor");
    QTest::addColumn<QString>("texto");

    QTest::newRow("texto com acentos e aspas") << 0 << "text" << QStringLiteral("ação ☃ 'x' \"y\" \\z");
    // QString() is a null string in Qt, yet it has to reach the server as an empty text and not as
    // NULL.
    QTest::newRow("texto vazio não é nulo") << 1 << "text" << QString();
    QTest::newRow("varchar") << 2 << "character varying"
                             << "abc";
    QTest::newRow("inteiro máximo") << 3 << "integer"
                                    << "2147483647";
    QTest::newRow("inteiro mínimo") << 4 << "integer"
                                    << "-2147483648";
    QTest::newRow("double exato") << 5 << "double precision"
                                  << "0.1";
    // The largest finite double; losing digits on the way would change it or make it overflow.
    QTest::newRow("double extremo") << 6 << "double precision"
                                    << "1.7976931348623157e+308";
    QTest::newRow("booleano") << 7 << "boolean"
                              << "t";
    QTest::newRow("data zero") << 8 << "date"
                               << "1899-12-30";
    QTest::newRow("data e hora com milissegundos") << 9 << "timestamp without time zone"
                                                   << "2024-02-29 23:59:58.123";
}

void TstBancoDados::parametrosTipados() {
    QFETCH(int, caso);
    QFETCH(QString, tipoServidor);
    QFETCH(QString, texto);
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    // The three markers are one parameter, so value, type and null test speak of the same thing.
    // pg_typeof shows the type the server received with the value.
    q.definirSQL(QStringLiteral("select :v as v, pg_typeof(:v)::text as tipo, :v is null as nulo"));
    // Asked for as "V" although the SQL says :v, since names are matched without regard to case.
    TParametro& p = q.parametro(QStringLiteral("V"));
    const QDateTime dataHora(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
    switch (caso) {
    case 0:
    case 1:
        p.definirTexto(texto);
        break;
    case 2:
        p.definirVarchar(texto);
        break;
    case 3:
    case 4:
        p.definirInteiro(texto.toInt());
        break;
    case 5:
    case 6:
        p.definirDouble(texto.toDouble());
        break;
    case 7:
        p.definirBooleano(true);
        break;
    case 8:
        p.definirData(QDate(1899, 12, 30));
        break;
    case 9:
        p.definirDataHora(dataHora);
        break;
    }
    q.abrir();
    QCOMPARE(q.quantidade(), 1);
    QCOMPARE(q.campo(QStringLiteral("tipo")).comoTexto(), tipoServidor);
    QCOMPARE(q.campo(QStringLiteral("nulo")).comoBooleano(), false);
    const TCampo v = q.campo(QStringLiteral("v"));
    QVERIFY(!v.nulo());
    switch (caso) {
    case 3:
    case 4:
        QCOMPARE(v.comoInteiro(), texto.toInt());
        break;
    case 5:
    case 6:
        QCOMPARE(v.comoDouble(), texto.toDouble()); // exact: the value makes the round trip bit for bit
        break;
    case 7:
        QCOMPARE(v.comoBooleano(), true);
        break;
    case 8:
        QCOMPARE(v.comoData(), QDate(1899, 12, 30));
        break;
    case 9:
        QCOMPARE(v.comoDataHora(), dataHora);
        break;
    // Cases 0 to 2 are texts and are compared as such.
    default:
        QCOMPARE(v.comoTexto(), texto);
    }
}

void TstBancoDados::nulosTipados_data() {
    QTest::addColumn<Tipo>("tipo");
    QTest::addColumn<QString>("tipoServidor");
    QTest::newRow("texto") << Tipo::Texto << "text";
    QTest::newRow("varchar") << Tipo::Varchar << "character varying";
    QTest::newRow("inteiro") << Tipo::Inteiro << "integer";
    QTest::newRow("double") << Tipo::Double << "double precision";
    QTest::newRow("booleano") << Tipo::Booleano << "boolean";
    QTest::newRow("data") << Tipo::Data << "date";
    QTest::newRow("data e hora") << Tipo::DataHora << "timestamp without time zone";
}

// A null goes out with its type, which pg_typeof confirms. Reading it back gives neutral values
// (empty, 0, false, an invalid date) and does not throw, so a caller that must tell NULL from 0
// has to ask nulo().
void TstBancoDados::nulosTipados() {
    QFETCH(Tipo, tipo);
    QFETCH(QString, tipoServidor);
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select :v as v, pg_typeof(:v)::text as tipo"));
    q.parametro(QStringLiteral("v")).definirNulo(tipo);
    q.abrir();
    QCOMPARE(q.campo(QStringLiteral("tipo")).comoTexto(), tipoServidor);
    const TCampo v = q.campo(QStringLiteral("v"));
    QVERIFY(v.nulo());
    QCOMPARE(v.comoTexto(), QString());
    QCOMPARE(v.comoInteiro(), 0);
    QCOMPARE(v.comoDouble(), 0.0);
    QCOMPARE(v.comoBooleano(), false);
    QVERIFY(!v.comoDataHora().isValid());
}

void TstBancoDados::leituraDeColunas() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    q.definirSQL(
        QStringLiteral("select 12345678901234.5::numeric(20,2) as largo, 2.5::numeric as meio, "
                       "'2024-01-05 10:00:00+00'::timestamptz as comfuso, '2024-01-05'::date as dia, "
                       "'2024-01-05 10:00:00.9999996'::timestamp as arredonda, 1 as \"MiXto\""));
    q.abrir();
    // The half is exact in binary and the number fits the 53-bit precision of a double, so
    // equality can be asked for.
    QCOMPARE(q.campo(QStringLiteral("largo")).comoDouble(), 12345678901234.5);
    // 2.5 reads as 3: the half goes up, where cutting off or rounding to the even neighbour would
    // give 2.
    QCOMPARE(q.campo(QStringLiteral("meio")).comoInteiro(), 3);
    // Compared in UTC, so the result does not depend on the time zone of the machine or of the
    // session.
    QCOMPARE(q.campo(QStringLiteral("comfuso")).comoDataHora().toUTC(),
             QDateTime(QDate(2024, 1, 5), QTime(10, 0), Qt::UTC));
    // A date read as date and time becomes midnight in local time.
    QCOMPARE(q.campo(QStringLiteral("dia")).comoDataHora(), QDateTime(QDate(2024, 1, 5), QTime(0, 0)));
    // timestamp keeps microseconds; QDateTime keeps milliseconds: .9999996 s rounds to the next second
    // (the server itself rounds to six digits first).
    QCOMPARE(q.campo(QStringLiteral("arredonda")).comoDataHora(),
             QDateTime(QDate(2024, 1, 5), QTime(10, 0, 1)));
    // The quotes in the SQL make the server keep the name "MiXto"; the lookup finds it in lower
    // case all the same.
    QCOMPARE(q.campo(QStringLiteral("mixto")).comoInteiro(), 1);
}

void TstBancoDados::colunaDesconhecidaEConversaoInvalida() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select 'abc' as t, 3000000000::bigint as grande"));
    q.abrir();
    try {
        // A misspelt column must not pass for a null one, so the lookup itself throws.
        q.campo(QStringLiteral("inexistente"));
        QFAIL("an unknown column must fail");
    } catch (const EBancoDados& e) {
        QCOMPARE(e.texto(), QStringLiteral("A coluna \"inexistente\" não existe no resultado da consulta."));
    }
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.campo(QStringLiteral("t")).comoInteiro());
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.campo(QStringLiteral("t")).comoDataHora());
    // 3000000000 is above 2147483647, the largest qint32, and is refused instead of wrapping to a
    // negative number. Read as a double, on the line after, it is exact.
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.campo(QStringLiteral("grande")).comoInteiro());
    QCOMPARE(q.campo(QStringLiteral("grande")).comoDouble(), 3000000000.0);
}

void TstBancoDados::semLinhasLeNulos() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    // "where false" gives a result that has its columns but no row.
    q.definirSQL(QStringLiteral("select 1 as n, 'x' as t where false"));
    q.abrir();
    QVERIFY(q.fim());
    QCOMPARE(q.quantidade(), 0);
    // Without a current row a known column reads as null, with the same neutral values as a real
    // NULL.
    QVERIFY(q.campo(QStringLiteral("n")).nulo());
    QCOMPARE(q.campo(QStringLiteral("n")).comoInteiro(), 0);
    QCOMPARE(q.campo(QStringLiteral("t")).comoTexto(), QString());
}

// ------------------------------------------------------------------------------------ failures

void TstBancoDados::errosDoServidorTrazemSqlState() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    struct Caso {
        QString sql;
        QString estado;
    };
    // PostgreSQL's codes for a syntax error, an undefined function, insufficient privilege and a
    // division by zero. The third row also shows that the client's role cannot read the users
    // table directly.
    const Caso casos[] = {
        {QStringLiteral("selec 1"), QStringLiteral("42601")},
        {QStringLiteral("select * from web.funcao_que_nao_existe(1)"), QStringLiteral("42883")},
        {QStringLiteral("select * from web.usuarios"), QStringLiteral("42501")},
        {QStringLiteral("select 1/0"), QStringLiteral("22012")},
    };
    // The same query and connection go through the four failures, so each further case also
    // depends on the one before having left them usable.
    for (const Caso& caso : casos) {
        q.definirSQL(caso.sql);
        try {
            q.abrir();
            QFAIL(qPrintable(QStringLiteral("must fail: ") + caso.sql));
        } catch (const EBancoDados& e) {
            QCOMPARE(e.sqlState(), caso.estado);
            QVERIFY(!e.mensagemServidor().isEmpty());
            QVERIFY(e.detalhe().contains(caso.estado));
            QCOMPARE(e.tipo(), EFalha::Tipo::Erro);
        }
        QVERIFY(!q.ativa());
        QVERIFY(c.conectada()); // a failed statement leaves the connection usable
    }
}

void TstBancoDados::parametroSemValorOuComNulo() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select :a || :b as t"));
    // Only a gets a value; the message has to name b, the one left out.
    q.parametro(QStringLiteral("a")).definirTexto(QStringLiteral("x"));
    try {
        q.abrir();
        QFAIL("a parameter without value must fail");
    } catch (const EBancoDados& e) {
        QCOMPARE(e.texto(), QStringLiteral("O parâmetro \"b\" da consulta não recebeu valor."));
    }
    // The SQL has no :c. Asking for it throws and does not add a parameter that nothing would use.
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.parametro(QStringLiteral("c")));
    // A NUL would cut a libpq text value short without a word: refused before anything is sent.
    QVERIFY_THROWS_EXCEPTION(
        EBancoDados, q.parametro(QStringLiteral("b")).definirTexto(QStringLiteral("a") + QChar(0) + u'b'));
    // An invalid date is not quietly taken for NULL; sending a null takes definirNulo() with a
    // type.
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.parametro(QStringLiteral("b")).definirData(QDate()));
    // Setting the same text again starts with fresh parameters.
    q.definirSQL(QStringLiteral("select :a || :b as t"));
    QVERIFY(!q.parametro(QStringLiteral("a")).definido());
}

void TstBancoDados::entradasDeConexaoInvalidas_data() {
    QTest::addColumn<int>("porta");
    QTest::addColumn<QString>("modo");
    QTest::addColumn<QString>("trecho");
    // Port 1 stands for a port where nothing listens, so the system refuses the connection at
    // once.
    QTest::newRow("porta fechada") << 1 << u"verify-full"_s << "Connection refused";
    QTest::newRow("modo TLS desconhecido") << 5432 << u"verificar"_s << "sslmode";
}

void TstBancoDados::entradasDeConexaoInvalidas() {
    QFETCH(int, porta);
    QFETCH(QString, modo);
    QFETCH(QString, trecho);
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.parametros().porta = porta;
    c.parametros().modoTls = modo;
    try {
        c.abrir();
        QFAIL("must fail");
    } catch (const EBancoDados& e) {
        QVERIFY2(e.texto().contains(trecho), qPrintable(e.texto()));
        // No server answered in either row, so this SQLSTATE is given on the client's side;
        // callers can treat both cases as a failed connection.
        QCOMPARE(e.sqlState(), QStringLiteral("08001"));
    }
    QVERIFY(!c.conectada());
    QCOMPARE(c.parametros().porta, porta); // the parameters still describe the failed attempt
}

void TstBancoDados::senhaRecusadaNaoApareceNaMensagem() {
    const QString senhaErrada = QStringLiteral("senha-errada-XYZ");
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.parametros().senha = senhaErrada;
    try {
        c.abrir();
        QFAIL("a wrong password must fail");
    } catch (const EBancoDados& e) {
        // Checked first, so that the absences below are about an attempt that really failed on the
        // password.
        QVERIFY2(e.texto().contains(QStringLiteral("password authentication failed")), qPrintable(e.texto()));
        QVERIFY(!e.texto().contains(senhaErrada));
        QVERIFY(!e.detalhe().contains(senhaErrada));
        // what() is the text that generic handlers print, so it must keep the password out just
        // like the two Qt texts.
        QVERIFY(!QString::fromUtf8(e.what()).contains(senhaErrada));
    }
}

void TstBancoDados::nomeDoBancoNaoViraParametros() {
    // A database name that looks like connection settings stays a name: nothing of it is obeyed.
    for (const QString& nome : {QStringLiteral("lume_homologacao port=1"),
                                QStringLiteral("postgresql://outro:1/lume_homologacao")}) {
        TConexao c;
        c.parametros() = fServidor.parametrosCliente(nome);
        try {
            c.abrir();
            QFAIL("must fail");
        } catch (const EBancoDados& e) {
            // Had the settings in the name been obeyed, the client would have tried port 1 or
            // another host. This answer proves that the right server looked for the whole string
            // as a database name.
            QVERIFY2(e.texto().contains(QStringLiteral("does not exist")), qPrintable(e.texto()));
        }
    }
}

void TstBancoDados::conexaoPerdida() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    const int pid = c.pidServidor();
    QVERIFY(pid > 0);
    QVERIFY(c.soquete() >= 0);
    // Ends the server process of c from an administrative session; the client is not told until it
    // uses the connection.
    fServidor.administrar(QStringLiteral("select pg_terminate_backend(%1)").arg(pid));
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select 1 as n"));
    // The loss shows up in the first call after it: the call throws and the connection then
    // reports itself closed. It is not reopened behind the caller's back.
    QVERIFY_THROWS_EXCEPTION(EBancoDados, q.abrir());
    QVERIFY(!c.conectada());
    QVERIFY(!q.ativa());
    c.abrir(); // opening again works on the same object
    // The query keeps its SQL across the reconnection and needs no new definirSQL().
    q.abrir();
    QCOMPARE(q.campo(QStringLiteral("n")).comoInteiro(), 1);
    QVERIFY(c.pidServidor() != pid);
}

// A call whose answer does not come (a lock, a link that stopped forwarding) is given up at DbCallTimeout:
// the connection is closed, the error names the setting, and the same object connects again afterwards. The
// limit holds for the script calls too, and a script keeps its first failure.
void TstBancoDados::chamadaSemRespostaNoLimite() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    // Has to be set before abrir(), which is where a connection takes over its limit.
    c.parametros().limiteChamadaSegundos = 1;
    c.abrir();
    // Changed while open, this must not stretch the next call: with 60 seconds the sleep of 30
    // would end normally. The value counts from the second abrir() on.
    c.parametros().limiteChamadaSegundos = 60;
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select pg_sleep(:s) as n"));
    q.parametro(QStringLiteral("s")).definirInteiro(30);
    QElapsedTimer relogio;
    relogio.start();
    try {
        q.abrir();
        QFAIL("must fail");
    } catch (const EBancoDados& e) {
        QVERIFY2(e.texto().contains(QStringLiteral("\"DbCallTimeout\"")), qPrintable(e.texto()));
    }
    // Generous for slow machines, yet well under the 30 seconds of the sleep, so the call was cut
    // short and did not run out.
    QVERIFY(relogio.elapsed() < 15000);
    QVERIFY(!c.conectada());

    c.abrir(); // the default limit again: a call that answers in time is untouched
    // Sleeps longer than the earlier limit of 1 second, so success proves that the new limit is in
    // force.
    q.definirSQL(QStringLiteral("select pg_sleep(1.2) as n"));
    q.abrir();
    QVERIFY(q.ativa());
    // The division fails in the middle of the script, and its error has to come out whatever else
    // the script contains.
    QVERIFY_THROWS_EXCEPTION(EBancoDados, c.executarScript(QStringLiteral("select 1; select 1/0; select 2")));
    // A script gives back the result of its last statement, here 2.
    QCOMPARE(c.executarScript(QStringLiteral("select 1; select 2 as d")).valor(0, 0), QByteArray("2"));
}

// The municipal connection asks the system to probe an idle link.
void TstBancoDados::sondasDeConexaoLigadas() {
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    int valor = 0;
    socklen_t tamanho = sizeof valor;
    QCOMPARE(getsockopt(c.soquete(), SOL_SOCKET, SO_KEEPALIVE, &valor, &tamanho), 0);
    QCOMPARE(valor, 1);
    QCOMPARE(getsockopt(c.soquete(), IPPROTO_TCP, TCP_KEEPIDLE, &valor, &tamanho), 0);
    // Seconds without traffic before the first probe, read back from the socket itself and not
    // from the settings.
    QCOMPARE(valor, 30);
}

namespace {

// A listener on loopback that plays a municipal server: declines TLS, then asks for the password in clear text,
// and keeps whatever the client sends. With pMudo it takes connections and never says a word.
class TImpostor : public QObject {
public:
    // Lives in the thread of the test, so it can accept and answer only while that thread
    // processes events; a client waiting without doing so would never hear from it.
    explicit TImpostor(bool pMudo = false) : fMudo(pMudo) {
        connect(&fServidor, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* s = fServidor.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { ler(s); });
        });
    }
    bool ouvir(const QString& endereco) { return fServidor.listen(QHostAddress(endereco), 5432); }
    const QByteArray& recebido() const { return fRecebido; }
    // Says that a client sent something; a connection that was opened but stayed silent does not
    // count.
    bool conectaram() const { return !fRecebido.isEmpty(); }

private:
    // TCP may split or join packets, so the bytes are gathered in fPendente and taken out packet
    // by packet. fRecebido keeps a full copy, since that is what the tests search for the
    // password.
    void ler(QTcpSocket* s) {
        const QByteArray dados = s->readAll();
        fRecebido += dados;
        if (fMudo) return;
        fPendente += dados;
        // Packets before the login have no type byte: four bytes of length, which count
        // themselves, then four bytes of code, both big-endian. Under 8 bytes there is nothing to
        // decide yet.
        while (!fPedindoSenha && fPendente.size() >= 8) {
            const quint32 tamanho = qFromBigEndian<quint32>(fPendente.constData());
            const quint32 codigo = qFromBigEndian<quint32>(fPendente.constData() + 4);
            // The rest of the packet comes with a later readyRead, and the bytes so far stay in
            // fPendente.
            if (static_cast<quint32>(fPendente.size()) < tamanho) return;
            fPendente.remove(0, tamanho);
            if (codigo == 80877103 || codigo == 80877104) {
                // After this refusal the client may go on with its next packet on the same
                // connection, hence the loop.
                s->write("N"); // no TLS, no GSS encryption
            } else {
                // The startup packet: ask for the password in clear text.
                s->write(QByteArray("R\0\0\0\x08\0\0\0\x03", 9));
                // Ends the parsing: what comes next would be the password message, which has
                // another layout and only needs to be recorded.
                fPedindoSenha = true;
            }
        }
    }

    QTcpServer fServidor;
    bool fMudo;
    bool fPedindoSenha = false;
    QByteArray fPendente;
    QByteArray fRecebido;
};

} // namespace

void TstBancoDados::impostorNaoRecebeSenha_data() {
    QTest::addColumn<QString>("modo");
    // An empty mode means that modoTls is not touched, which tests the default of the connection.
    QTest::newRow("padrão") << QString();
    QTest::newRow("prefer") << QStringLiteral("prefer");
    QTest::newRow("allow") << QStringLiteral("allow");
    QTest::newRow("disable") << QStringLiteral("disable");
}

// An impostor on the municipal host's port that declines TLS and asks for the password in clear text gets no
// password: by default TLS is required, and in the weaker modes the request is refused before it is answered.
void TstBancoDados::impostorNaoRecebeSenha() {
    QFETCH(QString, modo);
    TImpostor impostor;
    const QString endereco = TServidorMunicipalTeste::endereco(21);
    QVERIFY(impostor.ouvir(endereco));
    const QByteArray senha = "senha-que-nao-pode-sair";
    TConexao c;
    c.parametros().servidor = endereco;
    c.parametros().banco = u"nfse"_s;
    c.parametros().usuario = u"nfse"_s;
    c.parametros().senha = QString::fromLatin1(senha);
    if (!modo.isEmpty()) c.parametros().modoTls = modo;
    // Keeps the impostor answering while abrir() waits, as both share this thread. True means go
    // on waiting.
    c.definirVigia([] {
        QCoreApplication::processEvents();
        return true;
    });
    try {
        c.abrir();
        QFAIL("o impostor foi aceito");
    } catch (const EConexaoSegura& e) {
        QVERIFY2(e.texto().contains(QStringLiteral("DbSslMode")), qPrintable(e.texto()));
    }
    // Gives bytes still on their way time to arrive, so a password sent late would be seen.
    QTest::qWait(100);
    // Without this the next check could pass just because nothing had been received.
    QVERIFY(impostor.conectaram());
    QVERIFY2(!impostor.recebido().contains(senha), impostor.recebido().toHex().constData());
    QVERIFY(!c.conectada());
}

// Every wait on the server asks the connection's watch about ten times a second and ends at once when it says
// stop: a call that the server holds, and an opening that a silent server never answers. The opening's own
// limit is the setting's, one second included.
void TstBancoDados::esperasParamQuandoAVigiaPede() {
    QElapsedTimer relogio;
    bool parar = false;
    // Once past 300 ms it keeps saying stop. It also processes events, which the silent impostor
    // further down needs in order to accept.
    const auto vigia = [&] {
        if (relogio.elapsed() > 300) parar = true;
        QCoreApplication::processEvents();
        return !parar;
    };
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    c.definirVigia(vigia);
    TConsulta q(c);
    q.definirSQL(QStringLiteral("select pg_sleep(30) as n"));
    // Started before the first wait that asks the watch: elapsed() means nothing on a timer that
    // was not started.
    relogio.start();
    QVERIFY_THROWS_EXCEPTION(EEsperaInterrompida, q.abrir());
    // The stop comes at about 300 ms plus one interval between questions, so 1000 ms leaves room
    // and is still far from the 30 seconds of the sleep.
    QVERIFY2(relogio.elapsed() < 1000, qPrintable(QString::number(relogio.elapsed())));
    QVERIFY(!c.conectada());

    TImpostor mudo(true);
    const QString endereco = TServidorMunicipalTeste::endereco(21);
    QVERIFY(mudo.ouvir(endereco));
    TConexao m;
    m.parametros().servidor = endereco;
    m.parametros().banco = u"nfse"_s;
    m.parametros().usuario = u"nfse"_s;
    m.parametros().senha = u"x"_s;
    m.definirVigia(vigia);
    // The flag is still true from the first half and would end the opening at the first question.
    parar = false;
    relogio.restart();
    QVERIFY_THROWS_EXCEPTION(EEsperaInterrompida, m.abrir());
    QVERIFY2(relogio.elapsed() < 1000, qPrintable(QString::number(relogio.elapsed())));
    // The client had already sent its first packet, so the wait that was interrupted was the one
    // for an answer.
    QVERIFY(mudo.conectaram());

    m.parametros().esperaConexaoSegundos = 1;
    m.definirVigia([] {
        QCoreApplication::processEvents();
        return true;
    });
    relogio.restart();
    try {
        m.abrir();
        QFAIL("o servidor mudo foi aceito");
    } catch (const EBancoDados& e) {
        QVERIFY2(e.texto().contains(QStringLiteral("DbConnectTimeout")), qPrintable(e.texto()));
    }
    // The upper bound would catch a limit of 1 second being stretched to 2; the lower one, an
    // attempt given up early.
    QVERIFY2(relogio.elapsed() >= 900 && relogio.elapsed() < 1800, qPrintable(QString::number(relogio.elapsed())));
}

// Statements sent together on a pipeline (with prepares among them) each get their own outcome, in order: a
// failing first call is that call's fault, with the text it would have alone, and touches no other. The wait
// for them all ends at the call limit (the calls failing with a text that names the setting) or at once when
// the watch says stop, the connection closed either way.
void TstBancoDados::chamadasJuntasNumaViagem() {
    // Makes a ready command from SQL with the single marker :n, which becomes $1 and carries an
    // integer.
    auto comando = [](const QString& sql, qint32 n) {
        std::vector<TParametro> p{TParametro(QStringLiteral("n"))};
        p.front().definirInteiro(n);
        return prepararComando(BancoDados::converterNomes(sql), p);
    };
    TConexao c;
    c.parametros() = fServidor.parametrosCliente();
    c.abrir();
    {
        TPipeline p(c);
        const TComandoPronto divisao = comando(QStringLiteral("select 1 / :n as r"), 0);
        const TComandoPronto dobro = comando(QStringLiteral("select 2 * :n as r"), 21);
        // The failing call goes first, so its error has the chance to spoil the prepare and the
        // call behind it.
        p.executar(divisao);
        p.prepararSemEsperar("tst_junto", comando(QStringLiteral("select :n as r"), 0));
        p.executar(dobro);
        const std::vector<TPipeline::TDesfecho> d = p.aguardar(10000);
        // Three commands were sent but two outcomes come back: a prepare gives none of its own.
        QCOMPARE(d.size(), size_t(2));
        QVERIFY(d[0].falha.has_value());
        QCOMPARE(d[0].falha->sqlState(), QStringLiteral("22012"));
        QCOMPARE(d[0].falha->texto(), QStringLiteral("O banco de dados recusou o comando: division by zero"));
        // The server did answer and the call was sent, which sets this refusal apart from a call
        // lost with its connection.
        QVERIFY(!d[0].semResposta && !d[0].naoEnviada);
        QVERIFY_THROWS_EXCEPTION(EBancoDados, d[0].verificado());
        // In PostgreSQL's pipeline mode an error skips what follows up to the next sync point.
        // That 2 * 21 = 42 arrives shows that the second call was not skipped along with the
        // first.
        QCOMPARE(d[1].verificado().valor(0, 0), QByteArray("42"));
        QVERIFY(!p.quebrada());
        QCOMPARE(p.emVoo(), 0);
    }
    QVERIFY(c.conectada());

    const TComandoPronto espera = comando(QStringLiteral("select pg_sleep(:n) as r"), 30);
    // The first pass ends by the limit of 1000 ms given to aguardar(), the second by the watch
    // after 300 ms.
    for (const bool pelaVigia : {false, true}) {
        // The first pass leaves the connection closed, so the second has to open it again.
        if (!c.conectada()) c.abrir();
        QElapsedTimer relogio;
        relogio.start();
        c.definirVigia([&] {
            QCoreApplication::processEvents();
            return !pelaVigia || relogio.elapsed() < 300;
        });
        TPipeline p(c);
        p.executar(espera);
        p.executar(comando(QStringLiteral("select :n as r"), 1));
        if (pelaVigia) {
            QVERIFY_THROWS_EXCEPTION(EEsperaInterrompida, p.aguardar(10000));
        } else {
            const std::vector<TPipeline::TDesfecho> d = p.aguardar(1000);
            // The second command is quick but waits behind the sleep, so it too ends without an
            // answer and gets the same kind of failure.
            QCOMPARE(d.size(), size_t(2));
            for (const TPipeline::TDesfecho& x : d) {
                QVERIFY(x.falha && x.semResposta);
                QVERIFY2(x.falha->texto().contains(QStringLiteral("\"DbCallTimeout\"")),
                         qPrintable(x.falha->texto()));
            }
        }
        QVERIFY2(relogio.elapsed() < (pelaVigia ? 1500 : 4000),
                 qPrintable(QString::number(relogio.elapsed())));
        QVERIFY(!c.conectada());
        // The watch refers to variables of this pass of the loop and must be gone before they are,
        // since the next abrir() would call it.
        c.definirVigia({});
    }
}

// A TLS connection costs the round trips its protocol needs and no more: the request for TLS, the handshake,
// the start-up and the two password exchanges; then one call and the close. A client that offered its key for
// a curve the server does not take would be asked again (one more round trip): the servers take P-256.
void TstBancoDados::conexaoSeguraSemViagemAMais() {
    const QString proxyEndereco = TServidorMunicipalTeste::endereco(22);
    QProcess proxy;
    QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(proxy, proxyEndereco, fEndereco, fPorta, 20),
             qPrintable(proxy.errorString()));
    // The proxy's address is not the one the server's certificate names: encrypted, not verified.
    {
        // The block closes the connection at its end, which is what makes the proxy print its
        // count.
        TConexao c;
        c.parametros() = fServidor.parametrosCliente();
        c.parametros().servidor = proxyEndereco;
        c.parametros().modoTls = u"require"_s;
        c.abrir();
        QCOMPARE(c.executar(prepararComando(BancoDados::converterNomes(u"select 42 as r"_s), {})).valor(0, 0),
                 QByteArray("42"));
    }
    // The proxy counts when the client has closed.
    QByteArray saida;
    // The output may come in pieces, so each try adds to what was already read and searches the
    // whole.
    QTRY_VERIFY_WITH_TIMEOUT((saida += proxy.readAll()).contains("viagens de ida e volta:"), 3000);
    // Ended by hand, so that the QProcess is not destroyed with its program still running.
    proxy.kill();
    proxy.waitForFinished();
    // TLS request, handshake, start-up, two password exchanges, the call, the close.
    QVERIFY2(saida.contains("viagens de ida e volta: 7\n"), saida.constData());
}

// What the connection hands the TLS library: the system's TLS settings as they were, every value read back
// unchanged, and the curves added to what every context gets; nothing when the system chooses the curves.
// Written as "section: command=value; ... | section: ...".
void TstBancoDados::curvasComAsConfiguracoesDoSistema_data() {
    QTest::addColumn<QString>("sistema");
    QTest::addColumn<QString>("esperado"); // empty: left alone
    // The chain OpenSSL follows from openssl_conf to the TLS sections. It ends inside [ssl], so
    // the first lines a row adds still belong to that section.
    const QString inicio = u"openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"_s;
    QTest::newRow("sem arquivo") << QString() << u"system_default: Groups=X"_s;
    // A system file without ssl_conf counts as having no TLS settings, so the result is the same
    // as with no file.
    QTest::newRow("sem configuração de TLS (Debian 12)")
        << u"openssl_conf = openssl_init\n[openssl_init]\n# providers = provider_sect\n"_s
        << u"system_default: Groups=X"_s;
    // The system's commands come first and in their order, and Groups is added at the end.
    QTest::newRow("política do sistema mantida")
        << inicio + u"system_default = padrao\n[padrao]\nMinProtocol = TLSv1.2\nCipherString = DEFAULT:@SECLEVEL=2\n"_s
        << u"system_default: MinProtocol=TLSv1.2; CipherString=DEFAULT:@SECLEVEL=2; Groups=X"_s;
    // Groups goes into system_default, the section that applies to every context; the other
    // section comes back as it was.
    QTest::newRow("outra seção mantida")
        << inicio + u"outra = o\nsystem_default = padrao\n[o]\nOptions = -SessionTicket\n[padrao]\nMinProtocol = TLSv1.3\n"_s
        << u"outra: Options=-SessionTicket | system_default: MinProtocol=TLSv1.3; Groups=X"_s;
    // The file holds A\$B\#C\\D\"E, which reads as A$B#C\D"E. Written out again without the
    // backslashes, the $ would start a variable and the # a comment.
    QTest::newRow("valores com sinais da sintaxe")
        << inicio + u"system_default = padrao\n[padrao]\nCipherString = A\\$B\\#C\\\\D\\\"E\n"_s
        << u"system_default: CipherString=A$B#C\\D\"E; Groups=X"_s;
    // A choice of curves made on the system wins: no configuration is produced, which the test
    // marks with an empty expectation.
    QTest::newRow("o sistema escolhe as curvas")
        << inicio + u"system_default = padrao\n[padrao]\nGroups = X25519:P-384\n"_s << QString();
    // OpenSSL knows the same command under its older name "curves", so that has to count as a
    // choice too.
    QTest::newRow("o sistema escolhe as curvas (nome antigo)")
        << inicio + u"system_default = padrao\n[padrao]\ncurves = P-384\n"_s << QString();
}

void TstBancoDados::curvasComAsConfiguracoesDoSistema() {
    QFETCH(QString, sistema);
    QFETCH(QString, esperado);
    const auto escrever = [](const std::vector<OfertaTls::TSecao>& secoes) {
        QStringList partes;
        for (const OfertaTls::TSecao& s : secoes) {
            QStringList comandos;
            for (const auto& [nome, valor] : s.comandos)
                comandos << QString::fromStdString(nome) + u'=' + QString::fromStdString(valor);
            partes << QString::fromStdString(s.nome) + u": "_s + comandos.join(u"; "_s);
        }
        return partes.join(u" | "_s);
    };
    // Goes full circle: reads the system's text, builds the new configuration, reads that back and
    // compares the sections. The layout of the generated text may thus change as long as it means
    // the same.
    const auto lidas = OfertaTls::secoes(sistema.toStdString());
    QVERIFY(lidas);
    const std::optional<std::string> texto = OfertaTls::configuracao(*lidas, "X");
    if (esperado.isEmpty()) {
        QVERIFY(!texto);
        return;
    }
    QVERIFY(texto);
    const auto resultado = OfertaTls::secoes(*texto);
    QVERIFY2(resultado, texto->c_str());
    QCOMPARE(escrever(*resultado), esperado);
}

// A function that raises a WARNING with terminal escape sequences (colour, window title, bell): nothing of it
// reaches the error output, raw or not; the connection keeps it with every control character escaped, and a
// pipeline gives it to the call that raised it. A flood of notices keeps a bounded number, and says so.
void TstBancoDados::avisosDoServidorNuncaCrus() {
    // With n above 0 the function raises a warning that carries n; with 0 it raises none. OR
    // REPLACE allows it to exist already on the server.
    fServidor.administrar(QStringLiteral(
        "CREATE OR REPLACE FUNCTION public.tst_aviso(n int) RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
        "IF n > 0 THEN RAISE WARNING E'\\x1b[31mvermelho %\\x1b[0m', n USING DETAIL = E'\\x1b]0;título\\x07'; "
        "END IF; RETURN n; END $$"));
    // The function is created through the administrative session, so the right to call it is given
    // openly to the role of the client.
    fServidor.administrar(QStringLiteral("GRANT EXECUTE ON FUNCTION public.tst_aviso(int) TO PUBLIC"));
    const auto comando = [](qint32 n) {
        std::vector<TParametro> p{TParametro(QStringLiteral("n"))};
        p.front().definirInteiro(n);
        return prepararComando(BancoDados::converterNomes(QStringLiteral("select public.tst_aviso(:n)")), p);
    };
    // The control characters turn into visible text such as \x1B, the detail follows the message
    // after a dash, and the accented letter stays: escaping is for control characters, not for
    // everything outside ASCII.
    const auto esperado = [](int n) {
        return QStringLiteral("\\x1B[31mvermelho %1\\x1B[0m — \\x1B]0;título\\x07").arg(n);
    };

    QTemporaryDir pasta;
    const QByteArray capturado = QFile::encodeName(pasta.filePath(QStringLiteral("stderr")));
    // Sends out what was buffered before, so that it does not end up in the capture.
    std::fflush(stderr);
    // Keeps a second descriptor on the real error output, from which it is restored later.
    const int erros = ::dup(STDERR_FILENO);
    const int arquivo = ::open(capturado.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(erros >= 0 && arquivo >= 0);
    ::dup2(arquivo, STDERR_FILENO);
    ::close(arquivo);
    // Declared outside the block and checked after the restoration: a failing QCOMPARE returns at
    // once and would leave the error output pointing at the file.
    std::vector<TAviso> avulsos;
    std::vector<TPipeline::TDesfecho> d;
    std::vector<TAviso> muitos;
    {
        // Lives inside the captured stretch, so anything written while the connection closes is
        // caught as well.
        TConexao c;
        c.parametros() = fServidor.parametrosCliente();
        c.abrir();
        c.executar(comando(1));
        avulsos = c.tomarAvisos();
        {
            TPipeline p(c);
            // The middle call raises nothing, so a notice credited to its neighbour would show.
            for (const qint32 n : {10, 0, 30})
                p.executar(comando(n));
            d = p.aguardar(10000);
        }
        c.executarScript(QStringLiteral("DO $$ BEGIN FOR i IN 1..1500 LOOP RAISE NOTICE 'n%', i; END LOOP; END $$"));
        muitos = c.tomarAvisos();
    }
    // Buffered text has to reach the file before the descriptor changes back.
    std::fflush(stderr);
    ::dup2(erros, STDERR_FILENO);
    ::close(erros);
    QFile f(QFile::decodeName(capturado));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray saida = f.readAll();
    QVERIFY2(!saida.contains('\x1b'), saida.constData());
    // Not even the escaped form may be printed: the notices are handed to the caller and to nobody
    // else.
    QVERIFY2(!saida.contains("vermelho"), saida.constData());

    QCOMPARE(avulsos.size(), size_t(1));
    QCOMPARE(avulsos[0].gravidade, QStringLiteral("WARNING"));
    QCOMPARE(avulsos[0].sqlState, QStringLiteral("01000"));
    QCOMPARE(avulsos[0].mensagem, esperado(1));
    QCOMPARE(d.size(), size_t(3));
    QCOMPARE(d[0].avisos.size(), size_t(1));
    QCOMPARE(d[0].avisos[0].mensagem, esperado(10));
    QVERIFY(d[1].avisos.empty());
    QCOMPARE(d[2].avisos.size(), size_t(1));
    QCOMPARE(d[2].avisos[0].mensagem, esperado(30));
    // The 1500 notices leave the first 1000 and one closing entry that counts the other 500, so
    // the list has one item more than the limit.
    QCOMPARE(muitos.size(), size_t(TConexao::kLimiteAvisos + 1));
    QCOMPARE(muitos[0].mensagem, QStringLiteral("n1"));
    QCOMPARE(muitos.back().mensagem, QStringLiteral("o servidor mandou mais 500 avisos, que não foram guardados"));
}

// Makes a QCoreApplication: sockets and processes need its event loop, but no display is required.
QTEST_GUILESS_MAIN(TstBancoDados)
#include "tst_bancodados.moc"
