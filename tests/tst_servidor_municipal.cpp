#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"
#include "server/TesseraClass.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace BancoDados;

// The reference municipal server's note saving, called as the client calls it: 92 positional arguments,
// every value a typed parameter, the positions the client never fills as typed nulls in the statement text.

namespace {

struct Argumento {
    const char* nome; // parameter name, or null for a position the client never fills
    Tipo tipo;
};

// Position by position, as the client sends them.
const Argumento kArgumentos[92] = {
    {nullptr, Tipo::Booleano},
    {nullptr, Tipo::Inteiro},
    {"pds_assinatura", Tipo::Texto},
    {"pnr_nfse", Tipo::Inteiro},
    {"pst_nfse", Tipo::Inteiro},
    {nullptr, Tipo::Varchar},
    {"pdt_emissao", Tipo::DataHora}, // sent as text, cast to timestamp in the statement
    {"pnr_competencia", Tipo::Inteiro},
    {"pnr_nfsesubstituta", Tipo::Inteiro},
    {"ptp_naturezaoperacao", Tipo::Inteiro},
    {"ptp_regimeespecial", Tipo::Inteiro},
    {"pst_simplesnacional", Tipo::Inteiro},
    {"pst_incentivadorcultural", Tipo::Inteiro},
    {"pnr_rps", Tipo::Inteiro},
    {"pnr_serierps", Tipo::Inteiro},
    {"ptp_rps", Tipo::Inteiro},
    {"pdt_emissaorps", Tipo::Data},
    {"pst_rps", Tipo::Inteiro},
    {"pnr_rpssubstituido", Tipo::Inteiro},
    {"pnr_serierpssubstituido", Tipo::Texto},
    {nullptr, Tipo::Varchar},
    {nullptr, Tipo::Booleano},
    {"pvl_servicos", Tipo::Double},
    {"pvl_deducoes", Tipo::Double},
    {"pvl_pis", Tipo::Double},
    {"pvl_cofins", Tipo::Double},
    {"pvl_inss", Tipo::Double},
    {"pvl_ir", Tipo::Double},
    {"pvl_csll", Tipo::Double},
    {"pid_itemlistaservico", Tipo::Texto},
    {"pnr_cnae", Tipo::Texto},
    {"pid_atividades", Tipo::Inteiro},
    {"pvl_basecalculo", Tipo::Double},
    {"pvl_aliquotaservicos", Tipo::Double},
    {"pvl_iss", Tipo::Double},
    {"pvl_liquidonfse", Tipo::Double},
    {"pvl_outrasdeducoes", Tipo::Double},
    {"pvl_credito", Tipo::Double},
    {"pst_issretido", Tipo::Inteiro},
    {"pvl_descontoincondicionado", Tipo::Double},
    {"pvl_descontocondicionado", Tipo::Double},
    {"pds_discriminacao", Tipo::Texto},
    {"pid_municipioprestacao", Tipo::Inteiro},
    {nullptr, Tipo::Booleano},
    {"pid_cadastrosmobiliarios", Tipo::Inteiro},
    {"pnm_razaosocialprestador", Tipo::Texto},
    {"pnm_fantasiaprestador", Tipo::Texto},
    {"pnr_cnpjprestador", Tipo::Texto},
    {"pds_enderecoprestador", Tipo::Texto},
    {"pnr_enderecoprestador", Tipo::Texto},
    {"pds_complementoenderecoprestador", Tipo::Texto},
    {"pnm_bairroprestador", Tipo::Texto},
    {"pnm_cidadeprestador", Tipo::Inteiro},
    {"pds_ufprestador", Tipo::Texto},
    {"pnr_cepprestador", Tipo::Inteiro},
    {"pds_emailprestador", Tipo::Texto},
    {"pnr_telefoneprestador", Tipo::Texto},
    {nullptr, Tipo::Booleano},
    {nullptr, Tipo::Inteiro},
    {"pnr_cpfcnpjtomador", Tipo::Texto},
    {"ptp_pessoa", Tipo::Inteiro},
    {"pnm_razaosocialtomador", Tipo::Texto},
    {"pds_enderecotomador", Tipo::Texto},
    {"pnr_enderecotomador", Tipo::Texto},
    {"pds_complementoenderecotomador", Tipo::Texto},
    {"pnm_bairrotomador", Tipo::Texto},
    {"pid_municipiotomador", Tipo::Inteiro},
    {"pds_uftomador", Tipo::Texto},
    {"pnr_ceptomador", Tipo::Inteiro},
    {"pds_emailtomador", Tipo::Texto},
    {"pnr_telefonetomador", Tipo::Texto},
    {nullptr, Tipo::Booleano},
    {nullptr, Tipo::Varchar},
    {nullptr, Tipo::Inteiro},
    {nullptr, Tipo::Varchar},
    {nullptr, Tipo::Booleano},
    {"pid_municipiogerador", Tipo::Inteiro},
    {"pds_ufmunicipiogerador", Tipo::Texto},
    {nullptr, Tipo::Booleano},
    {nullptr, Tipo::Varchar},
    {nullptr, Tipo::Varchar},
    {nullptr, Tipo::Booleano},
    {"pid_usuariosrps", Tipo::Inteiro},
    {"pid_usuariosnfse", Tipo::Inteiro},
    {"pid_usuariocancelamento", Tipo::Inteiro},
    {nullptr, Tipo::Data},
    {"pdt_importacao", Tipo::Data},
    {"pdt_exportacao", Tipo::Data},
    {"pst_sincronizacao", Tipo::Inteiro},
    {"ptp_origem", Tipo::Texto},
    {"pnr_qtdservicos", Tipo::Inteiro},
    {"pvl_unitarioservico", Tipo::Double},
};

QString nomeNulo(Tipo t) {
    switch (t) {
    case Tipo::Booleano:
        return QStringLiteral("null::boolean");
    case Tipo::Inteiro:
        return QStringLiteral("null::integer");
    case Tipo::Varchar:
        return QStringLiteral("null::varchar");
    case Tipo::Data:
        return QStringLiteral("null::date");
    case Tipo::DataHora:
        return QStringLiteral("null::timestamp");
    default:
        return QStringLiteral("null::text");
    }
}

// One note: the values by parameter name (a missing integer is 0, a missing text empty).
struct Nota {
    qint32 cadastro = 501;
    qint32 stNfse = 1;
    qint32 rps = 1;
    qint32 serie = 1;
    qint32 sincronizacao = 0;
    qint32 nfse = 0; // referencing note: the NFS-e named
    QString emissao; // referencing note: its emission date-time as text
    QString tomador = QStringLiteral("JOSÉ DA SILVA ÇÃO");
    QString assinatura; // empty: the right signature
    double servicos = 0.1;
};

} // namespace

class TstServidorMunicipal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void notaNovaAceitaEGuardaCadaArgumento();
    void numeracaoPorPrestador();
    void rpsRepetidoNomeiaANfse();
    void recusas_data();
    void recusas();
    void notaQueReferenciaCancela();

private:
    QString assinatura(const Nota& n) const;
    // Calls the save function; the answer's six columns as text, keyed by name.
    QHash<QString, QString> salvar(const Nota& n);

    QTemporaryDir fConfiguracao;
    TServidorMunicipalTeste fServidor;
    TConexao fConexao;
};

void TstServidorMunicipal::initTestCase() {
    QVERIFY(fConfiguracao.isValid());
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    const QString endereco = TServidorMunicipalTeste::endereco(14);
    QVERIFY2(fServidor.iniciar(endereco, 5432), qPrintable(fServidor.erro()));
    fConexao.parametros() = fServidor.parametrosCliente(); // TLS verified, as every connection of the suite
    fConexao.abrir();
    // A second company that may issue, for the numbering per provider.
    fServidor.administrar(
        QStringLiteral("insert into web.cadastros_mobiliarios (id_cadastrosmobiliarios, cd_cmc, tp_pessoa, "
                       "nm_razaosocial_nomefantasia, nr_cnpj_cpf) values (503, 777, 'F', 'PROFISSIONAL "
                       "AUTÔNOMO', '12345678909')"));
}

QString TstServidorMunicipal::assinatura(const Nota& n) const {
    const QString base = QString::number(n.cadastro) + n.tomador + QString::number(n.stNfse) +
                         fServidor.credenciais().constante;
    return TTessera::MD5(TTessera::MD5(base).toLower()).toLower();
}

QHash<QString, QString> TstServidorMunicipal::salvar(const Nota& n) {
    const bool referencia = n.sincronizacao == 4 || n.sincronizacao == 5;
    QStringList posicoes;
    for (const Argumento& a : kArgumentos) {
        const QString nome = QString::fromLatin1(a.nome);
        if (!a.nome)
            posicoes << nomeNulo(a.tipo);
        else if (nome == QLatin1String("pnr_nfse") && !referencia)
            posicoes << QStringLiteral("null::integer");
        else if (nome == QLatin1String("pdt_emissao"))
            posicoes << (referencia ? QStringLiteral(":pdt_emissao::timestamp")
                                    : QStringLiteral("null::timestamp"));
        else
            posicoes << u':' + nome;
    }
    TConsulta q(fConexao);
    q.definirSQL(
        QStringLiteral("select st_retorno, nr_nfse, nr_competencia, dt_emissaonfse, dt_cancelamentonfse, "
                       "ds_log from web.fnc_nfse_save(") +
        posicoes.join(QStringLiteral(", ")) + u')');
    for (const TParametro& p : q.parametros()) {
        TParametro& par = q.parametro(p.nome());
        const QString& nome = p.nome();
        Tipo tipo = Tipo::Texto;
        for (const Argumento& a : kArgumentos)
            if (a.nome && nome == QLatin1String(a.nome)) tipo = a.tipo;
        if (nome == QLatin1String("pds_assinatura"))
            par.definirTexto(n.assinatura.isEmpty() ? assinatura(n) : n.assinatura);
        else if (nome == QLatin1String("pdt_emissao"))
            par.definirTexto(n.emissao);
        else if (nome == QLatin1String("pid_cadastrosmobiliarios"))
            par.definirInteiro(n.cadastro);
        else if (nome == QLatin1String("pst_nfse"))
            par.definirInteiro(n.stNfse);
        else if (nome == QLatin1String("pnr_rps"))
            par.definirInteiro(n.rps);
        else if (nome == QLatin1String("pnr_serierps"))
            par.definirInteiro(n.serie);
        else if (nome == QLatin1String("pst_sincronizacao"))
            par.definirInteiro(n.sincronizacao);
        else if (nome == QLatin1String("pnr_nfse"))
            par.definirInteiro(n.nfse);
        else if (nome == QLatin1String("pnm_razaosocialtomador"))
            par.definirTexto(n.tomador);
        else if (nome == QLatin1String("pnr_competencia"))
            par.definirInteiro(202401);
        else if (nome == QLatin1String("pvl_servicos"))
            par.definirDouble(n.servicos);
        else if (nome == QLatin1String("pds_discriminacao"))
            par.definirTexto(QStringLiteral("Serviço de manutenção\r\ncom acentuação"));
        else if (nome == QLatin1String("ptp_origem"))
            par.definirTexto(QStringLiteral("D"));
        else if (tipo == Tipo::Inteiro)
            par.definirInteiro(0);
        else if (tipo == Tipo::Double)
            par.definirDouble(0);
        else if (tipo == Tipo::Data)
            par.definirData(QDate(2024, 1, 5));
        else
            par.definirTexto(QString());
    }
    q.abrir();
    if (q.quantidade() != 1) QTest::qFail("the save must answer with one row", __FILE__, __LINE__);
    QHash<QString, QString> r;
    for (const char* c :
         {"st_retorno", "nr_nfse", "nr_competencia", "dt_emissaonfse", "dt_cancelamentonfse", "ds_log"})
        r[QString::fromLatin1(c)] = q.campo(QString::fromLatin1(c)).comoTexto();
    return r;
}

void TstServidorMunicipal::notaNovaAceitaEGuardaCadaArgumento() {
    Nota n;
    n.rps = 100;
    const auto r = salvar(n);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("t"));
    QVERIFY2(r[u"ds_log"_s].startsWith(QStringLiteral("OK!")), qPrintable(r[u"ds_log"_s]));
    QCOMPARE(r[u"nr_competencia"_s], QStringLiteral("202401"));
    QVERIFY(!r[u"dt_emissaonfse"_s].isEmpty());
    QVERIFY(r[u"dt_cancelamentonfse"_s].isEmpty());

    // The call as it arrived: values exactly, the unfilled positions null.
    const auto linha = fServidor.administrar(
        QStringLiteral(
            "select pds_assinatura, pvl_servicos = 0.1::float8, pds_discriminacao, pnm_razaosocialtomador, "
            "pdt_emissaorps::text, pst_reservado01 is null and pds_reservado06 is null and pdt_reservado86 "
            "is null, "
            "pnr_nfse is null and pdt_emissao is null, ptp_origem, nr_nfse::text = :t1 "
            "from web.nfse_chamadas order by id_chamada desc limit 1"),
        QStringLiteral("lume_homologacao"), {r[u"nr_nfse"_s]});
    QCOMPARE(linha.size(), 1);
    QCOMPARE(linha[0][0], assinatura(n));
    QCOMPARE(linha[0][1], QStringLiteral("t"));
    QCOMPARE(linha[0][2], QStringLiteral("Serviço de manutenção\r\ncom acentuação"));
    QCOMPARE(linha[0][3], n.tomador);
    QCOMPARE(linha[0][4], QStringLiteral("2024-01-05"));
    QCOMPARE(linha[0][5], QStringLiteral("t"));
    QCOMPARE(linha[0][6], QStringLiteral("t"));
    QCOMPARE(linha[0][7], QStringLiteral("D"));
    QCOMPARE(linha[0][8], QStringLiteral("t"));
}

void TstServidorMunicipal::numeracaoPorPrestador() {
    Nota a;
    a.rps = 200;
    const int primeiro = salvar(a)[u"nr_nfse"_s].toInt();
    a.rps = 201;
    QCOMPARE(salvar(a)[u"nr_nfse"_s].toInt(), primeiro + 1);
    Nota outro;
    outro.cadastro = 503;
    outro.rps = 200; // the same RPS number belongs to another provider
    const auto r = salvar(outro);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("t"));
    QCOMPARE(r[u"nr_nfse"_s], QStringLiteral("1"));
}

void TstServidorMunicipal::rpsRepetidoNomeiaANfse() {
    Nota n;
    n.rps = 300;
    n.serie = 7;
    const QString nfse = salvar(n)[u"nr_nfse"_s];
    const auto r = salvar(n);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("f"));
    QVERIFY2(r[u"ds_log"_s].startsWith(QStringLiteral("ERR")), qPrintable(r[u"ds_log"_s]));
    QVERIFY2(r[u"ds_log"_s].contains(QStringLiteral("RPS Nº 300 SÉRIE 7")), qPrintable(r[u"ds_log"_s]));
    QVERIFY2(r[u"ds_log"_s].contains(QStringLiteral("NFS-e Nº ") + nfse), qPrintable(r[u"ds_log"_s]));
    QVERIFY(r[u"nr_nfse"_s].isEmpty());
    n.serie = 8; // another series is another RPS
    QCOMPARE(salvar(n)[u"st_retorno"_s], QStringLiteral("t"));
}

void TstServidorMunicipal::recusas_data() {
    QTest::addColumn<int>("caso");
    QTest::addColumn<QString>("trecho");
    QTest::newRow("assinatura de outra constante") << 0 << "ASSINATURA DA NOTA INVÁLIDA";
    QTest::newRow("assinatura em maiúsculas") << 1 << "ASSINATURA DA NOTA INVÁLIDA";
    QTest::newRow("empresa impedida de emitir") << 2 << "NÃO AUTORIZADA";
    QTest::newRow("empresa desconhecida") << 3 << "EMPRESA NÃO CADASTRADA";
    QTest::newRow("nota a cancelar inexistente") << 4 << "NFS-e Nº 99999 NÃO ENCONTRADA";
}

void TstServidorMunicipal::recusas() {
    QFETCH(int, caso);
    QFETCH(QString, trecho);
    Nota n;
    n.rps = 400 + caso;
    switch (caso) {
    case 0:
        n.assinatura =
            TTessera::MD5(TTessera::MD5(QStringLiteral("501") + n.tomador + QStringLiteral("1XYZ")).toLower())
                .toLower();
        break;
    case 1:
        n.assinatura = assinatura(n).toUpper();
        break;
    case 2:
        n.cadastro = 502;
        break;
    case 3:
        n.cadastro = 9;
        break;
    case 4:
        n.sincronizacao = 4;
        n.nfse = 99999;
        n.emissao = QStringLiteral("05/01/2024 10:00:00");
        break;
    }
    const auto r = salvar(n);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("f"));
    QVERIFY2(r[u"ds_log"_s].startsWith(QStringLiteral("ERR")), qPrintable(r[u"ds_log"_s]));
    QVERIFY2(r[u"ds_log"_s].contains(trecho), qPrintable(r[u"ds_log"_s]));
}

void TstServidorMunicipal::notaQueReferenciaCancela() {
    Nota n;
    n.rps = 500;
    const auto emitida = salvar(n);
    QCOMPARE(emitida[u"st_retorno"_s], QStringLiteral("t"));
    // The client sends the emission date-time in day/month/year text; the server casts it.
    const QString emissao =
        lerDataHora(emitida[u"dt_emissaonfse"_s].toLatin1()).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));

    Nota cancela;
    cancela.sincronizacao = 4;
    cancela.nfse = emitida[u"nr_nfse"_s].toInt();
    cancela.emissao = QStringLiteral("01/01/2020 00:00:00");
    auto r = salvar(cancela);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("f")); // another emission date: not that note
    QVERIFY(r[u"ds_log"_s].contains(QStringLiteral("DATA DE EMISSÃO")));

    cancela.emissao = emissao;
    r = salvar(cancela);
    QVERIFY2(r[u"ds_log"_s].startsWith(QStringLiteral("OK!")), qPrintable(r[u"ds_log"_s]));
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("t"));
    QCOMPARE(r[u"nr_nfse"_s], emitida[u"nr_nfse"_s]);
    QVERIFY(!r[u"dt_cancelamentonfse"_s].isEmpty());

    cancela.sincronizacao = 5;
    r = salvar(cancela);
    QCOMPARE(r[u"st_retorno"_s], QStringLiteral("f"));
    QVERIFY2(r[u"ds_log"_s].contains(QStringLiteral("JÁ FOI CANCELADA")), qPrintable(r[u"ds_log"_s]));
}

QTEST_GUILESS_MAIN(TstServidorMunicipal)
#include "tst_servidor_municipal.moc"
