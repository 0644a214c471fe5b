#include "server/TransmissaoClass.h"

#include "batch/NFSeValidateClass.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "server/TesseraClass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <deque>
#include <optional>

using BancoDados::TCampo;
using BancoDados::TComandoPronto;
using BancoDados::TConsulta;
using BancoDados::Tipo;
using BancoDados::TParametro;

namespace {

// Prepared statements get names of their own on every send, so that a connection used by an earlier send
// never holds a name already.
int gEnvios = 0;

// One argument of the save function: a typed null written into the statement, or a named parameter.
struct TArgumento {
    const char* nome; // parameter name; nullptr for a null
    const char* nulo; // the null's SQL type
    const char* cast; // cast applied to the parameter in the statement (nullptr: none)
};

// The 92 arguments in order. Positions 4 and 7 depend on the kind of note and are handled apart.
constexpr TArgumento kArgumentos[92] = {
    {nullptr, "boolean", nullptr},                          // 1
    {nullptr, "integer", nullptr},                          // 2
    {"pds_assinatura", nullptr, nullptr},                   // 3
    {"pnr_nfse", "integer", nullptr},                       // 4
    {"pst_nfse", nullptr, nullptr},                         // 5
    {nullptr, "varchar", nullptr},                          // 6
    {"pdt_emissao", "timestamp", "timestamp"},              // 7
    {"pnr_competencia", nullptr, nullptr},                  // 8
    {"pnr_nfsesubstituta", nullptr, nullptr},               // 9
    {"ptp_naturezaoperacao", nullptr, nullptr},             // 10
    {"ptp_regimeespecial", nullptr, nullptr},               // 11
    {"pst_simplesnacional", nullptr, nullptr},              // 12
    {"pst_incentivadorcultural", nullptr, nullptr},         // 13
    {"pnr_rps", nullptr, nullptr},                          // 14
    {"pnr_serierps", nullptr, nullptr},                     // 15
    {"ptp_rps", nullptr, nullptr},                          // 16
    {"pdt_emissaorps", nullptr, nullptr},                   // 17
    {"pst_rps", nullptr, nullptr},                          // 18
    {"pnr_rpssubstituido", nullptr, nullptr},               // 19
    {"pnr_serierpssubstituido", nullptr, nullptr},          // 20
    {nullptr, "varchar", nullptr},                          // 21
    {nullptr, "boolean", nullptr},                          // 22
    {"pvl_servicos", nullptr, nullptr},                     // 23
    {"pvl_deducoes", nullptr, nullptr},                     // 24
    {"pvl_pis", nullptr, nullptr},                          // 25
    {"pvl_cofins", nullptr, nullptr},                       // 26
    {"pvl_inss", nullptr, nullptr},                         // 27
    {"pvl_ir", nullptr, nullptr},                           // 28
    {"pvl_csll", nullptr, nullptr},                         // 29
    {"pid_itemlistaservico", nullptr, nullptr},             // 30
    {"pnr_cnae", nullptr, nullptr},                         // 31
    {"pid_atividades", nullptr, nullptr},                   // 32
    {"pvl_basecalculo", nullptr, nullptr},                  // 33
    {"pvl_aliquotaservicos", nullptr, nullptr},             // 34
    {"pvl_iss", nullptr, nullptr},                          // 35
    {"pvl_liquidonfse", nullptr, nullptr},                  // 36
    {"pvl_outrasdeducoes", nullptr, nullptr},               // 37
    {"pvl_credito", nullptr, nullptr},                      // 38
    {"pst_issretido", nullptr, nullptr},                    // 39
    {"pvl_descontoincondicionado", nullptr, nullptr},       // 40
    {"pvl_descontocondicionado", nullptr, nullptr},         // 41
    {"pds_discriminacao", nullptr, nullptr},                // 42
    {"pid_municipioprestacao", nullptr, nullptr},           // 43
    {nullptr, "boolean", nullptr},                          // 44
    {"pid_cadastrosmobiliarios", nullptr, nullptr},         // 45
    {"pnm_razaosocialprestador", nullptr, nullptr},         // 46
    {"pnm_fantasiaprestador", nullptr, nullptr},            // 47
    {"pnr_cnpjprestador", nullptr, nullptr},                // 48
    {"pds_enderecoprestador", nullptr, nullptr},            // 49
    {"pnr_enderecoprestador", nullptr, nullptr},            // 50
    {"pds_complementoenderecoprestador", nullptr, nullptr}, // 51
    {"pnm_bairroprestador", nullptr, nullptr},              // 52
    {"pnm_cidadeprestador", nullptr, nullptr},              // 53
    {"pds_ufprestador", nullptr, nullptr},                  // 54
    {"pnr_cepprestador", nullptr, nullptr},                 // 55
    {"pds_emailprestador", nullptr, nullptr},               // 56
    {"pnr_telefoneprestador", nullptr, nullptr},            // 57
    {nullptr, "boolean", nullptr},                          // 58
    {nullptr, "integer", nullptr},                          // 59
    {"pnr_cpfcnpjtomador", nullptr, nullptr},               // 60
    {"ptp_pessoa", nullptr, nullptr},                       // 61
    {"pnm_razaosocialtomador", nullptr, nullptr},           // 62
    {"pds_enderecotomador", nullptr, nullptr},              // 63
    {"pnr_enderecotomador", nullptr, nullptr},              // 64
    {"pds_complementoenderecotomador", nullptr, nullptr},   // 65
    {"pnm_bairrotomador", nullptr, nullptr},                // 66
    {"pid_municipiotomador", nullptr, nullptr},             // 67
    {"pds_uftomador", nullptr, nullptr},                    // 68
    {"pnr_ceptomador", nullptr, nullptr},                   // 69
    {"pds_emailtomador", nullptr, nullptr},                 // 70
    {"pnr_telefonetomador", nullptr, nullptr},              // 71
    {nullptr, "boolean", nullptr},                          // 72
    {nullptr, "varchar", nullptr},                          // 73
    {nullptr, "integer", nullptr},                          // 74
    {nullptr, "varchar", nullptr},                          // 75
    {nullptr, "boolean", nullptr},                          // 76
    {"pid_municipiogerador", nullptr, nullptr},             // 77
    {"pds_ufmunicipiogerador", nullptr, nullptr},           // 78
    {nullptr, "boolean", nullptr},                          // 79
    {nullptr, "varchar", nullptr},                          // 80
    {nullptr, "varchar", nullptr},                          // 81
    {nullptr, "boolean", nullptr},                          // 82
    {"pid_usuariosrps", nullptr, nullptr},                  // 83
    {"pid_usuariosnfse", nullptr, nullptr},                 // 84
    {"pid_usuariocancelamento", nullptr, nullptr},          // 85
    {nullptr, "date", nullptr},                             // 86
    {"pdt_importacao", nullptr, nullptr},                   // 87
    {"pdt_exportacao", nullptr, nullptr},                   // 88
    {"pst_sincronizacao", nullptr, nullptr},                // 89
    {"ptp_origem", nullptr, nullptr},                       // 90
    {"pnr_qtdservicos", nullptr, nullptr},                  // 91
    {"pvl_unitarioservico", nullptr, nullptr},              // 92
};

const QDate kDiaZero(1899, 12, 30);

// The ordinary decimal conversion of a text to a 32-bit integer; text that is not a number fails.
qint32 inteiroDeTexto(const QString& texto, const char* coluna) {
    bool ok = false;
    const qint32 v = texto.trimmed().toInt(&ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("\"%1\" não é um número inteiro válido (%2)")
                                     .arg(texto, QLatin1String(coluna))
                                     .toStdString());
    return v;
}

} // namespace

namespace Transmissao {

TValidacaoEmpresa ValidaEmpresa(TConsulta& pSQL, qint32 pIdCadMob) {
    pSQL.fechar();
    pSQL.definirSQL(QStringLiteral("select st_validacao, ds_obs from "
                                   "web.fnc_tessera_validaempresa(:id_cadastrosmobiliarios, false, false)"));
    pSQL.parametro(QStringLiteral("id_cadastrosmobiliarios")).definirInteiro(pIdCadMob);
    pSQL.abrir();
    TValidacaoEmpresa v;
    if (pSQL.quantidade() > 0) {
        v.permitida = pSQL.campo(QStringLiteral("st_validacao")).comoBooleano();
        v.dsObs = pSQL.campo(QStringLiteral("ds_obs")).comoTexto();
    }
    return v;
}

QString BuscaUFMunicipio(TConsulta& pSQL, qint32 pMunicipio) {
    pSQL.fechar();
    pSQL.definirSQL(
        QStringLiteral("SELECT nm_municipio, ds_sigla FROM web.vw_municipios WHERE id_municipios=:id_mun"));
    pSQL.parametro(QStringLiteral("id_mun")).definirInteiro(pMunicipio);
    pSQL.abrir();
    return pSQL.quantidade() > 0 ? pSQL.campo(QStringLiteral("ds_sigla")).comoTexto() : QString();
}

QString ComandoSalvarNota(bool pReferencia) {
    QStringList args;
    for (int i = 0; i < 92; ++i) {
        const TArgumento& a = kArgumentos[i];
        const bool variavel = i == 3 || i == 6; // positions 4 and 7
        if (!a.nome || (variavel && !pReferencia)) {
            args << QStringLiteral("NULL::%1").arg(QLatin1String(a.nulo));
        } else {
            QString arg = QLatin1Char(':') + QLatin1String(a.nome);
            if (a.cast) arg += QStringLiteral("::") + QLatin1String(a.cast);
            args << arg;
        }
    }
    return QStringLiteral(
               "select st_retorno, nr_nfse, nr_competencia, dt_emissaonfse, dt_cancelamentonfse, ds_log "
               "from web.fnc_nfse_save(") +
           args.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString Assinatura(qint32 pIdCadMob, const QString& pRazaoTomador, qint32 pStNfse,
                   const QString& pConstante) {
    const QString primeira =
        TTessera::MD5(QString::number(pIdCadMob) + pRazaoTomador + QString::number(pStNfse) + pConstante)
            .toLower();
    return TTessera::MD5(primeira).toLower();
}

bool NotaReferenciada(qint32 pStSincronizacao) {
    return pStSincronizacao == 4 || pStSincronizacao == 5;
}

std::vector<int> LinhasPendentes(TClientDataSet& pNotas, qint32 pMunicipio, const QStringList& pRetornos,
                                 std::vector<std::pair<int, QString>>* pAceitas) {
    auto chave = [](TClientDataSet& cds) {
        auto col = [&cds](const char* nome) {
            return cds.FieldByName(QLatin1String(nome)).AsString().trimmed();
        };
        return col("pnr_rps") + QLatin1Char('|') + col("pnr_serierps") + QLatin1Char('|') + col("ptp_rps");
    };
    auto prestadores = [](TClientDataSet& cds) {
        QSet<QString> cnpjs;
        for (int i = 1; i <= cds.RecordCount(); ++i) {
            cds.SetRecNo(i);
            cnpjs.insert(cds.FieldByName(QStringLiteral("pnr_cnpjprestador")).AsString().trimmed());
        }
        return cnpjs;
    };
    const QSet<QString> doLote = prestadores(pNotas);
    QHash<QString, QString> aceitas; // key of the note -> the answer that accepted it
    for (const QString& caminho : pRetornos) {
        const QString nome = QDir::toNativeSeparators(caminho);
        TClientDataSet retorno;
        CriaCDSNotas(retorno);
        qint32 municipio = 0;
        try {
            TNFSeValidate carga(caminho);
            carga.Validate(retorno, true);
            municipio = carga.GetMunicipio();
        } catch (const EFalha& f) {
            throw EFalha::erro(
                QStringLiteral("Não foi possível ler o arquivo de retorno \"%1\":\r%2").arg(nome, f.texto()));
        }
        if (retorno.RecordCount() == 0) continue;
        if (municipio != pMunicipio)
            throw EFalha::erro(
                QStringLiteral("O arquivo de retorno \"%1\" é de outro município (%2); o lote é do "
                               "município %3. Informe um retorno de um envio deste lote.")
                    .arg(nome)
                    .arg(municipio)
                    .arg(pMunicipio));
        const QSet<QString> doRetorno = prestadores(retorno);
        if (!doLote.contains(doRetorno))
            throw EFalha::erro(
                QStringLiteral("O arquivo de retorno \"%1\" é de outra empresa (CNPJ %2); o lote é da "
                               "empresa de CNPJ %3. Informe um retorno de um envio deste lote.")
                    .arg(nome, QStringList(doRetorno.values()).join(QStringLiteral(", ")),
                         QStringList(doLote.values()).join(QStringLiteral(", "))));
        for (int i = 1; i <= retorno.RecordCount(); ++i) {
            retorno.SetRecNo(i);
            const QString resposta = retorno.FieldByName(QStringLiteral("pst_retorno")).AsString();
            if (resposta.startsWith(QStringLiteral("OK!"))) aceitas.insert(chave(retorno), resposta);
        }
    }
    std::vector<int> linhas;
    for (int i = 1; i <= pNotas.RecordCount(); ++i) {
        pNotas.SetRecNo(i);
        const auto aceita = aceitas.constFind(chave(pNotas));
        if (aceita == aceitas.cend())
            linhas.push_back(i - 1);
        else if (pAceitas)
            pAceitas->emplace_back(i - 1, *aceita);
    }
    return linhas;
}

} // namespace Transmissao

// What a send holds while it runs: the statements, the pipeline and the calls in flight.
struct TEnvioNotas::TEstado {
    BancoDados::TComandoNomeado comandos[2];
    QByteArray nomes[2];
    std::optional<BancoDados::TPipeline> pipeline;
    std::deque<TEntrada> fila;
    QElapsedTimer semResposta; // since the last answer, while calls are in flight
};

TEnvioNotas::TEnvioNotas(BancoDados::TConexao& pConexao, TClientDataSet& pNotas, const TDadosLogin& pLogin,
                         qint32 pMunicipio, const QString& pUF, const QString& pConstante, int pJanela)
    : fConexao(pConexao), fNotas(pNotas), fLogin(pLogin), fMunicipio(pMunicipio), fUF(pUF),
      fConstante(pConstante), fJanela(qMax(1, pJanela)),
      fLimiteChamadaMs(1000 * qMax(1, Configuracao::inteiro(Configuracao::Chave::DbCallTimeout))),
      fLimiteInterrupcaoMs(1000 * qMax(1, Configuracao::inteiro(Configuracao::Chave::DbConnectTimeout))) {}

TEnvioNotas::~TEnvioNotas() = default;

QString TEnvioNotas::NomeSituacao(TSituacao pSituacao) {
    switch (pSituacao) {
    case TSituacao::Aceita:
        return QStringLiteral("aceita");
    case TSituacao::Recusada:
        return QStringLiteral("recusada");
    case TSituacao::NaoEnviada:
        return QStringLiteral("nao_enviada");
    case TSituacao::Desconhecida:
        break;
    }
    return QStringLiteral("desconhecida");
}

void TEnvioNotas::DefinirLinhas(std::vector<int> pLinhas) {
    fLinhas = std::move(pLinhas);
    fLinhasDefinidas = true;
}

void TEnvioNotas::DefinirLimites(int pChamadaMs, int pInterrupcaoMs) {
    fLimiteChamadaMs = qMax(1, pChamadaMs);
    fLimiteInterrupcaoMs = qMax(1, pInterrupcaoMs);
}

// The parameters of the current row (or, with pSomenteTipos, typed nulls that only fix the statement's
// types).
std::vector<TParametro> TEnvioNotas::Parametros(bool pReferencia, bool pSomenteTipos) const {
    std::vector<TParametro> p;
    p.reserve(80);
    const TClientDataSet& n = fNotas;
    auto col = [&n](const char* nome) -> TField& { return n.FieldByName(QLatin1String(nome)); };
    auto inteiro = [&](const char* nome, qint32 valor) {
        p.emplace_back(QLatin1String(nome));
        if (pSomenteTipos)
            p.back().definirNulo(Tipo::Inteiro);
        else
            p.back().definirInteiro(valor);
    };
    auto real = [&](const char* nome, double valor) {
        p.emplace_back(QLatin1String(nome));
        if (pSomenteTipos)
            p.back().definirNulo(Tipo::Double);
        else
            p.back().definirDouble(valor);
    };
    auto texto = [&](const char* nome, const QString& valor) {
        p.emplace_back(QLatin1String(nome));
        if (pSomenteTipos)
            p.back().definirNulo(Tipo::Texto);
        else
            p.back().definirTexto(valor);
    };
    auto data = [&](const char* nome, const QDate& valor) {
        p.emplace_back(QLatin1String(nome));
        if (pSomenteTipos)
            p.back().definirNulo(Tipo::Data);
        else
            p.back().definirData(valor);
    };
    auto colInt = [&](const char* nome) { inteiro(nome, pSomenteTipos ? 0 : col(nome).AsInteger()); };
    auto colReal = [&](const char* nome) { real(nome, pSomenteTipos ? 0 : col(nome).AsFloat()); };
    auto colTexto = [&](const char* nome) { texto(nome, pSomenteTipos ? QString() : col(nome).AsString()); };
    auto dataDe = [&](const char* coluna) {
        if (pSomenteTipos) return QDate();
        const TField& f = col(coluna);
        return f.IsNull() ? kDiaZero : f.AsDate();
    };

    const qint32 stNfse = pSomenteTipos ? 0 : col("pst_nfse").AsInteger();
    texto("pds_assinatura",
          pSomenteTipos ? QString()
                        : Transmissao::Assinatura(fLogin.idCadMob, col("pnm_razaosocialtomador").AsString(),
                                                  stNfse, fConstante));
    if (pReferencia) colInt("pnr_nfse");
    colInt("pst_nfse");
    if (pReferencia) {
        // Unambiguous form, so the server's cast cannot read day and month swapped.
        QString emissao;
        if (!pSomenteTipos) {
            const TField& f = col("pdt_emissao");
            emissao = (f.IsNull() ? QDateTime(kDiaZero, QTime(0, 0)) : f.AsDateTime())
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        texto("pdt_emissao", emissao);
    }
    inteiro("pnr_competencia",
            pSomenteTipos ? 0 : inteiroDeTexto(col("pnr_competencia").AsString(), "pnr_competencia"));
    {
        const qint32 s = pSomenteTipos ? 0 : col("pnr_nfsesubstituta").AsInteger();
        inteiro("pnr_nfsesubstituta", s > 0 ? s : -1);
    }
    colInt("ptp_naturezaoperacao");
    inteiro("ptp_regimeespecial", 1);
    inteiro("pst_simplesnacional", 2);
    inteiro("pst_incentivadorcultural", 2);
    colInt("pnr_rps");
    colInt("pnr_serierps");
    colInt("ptp_rps");
    data("pdt_emissaorps", dataDe("pdt_emissaorps"));
    colInt("pst_rps");
    colInt("pnr_rpssubstituido");
    texto("pnr_serierpssubstituido", pSomenteTipos ? QString() : col("pnr_serierpssubstituido").AsString());
    for (const char* c :
         {"pvl_servicos", "pvl_deducoes", "pvl_pis", "pvl_cofins", "pvl_inss", "pvl_ir", "pvl_csll"})
        colReal(c);
    texto("pid_itemlistaservico", QStringLiteral("0"));
    colTexto("pnr_cnae");
    colInt("pid_atividades");
    colReal("pvl_basecalculo");
    colReal("pvl_aliquotaservicos");
    colReal("pvl_iss");
    real("pvl_liquidonfse", pSomenteTipos ? 0 : col("pvl_servicos").AsFloat());
    real("pvl_outrasdeducoes", pSomenteTipos || col("pvl_outrasdeducoes").AsString().trimmed().isEmpty()
                                   ? 0
                                   : col("pvl_outrasdeducoes").AsFloat());
    real("pvl_credito", 0);
    colInt("pst_issretido");
    real("pvl_descontoincondicionado", 0);
    real("pvl_descontocondicionado", 0);
    colTexto("pds_discriminacao");
    colInt("pid_municipioprestacao");
    inteiro("pid_cadastrosmobiliarios", fLogin.idCadMob);
    for (const char* c : {"pnm_razaosocialprestador", "pnm_fantasiaprestador", "pnr_cnpjprestador",
                          "pds_enderecoprestador", "pnr_enderecoprestador"})
        colTexto(c);
    texto("pds_complementoenderecoprestador",
          pSomenteTipos ? QString() : col("pds_complementoenderecoprestad").AsString());
    colTexto("pnm_bairroprestador");
    colInt("pnm_cidadeprestador");
    colTexto("pds_ufprestador");
    colInt("pnr_cepprestador");
    colTexto("pds_emailprestador");
    colTexto("pnr_telefoneprestador");
    {
        QString doc;
        if (!pSomenteTipos) {
            doc = col("pnr_cpfcnpjtomador").AsString();
            if (col("ptp_pessoa").AsInteger() == 1) doc = doc.mid(3, 11);
        }
        texto("pnr_cpfcnpjtomador", doc);
    }
    colInt("ptp_pessoa");
    for (const char* c : {"pnm_razaosocialtomador", "pds_enderecotomador", "pnr_enderecotomador",
                          "pds_complementoenderecotomador", "pnm_bairrotomador"})
        colTexto(c);
    colInt("pid_municipiotomador");
    colTexto("pds_uftomador");
    colInt("pnr_ceptomador");
    colTexto("pds_emailtomador");
    colTexto("pnr_telefonetomador");
    inteiro("pid_municipiogerador", fMunicipio);
    texto("pds_ufmunicipiogerador", fUF);
    inteiro("pid_usuariosrps", fLogin.idUsuario);
    inteiro("pid_usuariosnfse", fLogin.idUsuario);
    inteiro("pid_usuariocancelamento", fLogin.idUsuario);
    data("pdt_importacao", fLogin.dtHoje.date());
    data("pdt_exportacao", fLogin.dtHoje.date());
    colInt("pst_sincronizacao");
    texto("ptp_origem", QStringLiteral("D"));
    inteiro("pnr_qtdservicos", pSomenteTipos ? 0 : col("pnr_qtde_servicos_prestados").AsInteger());
    real("pvl_unitarioservico", pSomenteTipos ? 0 : col("pvl_unitario_servico_prestado").AsFloat());
    return p;
}

void TEnvioNotas::gravar(const QList<QByteArray>& pecas) {
    if (fArquivoFalhou || !fRetorno) return;
    try {
        fRetorno->Gravar(pecas);
    } catch (const EArquivoRetorno& e) {
        fArquivoFalhou = true;
        fErroArquivo = QString::fromStdString(e.what());
    }
}

void TEnvioNotas::concluir(TDesfecho&& d) {
    d.aceita = d.situacao == TSituacao::Aceita;
    fAceitas += d.aceita;
    const int linha = d.linha;
    fDesfechos.push_back(std::move(d));
    if (AoConcluirNota) AoConcluirNota(linha);
}

void TEnvioNotas::aplicarErro(const TEntrada& e, TSituacao pSituacao, const QString& pTexto,
                              const BancoDados::EBancoDados* pFalha) {
    fNotas.SetRecNo(e.linha + 1);
    if (fNotas.State() != TDataSetState::dsBrowse) fNotas.Cancel();
    fNotas.Edit();
    fNotas.FieldByName(QStringLiteral("pst_retorno")).SetAsString(pTexto);
    fNotas.Post();
    TDesfecho d;
    d.linha = e.linha;
    d.situacao = pSituacao;
    d.dsLog = pTexto;
    if (pFalha) {
        d.mensagemServidor = pFalha->mensagemServidor();
        d.sqlState = pFalha->sqlState();
    }
    gravar({TArquivoRetorno::LinhaErro(fNotas.FieldByName(QStringLiteral("plinha")).AsBytes(), pTexto)});
    concluir(std::move(d));
}

void TEnvioNotas::aplicar(const TEntrada& e, const BancoDados::TPipeline::TDesfecho* d) {
    if (!d || d->falha) {
        if (d && d->semResposta)
            aplicarErro(e, TSituacao::Desconhecida, TArquivoRetorno::MensagemSituacaoDesconhecida);
        else if (d && !d->naoEnviada && d->falha)
            aplicarErro(e, TSituacao::Recusada, TArquivoRetorno::MensagemErroEnvio, &*d->falha);
        else
            aplicarErro(e, TSituacao::NaoEnviada, TArquivoRetorno::MensagemErroEnvio);
        return;
    }
    TDesfecho desfecho;
    desfecho.linha = e.linha;
    QList<QByteArray> pecas;
    try {
        bool aceita = false;
        qint32 nrNfse = 0;
        QString competencia, dsLog;
        QDateTime emissao, cancelamento;
        const BancoDados::TResultado& r = d->resultado;
        if (!r.vazio() && r.linhas() > 0) {
            auto campo = [&r](const char* nome) {
                const QString n = QLatin1String(nome);
                const int c = r.indiceColuna(n);
                if (c < 0)
                    throw std::runtime_error(
                        QStringLiteral("Coluna \"%1\" ausente na resposta").arg(n).toStdString());
                return TCampo(&r, 0, c, n);
            };
            aceita = campo("st_retorno").comoBooleano();
            nrNfse = campo("nr_nfse").comoInteiro();
            competencia = campo("nr_competencia").comoTexto();
            emissao = campo("dt_emissaonfse").comoDataHora();
            cancelamento = campo("dt_cancelamentonfse").comoDataHora();
            dsLog = campo("ds_log").comoTexto();
        }
        fNotas.SetRecNo(e.linha + 1);
        fNotas.Edit();
        fNotas.FieldByName(QStringLiteral("pst_retorno")).SetAsString(dsLog);
        if (aceita) {
            fNotas.FieldByName(QStringLiteral("pnr_nfse")).SetAsInteger(nrNfse);
            fNotas.FieldByName(QStringLiteral("pnr_competencia")).SetAsString(competencia);
            fNotas.FieldByName(QStringLiteral("pdt_emissao")).SetAsDateTime(emissao);
            if (e.referencia) {
                fNotas.FieldByName(QStringLiteral("pdt_cancelamento")).SetAsDate(cancelamento.date());
                fNotas.FieldByName(QStringLiteral("pst_nfse")).SetAsInteger(2);
            }
        }
        fNotas.Post();
        const TField& canc = fNotas.FieldByName(QStringLiteral("pdt_cancelamento"));
        pecas = TArquivoRetorno::PecasNota(fNotas.FieldByName(QStringLiteral("pnr_nfse")).AsInteger(),
                                           fNotas.FieldByName(QStringLiteral("pst_nfse")).AsInteger(), aceita,
                                           fLogin.dtHoje,
                                           fNotas.FieldByName(QStringLiteral("pnr_competencia")).AsBytes(),
                                           fNotas.FieldByName(QStringLiteral("plinha")).AsBytes(),
                                           canc.IsNull() ? QDate() : canc.AsDate(), dsLog);
        desfecho.situacao = aceita ? TSituacao::Aceita : TSituacao::Recusada;
        desfecho.nrNfse = fNotas.FieldByName(QStringLiteral("pnr_nfse")).AsInteger();
        desfecho.dsLog = dsLog;
    } catch (const std::exception&) {
        // An answer that cannot be read says nothing of what the server did.
        aplicarErro(e, TSituacao::Desconhecida, TArquivoRetorno::MensagemSituacaoDesconhecida);
        return;
    }
    gravar(pecas);
    concluir(std::move(desfecho));
}

void TEnvioNotas::aplicarLocais() {
    auto& fila = fEstado->fila;
    while (!fila.empty() && fila.front().local) {
        aplicarErro(fila.front(), TSituacao::NaoEnviada, TArquivoRetorno::MensagemErroEnvio);
        fila.pop_front();
    }
}

void TEnvioNotas::aplicarProntos(std::vector<BancoDados::TPipeline::TDesfecho>&& pProntos) {
    auto& fila = fEstado->fila;
    if (!pProntos.empty()) fEstado->semResposta.restart();
    for (const auto& d : pProntos) {
        aplicarLocais();
        if (fila.empty()) break;
        aplicar(fila.front(), &d);
        fila.pop_front();
    }
    aplicarLocais();
}

void TEnvioNotas::Iniciar(TArquivoRetorno& pRetorno) {
    fRetorno = &pRetorno;
    fDesfechos.clear();
    fAceitas = 0;
    fProxima = 0;
    fInterrompido = false;
    fArquivoFalhou = false;
    fErroArquivo.clear();
    if (!fLinhasDefinidas) {
        fLinhas.resize(static_cast<size_t>(fNotas.RecordCount()));
        for (size_t i = 0; i < fLinhas.size(); ++i)
            fLinhas[i] = static_cast<int>(i);
    }
    fEstado = std::make_unique<TEstado>();
    fAtivo = true;
    if (fLinhas.empty()) return;

    TEstado& st = *fEstado;
    st.comandos[0] = BancoDados::converterNomes(Transmissao::ComandoSalvarNota(false));
    st.comandos[1] = BancoDados::converterNomes(Transmissao::ComandoSalvarNota(true));
    ++gEnvios;
    st.nomes[0] = "tessera_nfse_nova_" + QByteArray::number(gEnvios);
    st.nomes[1] = "tessera_nfse_referencia_" + QByteArray::number(gEnvios);
    try {
        st.pipeline.emplace(fConexao);
        st.pipeline->preparar(st.nomes[0],
                              BancoDados::prepararComando(st.comandos[0], Parametros(false, true)),
                              fLimiteChamadaMs);
        st.pipeline->preparar(st.nomes[1],
                              BancoDados::prepararComando(st.comandos[1], Parametros(true, true)),
                              fLimiteChamadaMs);
    } catch (const std::exception&) {
        // No call can run: every note gets the error text, in order, as one never sent.
        st.pipeline.reset();
        for (; fProxima < Total() && !fArquivoFalhou; ++fProxima)
            aplicarErro(TEntrada{fLinhas[static_cast<size_t>(fProxima)], false, true, -1},
                        TSituacao::NaoEnviada, TArquivoRetorno::MensagemErroEnvio);
    }
}

int TEnvioNotas::Socket() const {
    return fEstado && fEstado->pipeline ? fEstado->pipeline->socket() : -1;
}

bool TEnvioNotas::AEscrever() const {
    return fEstado && fEstado->pipeline && fEstado->pipeline->aEscrever();
}

void TEnvioNotas::Interromper() {
    fInterrompido = true;
}

void TEnvioNotas::terminar() {
    // What was never queued: the interruption text when the user stopped the send; a return file that
    // failed leaves those rows as they were.
    if (fInterrompido && !fArquivoFalhou)
        for (; fProxima < Total() && !fArquivoFalhou; ++fProxima)
            aplicarErro(TEntrada{fLinhas[static_cast<size_t>(fProxima)], false, true, -1},
                        TSituacao::NaoEnviada, TArquivoRetorno::MensagemEnvioInterrompido);
    fEstado->pipeline.reset();
    fRetorno = nullptr;
    fAtivo = false;
}

bool TEnvioNotas::Avancar(int pEsperaMs) {
    if (!fAtivo) return false;
    TEstado& st = *fEstado;
    if (!st.pipeline) {
        terminar();
        return false;
    }
    BancoDados::TPipeline& pipeline = *st.pipeline;
    auto& fila = st.fila;
    const bool parar = fInterrompido || fArquivoFalhou;
    while (!parar && fProxima < Total() && pipeline.emVoo() < fJanela) {
        const int linha = fLinhas[static_cast<size_t>(fProxima)];
        fNotas.SetRecNo(linha + 1);
        TEntrada e{linha,
                   Transmissao::NotaReferenciada(
                       fNotas.FieldByName(QStringLiteral("pst_sincronizacao")).AsInteger()),
                   false, -1};
        try {
            const int k = e.referencia ? 1 : 0;
            const TComandoPronto pronto =
                BancoDados::prepararComando(st.comandos[k], Parametros(e.referencia, false));
            e.id = pipeline.enviar(st.nomes[k], pronto);
        } catch (const std::exception&) {
            e.local = true;
        }
        if (fila.empty() || pipeline.emVoo() == 1) st.semResposta.restart();
        fila.push_back(e);
        ++fProxima;
    }
    aplicarLocais();
    if (fila.empty()) {
        if (fProxima >= Total() || fInterrompido || fArquivoFalhou) {
            terminar();
            return false;
        }
        return true;
    }
    aplicarProntos(pipeline.progredir(pEsperaMs));
    // Calls in flight without an answer for too long are given up: the link or the server stopped.
    const int limite = fInterrompido ? qMin(fLimiteInterrupcaoMs, fLimiteChamadaMs) : fLimiteChamadaMs;
    if (!fila.empty() && st.semResposta.isValid() && st.semResposta.elapsed() > limite)
        aplicarProntos(pipeline.abandonar(QStringLiteral("Sem resposta do servidor no tempo limite")));
    if (AoEsperar) AoEsperar();
    return true;
}

void TEnvioNotas::Enviar(TArquivoRetorno& pRetorno) {
    Iniciar(pRetorno);
    while (Avancar(20)) {
    }
    if (fArquivoFalhou) throw EArquivoRetorno(fErroArquivo.toStdString());
}
