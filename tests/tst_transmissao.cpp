/*
 * Builds fixed-width note lines, loads them into a shared data set, sends them to a PostgreSQL
 * server started for this run and compares rows, return file and the server's own tables. The
 * server and the login are set up once; the tables, the note counter and the connection are put
 * back before each test, so notes never carry over from one test to the next. A typical test goes
 * from carregar to enviar to coluna, and coluna reads whatever batch was loaded last. Tests that
 * need special limits, a second connection or a slow link build the sender themselves. The last
 * test needs no notes at all: it drives the window rule with a simulated clock.
 */
#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"
#include "server/RetornoClass.h"
#include "server/TransmissaoClass.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The note send against the reference municipal server: the 92 arguments as the server recorded them, the
// answers in the rows, the return file, and the same outcome one call at a time or many in flight.
class TstTransmissao : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and before each row of a data-driven one. One
    // test also calls it by hand to start a second run from the same state.
    void init();

    void argumentosComoOServidorRecebeu();
    void notaReferenciadaCancela();
    void erroNaTerceiraDeCinco();
    void linhaDeRetornoAceitaENumerada();
    void respostaSemLinhas();
    void umaDeCadaVezIgualAMuitasEmVoo();
    void conexaoDerrubadaNoMeio();
    void semConexaoNenhumaNotaSemDesfecho();
    void retornoNuncaSobrescrito();
    void validacaoDaEmpresaEUF();
    void chamadaPresaAbandonadaNoLimite();
    void janelaCresceNumEnlaceLento();
    // Qt Test pairs this with janelaSegueOEnlace by the _data suffix, so the two names must change
    // together.
    void janelaSegueOEnlace_data();
    void janelaSegueOEnlace();

private:
    // Replaces the rows of fNotas, so values needed from an earlier send must be read out before
    // the next call.
    void carregar(const QList<QByteArray>& linhas);
    // Sends the loaded notes; returns the return file's lines.
    QList<QByteArray> enviar(int janela, std::function<void(int)> aoConcluir = {},
                             std::vector<TEnvioNotas::TDesfecho>* desfechos = nullptr);
    // Takes a zero-based row and leaves the cursor of fNotas on it, which matters to code that
    // reads fields directly afterwards.
    QString coluna(int linha, const char* nome) const;

    // Taken as XDG_CONFIG_HOME, which keeps the run away from the user's own settings; the folder
    // goes when the object does.
    QTemporaryDir fConfiguracao;
    // Root under which the return files of the sends are created.
    QTemporaryDir fPrograma;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    QString fEndereco;
    BancoDados::TConexao fConexao;
    // Input and output at once: the send reads the notes from here and writes the answers into the
    // same rows.
    TClientDataSet fNotas;
    // Filled once in initTestCase and not restored by init, so a change made in one test stays for
    // those that run after it.
    TDadosLogin fLogin;
    // Path of the last file enviar created, kept so that a test can load the return file back.
    QString fCaminhoRetorno;
};

void TstTransmissao::initTestCase() {
    // Comes first, ahead of the server start and the client configuration, so that both already
    // see the temporary folder.
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    fEndereco = TServidorMunicipalTeste::endereco(43);
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them has to
    // check that the server is up.
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(fEndereco, 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente();
    fLogin = TServidorMunicipalTeste::loginDemonstracao();
}

void TstTransmissao::init() {
    // Saved notes must go because a repeated pnr_rps is refused; the call log must go because
    // tests read it by position.
    fServidor.administrar(QStringLiteral("TRUNCATE web.nfse, web.nfse_chamadas"));
    // Numbering continues from this column, so after the reset the first accepted note gets number
    // 1.
    fServidor.administrar(QStringLiteral("UPDATE web.cadastros_mobiliarios SET nr_ultima_nfse = 0"));
    // Two tests install this trigger and leave it behind. Only the trigger is dropped; its
    // function stays, which does nothing by itself and is replaced when next needed.
    fServidor.administrar(QStringLiteral("DROP TRIGGER IF EXISTS falha_teste ON web.nfse_chamadas"));
    // Opened afresh because some tests kill this connection on purpose.
    fConexao.parametros() = fServidor.parametrosCliente();
    fConexao.abrir();
}

void TstTransmissao::carregar(const QList<QByteArray>& linhas) {
    CriaCDSNotas(fNotas);
    // The notes take the same road as a real batch: the lines are written to a file and the loader
    // reads that file.
    TNFSeValidate carga(fLotes.grava(LinhaTeste::arquivo(linhas)));
    try {
        // The second argument is false for a batch to be sent; a return file is read back with
        // true.
        carga.Validate(fNotas, false);
    } catch (const std::exception& e) {
        // QFAIL returns from this helper only. The test is marked as failed, but the test function
        // that called it still runs on.
        QFAIL(e.what());
    }
}

QList<QByteArray> TstTransmissao::enviar(int janela, std::function<void(int)> aoConcluir,
                                         std::vector<TEnvioNotas::TDesfecho>* desfechos) {
    TArquivoRetorno retorno;
    // The file name carries the time to the second, so a random shift of 1 to 999,999 seconds
    // gives sends of the same login different names. Only this copy of the time is shifted; fLogin
    // keeps its own.
    retorno.Criar(fPrograma.path(), fLogin.cmc,
                  fLogin.dtHoje.addSecs(QRandomGenerator::global()->bounded(1, 1000000)));
    fCaminhoRetorno = retorno.Caminho();
    // The 9999 and XX given here reach the server as pid_municipiogerador and
    // pds_ufmunicipiogerador. The last argument is the ceiling for calls in flight, not a fixed
    // number of them.
    TEnvioNotas envio(fConexao, fNotas, fLogin, 9999, QStringLiteral("XX"), fServidor.credenciais().constante,
                      janela);
    // Must be in place before Enviar, which calls it while the send is still running.
    envio.AoConcluirNota = std::move(aoConcluir);
    try {
        envio.Enviar(retorno);
    } catch (const std::exception& e) {
        qWarning("send failed: %s", e.what());
        // Thrown on after the warning, so the cause is in the log even where the caller swallows
        // the exception, as respostaSemLinhas does.
        throw;
    }
    // Closed before it is read, so that the bytes compared are those of the finished file.
    retorno.Fechar();
    // Copied out here because the sender ends with this function.
    if (desfechos) *desfechos = envio.Desfechos();
    QFile f(fCaminhoRetorno);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> linhas = f.readAll().split('\n');
    // The last line also ends in CR LF, so splitting "a\r\nb\r\n" at the line feed gives "a\r",
    // "b\r" and an empty piece, which is no line.
    if (!linhas.isEmpty() && linhas.last().isEmpty()) linhas.removeLast();
    for (QByteArray& l : linhas) {
        if (!l.endsWith('\r')) qWarning("line without CR LF");
        // Takes off the CR that the split left, so tests compare bare line contents.
        l.chop(1);
    }
    return linhas;
}

QString TstTransmissao::coluna(int linha, const char* nome) const {
    // Record numbers start at 1 while the tests count rows from 0. The cast is there because
    // reading a field means moving the cursor, which a const method could not do otherwise.
    const_cast<TClientDataSet&>(fNotas).SetRecNo(linha + 1);
    return fNotas.FieldByName(QLatin1String(nome)).AsString();
}

void TstTransmissao::argumentosComoOServidorRecebeu() {
    LinhaTeste nova;
    // Values chosen so that the form in the file differs from the form the server must get: padded
    // numbers, an amount in hundredths, accented text, and a registration 999999 that is not the
    // login's.
    nova.set("pnr_rps", LinhaTeste::zeros(1001, 15))
        .set("pnr_cpfcnpjtomador", "00012345678901")
        .set("ptp_pessoa", "01")
        .set("pnr_nfsesubstituta", LinhaTeste::zeros(0, 15))
        .set("pvl_deducoes", LinhaTeste::valor(1000))
        .set("pnm_razaosocialtomador", QStringLiteral("José da Silva Ação"))
        .set("pid_cadastrosmobiliarios", LinhaTeste::zeros(999999, 15))
        .set("pnr_serierpssubstituido", "00007")
        .curta();
    // The counterpart of the first note: a real replaced number where the other has zero, other
    // deductions filled in, and a 14-digit document that must not be shortened.
    LinhaTeste outra;
    outra.set("pnr_rps", LinhaTeste::zeros(1002, 15))
        .set("pnr_nfsesubstituta", LinhaTeste::zeros(17, 15))
        .set("pvl_outrasdeducoes", LinhaTeste::valor(1234))
        .set("pnr_cpfcnpjtomador", "98765432000110")
        .set("ptp_pessoa", "02");
    carregar({nova, outra});
    const auto linhas = enviar(128);
    QCOMPARE(linhas.size(), 2);

    // The checks below go by column position, so a column added here belongs at the end. IS NULL
    // arrives as the text "t" or "f", and the order by id_chamada puts the note loaded first in
    // r[0].
    const auto r = fServidor.administrar(QStringLiteral(
        "SELECT pds_assinatura, pnr_nfse IS NULL, pdt_emissao IS NULL, pnr_nfsesubstituta, pvl_liquidonfse, "
        "pvl_servicos, pvl_outrasdeducoes, pid_cadastrosmobiliarios, pnr_cpfcnpjtomador, pnr_competencia, "
        "ptp_regimeespecial, pst_simplesnacional, pst_incentivadorcultural, pid_itemlistaservico, "
        "ptp_origem, "
        "pdt_importacao, pdt_exportacao, pid_usuariosrps, pid_usuariosnfse, pid_usuariocancelamento, "
        "pid_municipiogerador, pds_ufmunicipiogerador, pnr_serierpssubstituido, pvl_credito, "
        "pds_reservado06 IS NULL AND pst_reservado01 IS NULL AND pdt_reservado86 IS NULL, ds_log, "
        "pvl_deducoes, "
        "pnm_razaosocialtomador, pnr_qtdservicos, pvl_unitarioservico "
        "FROM web.nfse_chamadas ORDER BY id_chamada"));
    QCOMPARE(r.size(), 2);
    const QStringList& a = r[0];
    // The expected signature takes registration 501 from the login, not 999999 from the file, and
    // the name as text with its accents.
    const QString assinatura = Transmissao::Assinatura(501, QStringLiteral("José da Silva Ação"), 1,
                                                       fServidor.credenciais().constante);
    QCOMPARE(assinatura.size(), 32);
    QCOMPARE(a[0], assinatura);
    QCOMPARE(a[1], QStringLiteral("t")); // new note: no number
    QCOMPARE(a[2], QStringLiteral("t")); // and no emission
    // Zero in the file means no replaced note and goes out as -1; the second note's 17 goes out
    // unchanged.
    QCOMPARE(a[3], QStringLiteral("-1"));
    QCOMPARE(a[4], a[5]);                  // net is the gross value
    QCOMPARE(a[6], QStringLiteral("0"));   // blank other deductions
    QCOMPARE(a[7], QStringLiteral("501")); // the login's registration, not the file's
    // For ptp_pessoa 01 the padding goes: 00012345678901 becomes the 11 digits 12345678901. The
    // second note, of type 02, keeps its 14 digits.
    QCOMPARE(a[8], QStringLiteral("12345678901"));
    QCOMPARE(a[9], QStringLiteral("202403"));
    QCOMPARE(a.mid(10, 5), (QStringList{u"1"_s, u"2"_s, u"2"_s, u"0"_s, u"D"_s}));
    QCOMPARE(a[15], QStringLiteral("2024-03-20"));
    QCOMPARE(a[16], QStringLiteral("2024-03-20"));
    // One user number fills the three user columns.
    QCOMPARE(a.mid(17, 3), (QStringList{u"7001"_s, u"7001"_s, u"7001"_s}));
    QCOMPARE(a[20], QStringLiteral("9999"));
    QCOMPARE(a[21], QStringLiteral("XX"));
    // The series 00007 loses its padding.
    QCOMPARE(a[22], QStringLiteral("7"));
    QCOMPARE(a[23], QStringLiteral("0"));
    QCOMPARE(a[24], QStringLiteral("t"));
    // The log column holds the server's own verdict, so this shows that the arguments were
    // accepted as well as recorded.
    QVERIFY2(a[25].startsWith(QStringLiteral("OK!")), qPrintable(a[25]));
    // Amounts in the file are in hundredths: 1000 arrives as 10, and 1234 in the second note as
    // 12.34.
    QCOMPARE(a[26], QStringLiteral("10"));
    QCOMPARE(a[27], QStringLiteral("José da Silva Ação"));
    QCOMPARE(a[28], QStringLiteral("1"));
    QCOMPARE(a[29], QStringLiteral("1500"));
    const QStringList& b = r[1];
    QCOMPARE(b[3], QStringLiteral("17"));
    QCOMPARE(b[6], QStringLiteral("12.34"));
    QCOMPARE(b[8], QStringLiteral("98765432000110"));
    QCOMPARE(b[22], QStringLiteral("0")); // the replaced series as text
}

// Sends one note to obtain a number and an emission time, then a batch of two that refer to notes
// by those values: one names the note just saved, the other a number the server does not know.
void TstTransmissao::notaReferenciadaCancela() {
    carregar({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(2001, 15))});
    enviar(128);
    QVERIFY(coluna(0, "pst_retorno").startsWith(QStringLiteral("OK!")));
    // Number and emission are read now because the next carregar replaces the rows.
    const QString numero = coluna(0, "pnr_nfse");
    fNotas.SetRecNo(1);
    const QDateTime emissao = fNotas.FieldByName(QStringLiteral("pdt_emissao")).AsDateTime();
    QVERIFY(emissao.isValid());

    LinhaTeste ref;
    ref.set("pnr_nfse", LinhaTeste::zeros(numero.toInt(), 15))
        .set("pdt_emissao", emissao.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toLatin1())
        .set("pst_sincronizacao", "4")
        .set("pnr_rps", LinhaTeste::zeros(2002, 15));
    // A copy of ref, so it differs only in the note number and in pst_sincronizacao, and the
    // refusal has to come from those.
    LinhaTeste desconhecida = ref;
    desconhecida.set("pnr_nfse", LinhaTeste::zeros(999, 15)).set("pst_sincronizacao", "5");
    carregar({ref, desconhecida});
    const auto linhas = enviar(128);
    QVERIFY2(coluna(0, "pst_retorno").startsWith(QStringLiteral("OK!")),
             qPrintable(coluna(0, "pst_retorno")));
    // Status 2 marks the cancelled note; it is checked in the row here and at offset 15 of the
    // return line below.
    QCOMPARE(coluna(0, "pst_nfse"), QStringLiteral("2"));
    fNotas.SetRecNo(1);
    const QDate cancelamento = fNotas.FieldByName(QStringLiteral("pdt_cancelamento")).AsDate();
    QVERIFY(cancelamento.isValid());
    // Offsets count from 0. The cancellation date takes 10 bytes from 3320, and the status is the
    // single byte after the 15-digit number.
    QCOMPARE(linhas[0].mid(3320, 10), cancelamento.toString(QStringLiteral("dd/MM/yyyy")).toLatin1());
    QCOMPARE(linhas[0].mid(15, 1), QByteArray("2"));
    // The server refused the second: status and dates stay as loaded.
    QVERIFY(coluna(1, "pst_retorno").startsWith(QStringLiteral("ERR")));
    QCOMPARE(coluna(1, "pst_nfse"), QStringLiteral("1"));
    // Offset 16 is the emission field, 19 bytes wide like dd/MM/yyyy HH:mm:ss; for the refused
    // note it must be blank.
    QCOMPARE(linhas[1].mid(16, 19), QByteArray(19, ' '));
    // Position 7 went as an unambiguous date-time.
    const auto r = fServidor.administrar(QStringLiteral(
        "SELECT pnr_nfse, to_char(pdt_emissao, 'DD/MM/YYYY HH24:MI:SS') FROM web.nfse_chamadas "
        "WHERE pst_sincronizacao = 4"));
    QCOMPARE(r[0][0], numero);
    QCOMPARE(r[0][1], emissao.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}

void TstTransmissao::erroNaTerceiraDeCinco() {
    // OR REPLACE is needed: another test defines the same function with a different body, and init
    // removes only the trigger.
    fServidor.administrar(QStringLiteral(
        "CREATE OR REPLACE FUNCTION web.falha_teste() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.pnr_rps = 3003 THEN RAISE EXCEPTION 'falha simulada'; END IF; RETURN NEW; END $$"));
    // The trigger sits on the table where the save function logs its arguments, so the exception
    // is raised inside the save call and undoes that call as a whole.
    fServidor.administrar(QStringLiteral(
        "CREATE TRIGGER falha_teste BEFORE INSERT ON web.nfse_chamadas FOR EACH ROW EXECUTE FUNCTION "
        "web.falha_teste()"));
    QList<QByteArray> lote;
    // Numbers run from 3001 to 3005, so the failing 3003 is row 2.
    for (int i = 1; i <= 5; ++i)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(3000 + i, 15));
    carregar(lote);
    std::vector<TEnvioNotas::TDesfecho> desfechos;
    const auto linhas = enviar(128, {}, &desfechos);
    QCOMPARE(linhas.size(), 5);
    // The server's failure is a refusal (its transaction rolled back), with its own message and SQLSTATE.
    QCOMPARE(desfechos.size(), size_t(5));
    QCOMPARE(desfechos[2].situacao, TEnvioNotas::TSituacao::Recusada);
    QCOMPARE(desfechos[2].mensagemServidor, QStringLiteral("falha simulada"));
    // P0001 is the SQLSTATE that PL/pgSQL gives to a plain RAISE EXCEPTION.
    QCOMPARE(desfechos[2].sqlState, QStringLiteral("P0001"));
    QCOMPARE(desfechos[1].situacao, TEnvioNotas::TSituacao::Aceita);
    QVERIFY(desfechos[1].mensagemServidor.isEmpty());
    for (int i = 0; i < 5; ++i) {
        const QString r = coluna(i, "pst_retorno");
        if (i == 2) {
            // The row gets the fixed send-error text; the server's own words are kept in the
            // outcome only.
            QCOMPARE(r, TArquivoRetorno::MensagemErroEnvio);
            // A note that was not accepted returns its line exactly as sent, with the encoded
            // message added at the end.
            QCOMPARE(linhas[i], lote[i] + Codificacao::codificar(TArquivoRetorno::MensagemErroEnvio));
        } else {
            QVERIFY2(r.startsWith(QStringLiteral("OK!")), qPrintable(r));
        }
    }
    // Four saved notes show that each call commits by itself; one transaction around the batch
    // would have left none.
    const auto salvas = fServidor.administrar(QStringLiteral("SELECT count(*) FROM web.nfse"));
    QCOMPARE(salvas[0][0], QStringLiteral("4"));
}

void TstTransmissao::linhaDeRetornoAceitaENumerada() {
    // The server gives out the last number plus one, so 122 here makes the note number 123.
    fServidor.administrar(QStringLiteral("UPDATE web.cadastros_mobiliarios SET nr_ultima_nfse = 122 "
                                         "WHERE id_cadastrosmobiliarios = 501"));
    carregar({LinhaTeste().set("pnr_rps", LinhaTeste::zeros(4001, 15)).set("pnr_competencia", "202402")});
    const auto linhas = enviar(1);
    QCOMPARE(linhas.size(), 1);
    // The rewritten head of the line: 15 digits of number, 1 of status, 19 of emission time and 6
    // of competence, 41 bytes together.
    QCOMPARE(linhas[0].left(41), QByteArray("000000000000123"
                                            "1"
                                            "20/03/2024 14:05:09"
                                            "202402"));
    // From byte 41 to the end of the 3443-byte record, the return line must repeat what was sent.
    QCOMPARE(linhas[0].mid(41, 3443 - 41), LinhaTeste()
                                               .set("pnr_rps", LinhaTeste::zeros(4001, 15))
                                               .set("pnr_competencia", "202402")
                                               .bytes()
                                               .mid(41));
    // The message starts right after the record. In the file the ordinal sign is the single byte
    // BA, so the comparison is on bytes and not on decoded text.
    QCOMPARE(linhas[0].mid(3443), QByteArray("OK! NFS-e N\xBA 123 GERADA COM SUCESSO."));
    // The return file loads back, with the answer in the row.
    TClientDataSet volta;
    CriaCDSNotas(volta);
    // Read with true, as a return file: the text after byte 3443 ends up in pst_retorno.
    TNFSeValidate(fCaminhoRetorno).Validate(volta, true);
    QCOMPARE(volta.RecordCount(), 1);
    QCOMPARE(volta.FieldByName(QStringLiteral("pnr_nfse")).AsInteger(), 123);
    QCOMPARE(volta.FieldByName(QStringLiteral("pst_retorno")).AsString(),
             QStringLiteral("OK! NFS-e Nº 123 GERADA COM SUCESSO."));
}

// A save answer without rows: the note is not accepted, with an empty message (a white row) and an empty
// message in its return line.
void TstTransmissao::respostaSemLinhas() {
    // A stand-in with the same arguments that answers nothing, for this test only.
    const QString busca = QStringLiteral("FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                         "WHERE n.nspname = 'web' AND p.proname = 'fnc_nfse_save'");
    // The full argument list, defaults included, is what CREATE FUNCTION needs, so the sender's
    // call fits the replacement unchanged.
    const QString argumentos =
        fServidor.administrar(QStringLiteral("SELECT pg_get_function_arguments(p.oid) ") + busca)[0][0];
    // The list without defaults, the form that ALTER and DROP FUNCTION accept.
    const QString identidade = fServidor.administrar(
        QStringLiteral("SELECT pg_get_function_identity_arguments(p.oid) ") + busca)[0][0];
    // Renamed, not dropped, so the real function comes back with its body and its grants.
    fServidor.administrar(
        QStringLiteral("ALTER FUNCTION web.fnc_nfse_save(%1) RENAME TO fnc_nfse_save_real").arg(identidade));
    // WHERE false makes the call succeed with no rows, while the declared columns still give the
    // result its shape.
    fServidor.administrar(
        QStringLiteral(
            "CREATE FUNCTION web.fnc_nfse_save(%1) RETURNS TABLE (st_retorno boolean, nr_nfse integer, "
            "nr_competencia text, dt_emissaonfse timestamp, dt_cancelamentonfse timestamp, ds_log text) "
            "LANGUAGE sql AS $f$ SELECT true, 1, 'x', NULL::timestamp, NULL::timestamp, 'y' WHERE false $f$")
            .arg(argumentos));
    // Grants follow the real function under its new name, so the new one needs its own. No
    // argument list is needed, as only one function has this name now.
    fServidor.administrar(QStringLiteral("GRANT EXECUTE ON FUNCTION web.fnc_nfse_save TO \"%1\"")
                              .arg(fServidor.credenciais().usuario));
    const LinhaTeste linha = LinhaTeste().set("pnr_rps", LinhaTeste::zeros(4501, 15));
    carregar({linha});
    QList<QByteArray> linhas;
    // Whatever the send throws is caught, because the real function must be put back: init does
    // not do it, and later tests would get empty answers. After an exception linhas stays empty
    // and the size check below fails.
    try {
        linhas = enviar(4);
    } catch (...) {
    }
    // Dropped before the rename, since two functions with the same name and arguments cannot exist
    // together.
    fServidor.administrar(QStringLiteral("DROP FUNCTION web.fnc_nfse_save(%1)").arg(identidade));
    fServidor.administrar(
        QStringLiteral("ALTER FUNCTION web.fnc_nfse_save_real(%1) RENAME TO fnc_nfse_save").arg(identidade));
    QCOMPARE(linhas.size(), 1);
    QCOMPARE(coluna(0, "pst_retorno"), QString());
    // Number zero, status 1 and a blank emission time make 15 + 1 + 19 = 35 bytes; the rest is the
    // sent line from byte 35. The empty message adds nothing at the end.
    QCOMPARE(linhas[0], LinhaTeste::zeros(0, 15) + "1" + QByteArray(19, ' ') + linha.bytes().mid(35));
}

void TstTransmissao::umaDeCadaVezIgualAMuitasEmVoo() {
    QList<QByteArray> lote;
    // Of the 40 notes, 7, 14, 21, 28 and 35 repeat the number before them (note 7 is 5006 again)
    // and 11, 22 and 33 have the refused competence. That makes 8 refusals and 32 accepted notes.
    for (int i = 1; i <= 40; ++i) {
        LinhaTeste l;
        l.set("pnr_rps", LinhaTeste::zeros(5000 + (i % 7 == 0 ? i - 1 : i), 15)); // some repeated: refused
        if (i % 11 == 0) l.set("pnr_competencia", "100001");                      // refused by the server
        if (i % 13 == 0) l.curta();
        lote << l;
    }
    carregar(lote);
    // Fixes the login's time, so both runs start from the same date.
    fLogin.dtHoje = QDateTime(QDate(2024, 3, 20), QTime(14, 5, 9));
    const auto umaAUma = enviar(1);
    QStringList respostas;
    for (int i = 0; i < 40; ++i)
        respostas << coluna(i, "pst_retorno");

    // Without this reset the second run would find its numbers already saved and be refused, and
    // note numbers would go on from the first run.
    init();
    // Loaded again because the first send wrote its answers into these rows.
    carregar(lote);
    const auto emVoo = enviar(16);
    QStringList respostas2;
    for (int i = 0; i < 40; ++i)
        respostas2 << coluna(i, "pst_retorno");
    // The server's messages name the emission second of earlier notes: compare them without it.
    static const QRegularExpression hora(QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d"));
    // Works on a copy, so the lists themselves keep the original times for the counts below.
    auto semHora = [](QStringList l) {
        for (QString& s : l)
            s.replace(hora, QStringLiteral("*"));
        return l;
    };
    QCOMPARE(semHora(respostas2), semHora(respostas));
    QCOMPARE(emVoo.size(), umaAUma.size());
    for (int i = 0; i < emVoo.size(); ++i)
        QCOMPARE(Codificacao::decodificar(emVoo[i]).replace(hora, QStringLiteral("*")),
                 Codificacao::decodificar(umaAUma[i]).replace(hora, QStringLiteral("*")));
    // Guards against two runs that agree only because nothing was accepted or nothing refused; the
    // batch should give 8 and 32.
    QVERIFY(respostas.filter(QStringLiteral("ERR")).size() >= 5);
    QVERIFY(respostas.filter(QStringLiteral("OK!")).size() >= 30);
}

void TstTransmissao::conexaoDerrubadaNoMeio() {
    QList<QByteArray> lote;
    for (int i = 1; i <= 60; ++i)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(6000 + i, 15));
    carregar(lote);
    // Read before the send, while the connection is surely up.
    const int pid = fConexao.pidServidor();
    bool derrubada = false;
    // Runs inside Enviar after each finished note, so the connection falls at a known point, with
    // rows 0 to 9 answered. The flag keeps the kill to a single time.
    const auto linhas = enviar(8, [&](int linha) {
        if (linha == 9 && !derrubada) {
            derrubada = true;
            fServidor.administrar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        }
    });
    QVERIFY(derrubada);
    QCOMPARE(linhas.size(), 60);
    int ok = 0, erro = 0;
    for (int i = 0; i < 60; ++i) {
        const QString r = coluna(i, "pst_retorno");
        QVERIFY2(!r.isEmpty(), "every note has an outcome");
        if (r.startsWith(QStringLiteral("OK!"))) ++ok;
        // Calls in flight when the connection fell have no known outcome; the later ones were never sent.
        if (r == TArquivoRetorno::MensagemErroEnvio || r == TArquivoRetorno::MensagemSituacaoDesconhecida) {
            ++erro;
            QCOMPARE(linhas[i], lote[i] + Codificacao::codificar(r));
        }
        // Accepted notes have a small number padded to 15 digits, so their lines start with zeros;
        // the others keep the start of the line as sent.
        QVERIFY(
            linhas[i].startsWith(r.startsWith(QStringLiteral("OK!")) ? QByteArray("0000") : lote[i].left(4)));
    }
    // Nothing falls between the two groups: a note was accepted or has one of the two failure
    // messages.
    QCOMPARE(ok + erro, 60);
    QVERIFY(ok >= 10);
    // With 10 notes answered and at most 8 more in flight at the kill, no more than 18 can be
    // accepted, which leaves at least 42.
    QVERIFY(erro >= 40);
}

void TstTransmissao::semConexaoNenhumaNotaSemDesfecho() {
    QList<QByteArray> lote;
    for (int i = 1; i <= 3; ++i)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(7000 + i, 15));
    carregar(lote);
    // Killed before the send starts, so no call can be in flight: the notes must read as a send
    // error, not as unknown.
    fServidor.administrar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(fConexao.pidServidor()));
    const auto linhas = enviar(128);
    QCOMPARE(linhas.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(coluna(i, "pst_retorno"), TArquivoRetorno::MensagemErroEnvio);
}

void TstTransmissao::retornoNuncaSobrescrito() {
    QTemporaryDir pasta;
    // A fixed time at midnight makes the three names collide on purpose and shows the hour part
    // written out as 000000.
    const QDateTime semHora(QDate(2024, 3, 20), QTime(0, 0));
    TArquivoRetorno a, b, c;
    a.Criar(pasta.path(), 1234567890, semHora);
    a.Gravar({QByteArrayLiteral("primeiro\r\n")});
    a.Fechar();
    // The first file is already closed and the second is still open when the third is created, so
    // a name counts as taken in both cases.
    b.Criar(pasta.path(), 1234567890, semHora);
    c.Criar(pasta.path(), 1234567890, semHora);
    QCOMPARE(QFileInfo(a.Caminho()).fileName(), QStringLiteral("NFSE1234567890-20240320000000.RET"));
    QCOMPARE(QFileInfo(b.Caminho()).fileName(), QStringLiteral("NFSE1234567890-20240320000000-2.RET"));
    QCOMPARE(QFileInfo(c.Caminho()).fileName(), QStringLiteral("NFSE1234567890-20240320000000-3.RET"));
    // The first file must still hold its own line after the other two were created.
    QFile f(a.Caminho());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("primeiro\r\n"));
    // The registration is padded to nine digits, so 42 becomes 000000042; the ten digits of
    // 1234567890 above stay whole.
    QCOMPARE(TArquivoRetorno::NomeArquivo(42, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))),
             QStringLiteral("NFSE000000042-20240102030405.RET"));

    // A link that leads nowhere holds its name like any file: nothing is created through it.
    const QString alvo = pasta.filePath(QStringLiteral("fora-da-pasta.RET"));
    // QFile::exists answers false for a link whose target is missing, so a plain existence check
    // would take the name ending in -4 as free.
    QVERIFY(QFile::link(alvo, QDir(TArquivoRetorno::PastaRetornos(pasta.path()))
                                  .filePath(QStringLiteral("NFSE1234567890-20240320000000-4.RET"))));
    TArquivoRetorno d;
    d.Criar(pasta.path(), 1234567890, semHora);
    QCOMPARE(QFileInfo(d.Caminho()).fileName(), QStringLiteral("NFSE1234567890-20240320000000-5.RET"));
    // Had the file been opened through the link, the target would now exist.
    QVERIFY(!QFile::exists(alvo));
    // Customers' names and documents: the folder and the files are the user's alone.
    const QFileDevice::Permissions outros = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masked to the group and other bits, since the owner's own rights are not at issue here.
    QCOMPARE(QFileInfo(d.Caminho()).permissions() & outros, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(TArquivoRetorno::PastaRetornos(pasta.path())).permissions() & outros,
             QFileDevice::Permissions());
}

void TstTransmissao::validacaoDaEmpresaEUF() {
    // The four questions are queued on one pipeline and the answers come back in the order asked,
    // which is why they are read by position.
    BancoDados::TPipeline pipeline(fConexao);
    for (const BancoDados::TComandoPronto& c :
         {Transmissao::ComandoValidaEmpresa(501), Transmissao::ComandoValidaEmpresa(502),
          Transmissao::ComandoUFMunicipio(22), Transmissao::ComandoUFMunicipio(5532)})
        pipeline.executar(c);
    const std::vector<BancoDados::TPipeline::TDesfecho> r = pipeline.aguardar(10000);
    QCOMPARE(r.size(), size_t(4));
    const TValidacaoEmpresa aceita = Transmissao::LerValidacaoEmpresa(r[0]);
    QVERIFY(aceita.permitida);
    const TValidacaoEmpresa recusada = Transmissao::LerValidacaoEmpresa(r[1]);
    // Registration 502 is refused, and the reason for the user comes in dsObs.
    QVERIFY(!recusada.permitida);
    QVERIFY(recusada.dsObs.contains(QStringLiteral("DÉBITOS")));
    QCOMPARE(Transmissao::LerUFMunicipio(r[2]), QStringLiteral("AC"));
    // Code 5532 must give an empty state and not an error.
    QCOMPARE(Transmissao::LerUFMunicipio(r[3]), QString());
}

// A save call that waits on a lock the test holds: past the call limit it is given up, the connection is
// closed, that note reads "unknown" (the server may still save it once the lock goes) and the notes after it
// were never sent; nothing waits for ever.
void TstTransmissao::chamadaPresaAbandonadaNoLimite() {
    // Only 8002 asks for the lock. It waits inside the save call, so the server stays silent
    // without any error.
    fServidor.administrar(QStringLiteral(
        "CREATE OR REPLACE FUNCTION web.falha_teste() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.pnr_rps = 8002 THEN PERFORM pg_advisory_xact_lock(4242); END IF; RETURN NEW; END $$"));
    fServidor.administrar(QStringLiteral(
        "CREATE TRIGGER falha_teste BEFORE INSERT ON web.nfse_chamadas FOR EACH ROW EXECUTE FUNCTION "
        "web.falha_teste()"));
    // The lock belongs to a database session, so a connection apart from the sender's must hold
    // it; a session never waits for its own advisory lock.
    BancoDados::TConexao trava;
    trava.parametros() = fServidor.parametrosCliente();
    trava.abrir();
    trava.executarScript(QStringLiteral("SELECT pg_advisory_lock(4242)"));
    QList<QByteArray> lote;
    for (int i = 1; i <= 4; ++i)
        lote << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(8000 + i, 15));
    carregar(lote);
    TArquivoRetorno retorno;
    retorno.Criar(fPrograma.path(), fLogin.cmc, fLogin.dtHoje.addSecs(7));
    // Built here and not through enviar, because the limits must be set before the send and the
    // outcomes read after it. With a ceiling of 1, rows 2 and 3 cannot have left while row 1 is
    // stuck.
    TEnvioNotas envio(fConexao, fNotas, fLogin, 9999, QStringLiteral("XX"), fServidor.credenciais().constante,
                      1);
    envio.DefinirLimites(1500, 1500);
    QElapsedTimer relogio;
    relogio.start();
    envio.Enviar(retorno);
    retorno.Fechar();
    // Far above the limits set, so a slow machine passes, but a send that waits for the lock would
    // not.
    QVERIFY(relogio.elapsed() < 20000);
    // Released only after Enviar has returned; earlier, the stuck call could have finished
    // normally.
    trava.executarScript(QStringLiteral("SELECT pg_advisory_unlock(4242)"));
    QVERIFY(coluna(0, "pst_retorno").startsWith(QStringLiteral("OK!")));
    QCOMPARE(coluna(1, "pst_retorno"), TArquivoRetorno::MensagemSituacaoDesconhecida);
    QCOMPARE(coluna(2, "pst_retorno"), TArquivoRetorno::MensagemErroEnvio);
    QCOMPARE(coluna(3, "pst_retorno"), TArquivoRetorno::MensagemErroEnvio);
    QCOMPARE(envio.Desfechos()[1].situacao, TEnvioNotas::TSituacao::Desconhecida);
    QCOMPARE(envio.Desfechos()[2].situacao, TEnvioNotas::TSituacao::NaoEnviada);
    QVERIFY(!fConexao.conectada());
}

// Through a link with 40 ms of round trip the notes' window grows from where it started; when the connection
// is killed with that many calls in flight, every note still ends with a true outcome: an accepted note is on
// the server, a refused or unsent one is not, and only calls that were in flight are left unknown.
void TstTransmissao::janelaCresceNumEnlaceLento() {
    const QString proxyEndereco = TServidorMunicipalTeste::endereco(56);
    QProcess proxy;
    QVERIFY2(TServidorMunicipalTeste::iniciarProxyAtraso(proxy, proxyEndereco, fEndereco, 5432, 40),
             qPrintable(proxy.errorString()));
    // The proxy's address is not the one the server's certificate names: encrypted, not verified.
    struct TVolta {
        // A failed check returns from the test at once, so the proxy is stopped in a destructor.
        // Declared before the slow connection, it is destroyed after it, and the connection closes
        // while the proxy still runs.
        QProcess& proxy;
        ~TVolta() {
            proxy.kill();
            proxy.waitForFinished();
        }
    } volta{proxy};

    BancoDados::TConexao lenta;
    lenta.parametros() = fServidor.parametrosCliente();
    lenta.parametros().servidor = proxyEndereco;
    lenta.parametros().modoTls = QStringLiteral("require");
    lenta.abrir();
    // The server process behind the slow connection, not the one behind fConexao.
    const int pid = lenta.pidServidor();

    // Enough notes for the window to grow from 4 to 24 and still leave many unsent when the
    // connection falls.
    const int total = 600;
    QList<QByteArray> lote;
    for (int i = 1; i <= total; ++i) {
        LinhaTeste l;
        l.set("pnr_rps", LinhaTeste::zeros(9000 + i, 15));
        // Refuses 35 of the 600 notes (17, 34 and so on up to 595), spread over the batch.
        if (i % 17 == 0) l.set("pnr_competencia", "100001"); // refused by the server
        lote << l;
    }
    carregar(lote);
    TArquivoRetorno retorno;
    retorno.Criar(fPrograma.path(), fLogin.cmc, fLogin.dtHoje.addSecs(11));
    TEnvioNotas envio(lenta, fNotas, fLogin, 9999, QStringLiteral("XX"), fServidor.credenciais().constante, 64);
    // Set before the send and far below the ceiling of 64, so that reaching 24 can only come from
    // growth.
    envio.Janela().DefinirInicial(4);
    int janelaNaQueda = 0;
    envio.AoConcluirNota = [&](int) {
        // janelaNaQueda is also the one-time switch: it stays 0 until the kill and then holds the
        // window of that moment.
        if (janelaNaQueda == 0 && envio.Janela().Atual() >= 24) {
            janelaNaQueda = envio.Janela().Atual();
            fServidor.administrar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
        }
    };
    envio.Enviar(retorno);
    retorno.Fechar();
    QVERIFY2(janelaNaQueda >= 24, qPrintable(QStringLiteral("janela: %1").arg(envio.MaiorJanela())));
    QVERIFY(envio.MaiorJanela() <= 64);

    // What was really saved, asked over the administrator's connection, which the kill does not
    // touch.
    QSet<int> noServidor;
    for (const QStringList& l : fServidor.administrar(QStringLiteral("SELECT nr_rps FROM web.nfse")))
        noServidor.insert(l.value(0).toInt());
    const auto& desfechos = envio.Desfechos();
    QCOMPARE(static_cast<int>(desfechos.size()), total);
    int aceitas = 0, desconhecidas = 0, naoEnviadas = 0;
    for (const TEnvioNotas::TDesfecho& d : desfechos) {
        // Row 0 carries number 9001, so row and number can be matched without reading the data
        // set.
        const int rps = 9001 + d.linha;
        const QByteArray ctx = QByteArray::number(rps);
        switch (d.situacao) {
        case TEnvioNotas::TSituacao::Aceita:
            ++aceitas;
            QVERIFY2(noServidor.contains(rps), ctx);
            break;
        // Refused and unsent notes share one check, that the server does not have them; only the
        // unsent ones are counted, as the comparison adds 0 or 1.
        case TEnvioNotas::TSituacao::Recusada:
        case TEnvioNotas::TSituacao::NaoEnviada:
            naoEnviadas += d.situacao == TEnvioNotas::TSituacao::NaoEnviada;
            QVERIFY2(!noServidor.contains(rps), ctx);
            break;
        // Nothing to compare with the server: the connection fell before the answer came, so the
        // note may be there or not.
        case TEnvioNotas::TSituacao::Desconhecida:
            ++desconhecidas;
            break;
        }
        QCOMPARE(coluna(d.linha, "pst_retorno"), d.dsLog);
    }
    QVERIFY(aceitas > 0);
    QVERIFY(naoEnviadas > 0);
    // Only calls in flight can end as unknown, and there were never more of those than the largest
    // window.
    QVERIFY2(desconhecidas > 0 && desconhecidas <= envio.MaiorJanela(),
             qPrintable(QStringLiteral("%1 desconhecidas").arg(desconhecidas)));
}

// The window's rule against a simulated link: calls go out as the window allows, reach the server half a
// round trip later, wait their turn at the server's pace and come back half a round trip after it answered;
// times are whole milliseconds, as the send reads them. How far the window grows and what the link costs the
// send beyond the server's own time (in round trips).
void TstTransmissao::janelaSegueOEnlace_data() {
    // The values of each row below follow the order of these columns.
    QTest::addColumn<double>("idaEVoltaMs");
    QTest::addColumn<double>("porMs"); // the server's pace: answers per millisecond
    QTest::addColumn<int>("teto");
    QTest::addColumn<int>("notas");
    // Together with the next column, the bounds for the largest window reached, not for the one at
    // the end.
    QTest::addColumn<int>("menorJanela");
    QTest::addColumn<int>("maiorJanela");
    QTest::addColumn<double>("viagensAMais"); // at most
    // The round trip of the flight before the notes is known (the company check): the first window starts
    // from it.
    QTest::addColumn<bool>("idaEVoltaAntes");
    // A local link: the server sets the pace from the start; nothing to grow for.
    QTest::newRow("local") << 0.4 << 4.5 << 512 << 2000 << 128 << 128 << 0.5 << false;
    // 100 ms to a server of 4.5 notes/ms: 450 in flight keep it busy; known from the first burst of answers.
    QTest::newRow("100 ms, 1.000 notas") << 100.0 << 4.5 << 512 << 1000 << 450 << 512 << 1.0 << false;
    // The first 128 calls are 28 ms of work, and the next ones arrive some 72 ms after it is done:
    // about 0.7 of a round trip lost. That happens once, so ten times the notes keep the same
    // limit of 1.0.
    QTest::newRow("100 ms, 10.000 notas") << 100.0 << 4.5 << 512 << 10000 << 450 << 512 << 1.0 << false;
    // A slow server on a slow link: 50 in flight are enough; the window stays.
    QTest::newRow("servidor lento") << 100.0 << 0.5 << 512 << 1000 << 128 << 128 << 0.5 << false;
    // The ceiling holds, also when the link asks for more.
    QTest::newRow("teto 200") << 100.0 << 4.5 << 200 << 2000 << 200 << 200 << 6.0 << false;
    // With one call at a time, 50 notes take 50 round trips where an ideal send needs one: 49 too
    // many, just under the limit.
    QTest::newRow("uma de cada vez") << 20.0 << 4.5 << 1 << 50 << 1 << 1 << 50.0 << false;
    // With the round trip known before the notes, a slow link costs no round trip for the first window; a
    // local one starts where it always did, and the ceiling still holds.
    QTest::newRow("local, ida e volta antes") << 0.4 << 4.5 << 512 << 2000 << 128 << 128 << 0.5 << true;
    // 512 in flight is more than the 450 that keep this server busy, so almost no idle time is
    // allowed.
    QTest::newRow("100 ms, 1.000 notas, ida e volta antes") << 100.0 << 4.5 << 512 << 1000 << 512 << 512 << 0.2 << true;
    QTest::newRow("100 ms, 10.000 notas, ida e volta antes") << 100.0 << 4.5 << 512 << 10000 << 512 << 512 << 0.2 << true;
    // 2000 notes in bursts of 200 need ten round trips, but each burst is only 44 ms of work. The
    // send ends about 5 round trips later than the ideal, whatever was known before.
    QTest::newRow("teto 200, ida e volta antes") << 100.0 << 4.5 << 200 << 2000 << 200 << 200 << 6.0 << true;
}

void TstTransmissao::janelaSegueOEnlace() {
    QFETCH(double, idaEVoltaMs);
    QFETCH(double, porMs);
    QFETCH(int, teto);
    QFETCH(int, notas);
    QFETCH(int, menorJanela);
    QFETCH(int, maiorJanela);
    QFETCH(double, viagensAMais);
    QFETCH(bool, idaEVoltaAntes);
    TJanelaEnvio janela(teto);
    // The cast drops the fraction, so the local link's 0.4 ms is handed over as 0.
    if (idaEVoltaAntes) janela.IdaEVoltaAntesDasNotas(static_cast<qint64>(idaEVoltaMs));
    std::vector<double> enviada(static_cast<size_t>(notas)), resposta(static_cast<size_t>(notas));
    int proxima = 0, respondidas = 0, maior = janela.Atual();
    // agora is the simulated clock and servidorLivre the moment the server finishes its last
    // accepted call; both only move forward.
    double agora = 0, servidorLivre = 0;
    // Sends as many calls as fit between those in flight and the current window, without moving
    // the clock.
    const auto enviar = [&] {
        while (proxima < notas && proxima - respondidas < janela.Atual()) {
            const auto i = static_cast<size_t>(proxima++);
            enviada[i] = agora;
            // A call starts when it arrives or when the server is free, whichever is later. At 100
            // ms and 4.5 notes/ms the first arrives at 50, is done at 50.22 and is back at 100.22;
            // the second, sent at the same moment, is done at 50.44.
            servidorLivre = std::max(servidorLivre, agora + idaEVoltaMs / 2) + 1 / porMs;
            resposta[i] = servidorLivre + idaEVoltaMs / 2;
        }
    };
    enviar();
    while (respondidas < notas) {
        const auto i = static_cast<size_t>(respondidas++);
        // The server answers in sending order, so the next answer is always the oldest open call
        // and the clock can jump straight to it.
        agora = resposta[i];
        janela.Respondida(static_cast<qint64>(enviada[i]), static_cast<qint64>(agora));
        maior = std::max(maior, janela.Atual());
        // Comes after the window has learned from the answer, so growth takes effect at once.
        enviar();
    }
    // The ideal send is one round trip plus the server's own work; what goes beyond it is measured
    // in round trips. The floor of 1 ms stops a 0.4 ms link from blowing tiny delays up into many
    // trips.
    const double viagens = (agora - (idaEVoltaMs + notas / porMs)) / std::max(idaEVoltaMs, 1.0);
    const QByteArray ctx = QStringLiteral("janela %1, %2 viagens a mais").arg(maior).arg(viagens).toUtf8();
    QVERIFY2(maior >= menorJanela && maior <= maiorJanela, ctx);
    QVERIFY2(viagens <= viagensAMais, ctx);
}

// Runs the tests with an event loop but no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstTransmissao)
#include "tst_transmissao.moc"
