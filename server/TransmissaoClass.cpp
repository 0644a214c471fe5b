#include "server/TransmissaoClass.h"

#include "batch/CamposNota.h"
#include "batch/NFSeValidateClass.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "server/TesseraClass.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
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

// Where the value of an argument of the save function comes from, when it is not a field of the note.
enum class TOrigem : quint8 {
    Nulo,        // a typed null written into the statement; texto: its SQL type
    Constante,   // texto: the value
    Assinatura,  // the note's signature
    OutraColuna, // a column of the note, sent once more under another name
    Cadastro,    // the registration id of the login
    Usuario,     // the user id of the login
    DataLogin,   // the server's date at login
    Municipio,   // the municipality code of the batch
    UF,          // the municipality's state abbreviation
};

// An argument of the save function that is not a field of the note (those are in the field table).
struct TArgumentoFixo {
    int posicao;      // from 1
    const char* nome; // parameter name (nullptr for a null)
    TLigacao ligacao;
    TOrigem origem;
    const char* texto = nullptr;
    TCampoNota coluna = TCampoNota::pId;
};

using enum TLigacao;
using enum TOrigem;
constexpr TArgumentoFixo kArgumentosFixos[] = {
    {1, nullptr, Texto, Nulo, "boolean"},
    {2, nullptr, Texto, Nulo, "integer"},
    {3, "pds_assinatura", Texto, Assinatura},
    {6, nullptr, Texto, Nulo, "varchar"},
    {11, "ptp_regimeespecial", Inteiro, Constante, "1"},
    {12, "pst_simplesnacional", Inteiro, Constante, "2"},
    {13, "pst_incentivadorcultural", Inteiro, Constante, "2"},
    {21, nullptr, Texto, Nulo, "varchar"},
    {22, nullptr, Texto, Nulo, "boolean"},
    {30, "pid_itemlistaservico", Texto, Constante, "0"},
    {36, "pvl_liquidonfse", Real, OutraColuna, nullptr, TCampoNota::pvl_servicos}, // the gross value again
    {38, "pvl_credito", Real, Constante, "0"},
    {40, "pvl_descontoincondicionado", Real, Constante, "0"},
    {41, "pvl_descontocondicionado", Real, Constante, "0"},
    {44, nullptr, Texto, Nulo, "boolean"},
    {45, "pid_cadastrosmobiliarios", Inteiro, Cadastro}, // not the batch's: the company of the login
    {58, nullptr, Texto, Nulo, "boolean"},
    {59, nullptr, Texto, Nulo, "integer"},
    {72, nullptr, Texto, Nulo, "boolean"},
    {73, nullptr, Texto, Nulo, "varchar"},
    {74, nullptr, Texto, Nulo, "integer"},
    {75, nullptr, Texto, Nulo, "varchar"},
    {76, nullptr, Texto, Nulo, "boolean"},
    {77, "pid_municipiogerador", Inteiro, Municipio},
    {78, "pds_ufmunicipiogerador", Texto, UF},
    {79, nullptr, Texto, Nulo, "boolean"},
    {80, nullptr, Texto, Nulo, "varchar"},
    {81, nullptr, Texto, Nulo, "varchar"},
    {82, nullptr, Texto, Nulo, "boolean"},
    {83, "pid_usuariosrps", Inteiro, Usuario},
    {84, "pid_usuariosnfse", Inteiro, Usuario},
    {85, "pid_usuariocancelamento", Inteiro, Usuario},
    {86, nullptr, Texto, Nulo, "date"},
    {87, "pdt_importacao", Data, DataLogin},
    {88, "pdt_exportacao", Data, DataLogin},
    {90, "ptp_origem", Texto, Constante, "D"},
};

constexpr int kQuantidadeArgumentos = 92;

// The SQL type of a binding.
constexpr const char* tipoSql(TLigacao l) {
    switch (l) {
    case Inteiro:
        return "integer";
    case Real:
        return "double precision";
    case Data:
        return "date";
    case Texto:
        break;
    }
    return "text";
}

Tipo tipoParametro(TLigacao l) {
    switch (l) {
    case Inteiro:
        return Tipo::Inteiro;
    case Real:
        return Tipo::Double;
    case Data:
        return Tipo::Data;
    case Texto:
        break;
    }
    return Tipo::Texto;
}

// One argument of the save function: a field of the note or a fixed argument.
struct TArgumento {
    const TDescricaoCampo* campo = nullptr;
    const TArgumentoFixo* fixo = nullptr;

    TCampoNota id() const { return static_cast<TCampoNota>(campo - kCamposNota.data()); }
    // The parameter's name: the field's own, unless the table gives another.
    QLatin1String nome() const {
        return QLatin1String(campo ? (campo->envio.parametro ? campo->envio.parametro : campo->nome)
                                   : fixo->nome);
    }
    TLigacao ligacao() const { return campo ? campo->envio.ligacao : fixo->ligacao; }
    // Written into the statement as a typed null rather than bound.
    bool nulo(bool pReferencia) const {
        return campo ? campo->envio.regra == TRegraEnvio::SoReferencia && !pReferencia
                     : fixo->origem == TOrigem::Nulo;
    }
    // The SQL type of that null.
    const char* tipoNulo() const {
        return fixo                   ? fixo->texto
               : campo->envio.tipoSql ? campo->envio.tipoSql
                                      : tipoSql(campo->envio.ligacao);
    }
    // The server's type the parameter is cast to in the statement (nullptr: none).
    const char* cast() const { return campo ? campo->envio.tipoSql : nullptr; }
};

// The arguments in order, from the field table and the fixed arguments; the build fails when a position is
// left out, given twice, or out of range.
consteval std::array<TArgumento, kQuantidadeArgumentos> montarArgumentos() {
    std::array<TArgumento, kQuantidadeArgumentos> argumentos{};
    std::array<bool, kQuantidadeArgumentos> ocupada{};
    auto ocupar = [&](int posicao, TArgumento a) {
        if (posicao < 1 || posicao > kQuantidadeArgumentos || ocupada[posicao - 1])
            throw "posição de argumento fora da faixa ou repetida";
        ocupada[posicao - 1] = true;
        argumentos[posicao - 1] = a;
    };
    for (const TDescricaoCampo& c : kCamposNota)
        if (c.envio.posicao > 0) ocupar(c.envio.posicao, {&c, nullptr});
    for (const TArgumentoFixo& f : kArgumentosFixos)
        ocupar(f.posicao, {nullptr, &f});
    for (bool o : ocupada)
        if (!o) throw "posição de argumento sem valor";
    return argumentos;
}
constexpr std::array<TArgumento, kQuantidadeArgumentos> kArgumentos = montarArgumentos();

// The arguments bound as parameters, in order (the others are typed nulls written into the statement).
template <typename F> void paraCadaParametro(bool pReferencia, F&& f) {
    for (const TArgumento& a : kArgumentos)
        if (!a.nulo(pReferencia)) f(a);
}

// The save statement's parameters as typed nulls: what fixes the statement's types when it is prepared.
std::vector<TParametro> tiposParametros(bool pReferencia) {
    std::vector<TParametro> p;
    p.reserve(kQuantidadeArgumentos);
    paraCadaParametro(pReferencia, [&p](const TArgumento& a) {
        p.emplace_back(a.nome()).definirNulo(tipoParametro(a.ligacao()));
    });
    return p;
}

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

namespace {

const QString kSqlValidaEmpresa = QStringLiteral(
    "select st_validacao, ds_obs from web.fnc_tessera_validaempresa(:id_cadastrosmobiliarios, false, false)");
const QString kSqlUFMunicipio =
    QStringLiteral("SELECT nm_municipio, ds_sigla FROM web.vw_municipios WHERE id_municipios=:id_mun");

// One statement of a single integer parameter, ready to go.
TComandoPronto comandoComInteiro(const QString& pSql, const QString& pNome, qint32 pValor) {
    std::vector<TParametro> p{TParametro(pNome)};
    p.front().definirInteiro(pValor);
    return BancoDados::prepararComando(BancoDados::converterNomes(pSql), p);
}

} // namespace

TComandoPronto ComandoValidaEmpresa(qint32 pIdCadMob) {
    return comandoComInteiro(kSqlValidaEmpresa, QStringLiteral("id_cadastrosmobiliarios"), pIdCadMob);
}

TValidacaoEmpresa LerValidacaoEmpresa(const BancoDados::TPipeline::TDesfecho& pResposta) {
    const BancoDados::TResultado& r = pResposta.verificado();
    TValidacaoEmpresa v;
    if (r.linhas() > 0) {
        v.permitida = BancoDados::campo(r, 0, QStringLiteral("st_validacao")).comoBooleano();
        v.dsObs = BancoDados::campo(r, 0, QStringLiteral("ds_obs")).comoTexto();
    }
    return v;
}

TComandoPronto ComandoUFMunicipio(qint32 pMunicipio) {
    return comandoComInteiro(kSqlUFMunicipio, QStringLiteral("id_mun"), pMunicipio);
}

QString LerUFMunicipio(const BancoDados::TPipeline::TDesfecho& pResposta) {
    const BancoDados::TResultado& r = pResposta.verificado();
    return r.linhas() > 0 ? BancoDados::campo(r, 0, QStringLiteral("ds_sigla")).comoTexto() : QString();
}

QString ComandoSalvarNota(bool pReferencia) {
    QStringList args;
    for (const TArgumento& a : kArgumentos) {
        if (a.nulo(pReferencia)) {
            args << QStringLiteral("NULL::%1").arg(QLatin1String(a.tipoNulo()));
        } else {
            QString arg = QLatin1Char(':') + a.nome();
            if (a.cast()) arg += QStringLiteral("::") + QLatin1String(a.cast());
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

TPendentes LinhasPendentes(TClientDataSet& pNotas, qint32 pMunicipio, const QStringList& pRetornos) {
    TPendentes r;
    auto chave = [](TClientDataSet& cds) {
        auto col = [&cds](const char* nome) {
            return cds.FieldByName(QLatin1String(nome)).AsString().trimmed();
        };
        return col("pnr_rps") + QLatin1Char('|') + col("pnr_serierps") + QLatin1Char('|') + col("ptp_rps");
    };
    // The note as the batch gave it: its line from position 42 (the first 41 and the cancellation date are
    // rewritten by the answer), without trailing blanks. A referencing note names at 1-15 the NFS-e it cancels,
    // and the answer keeps that number (accepted: the server's number of that NFS-e; refused: the batch's):
    // so its number is part of what it is, and a cancellation of another NFS-e is another note.
    auto corpo = [](TClientDataSet& cds) {
        const QByteArray lote = TArquivoRetorno::ParteLote(cds.FieldByName(QStringLiteral("plinha")).AsBytes());
        QByteArray c = lote.mid(41, 3320 - 41) + lote.mid(3330);
        while (!c.isEmpty() && static_cast<unsigned char>(c.back()) <= 0x20)
            c.chop(1);
        if (NotaReferenciada(Coluna(cds, TCampoNota::pst_sincronizacao).AsInteger()))
            c.prepend(QByteArray::number(Coluna(cds, TCampoNota::pnr_nfse).AsInteger()) + '|');
        return c;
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
    QHash<QString, int> vezesNoLote;
    for (int i = 1; i <= pNotas.RecordCount(); ++i) {
        pNotas.SetRecNo(i);
        ++vezesNoLote[chave(pNotas)];
    }
    // The notes of the return files by key, with the note's whole line and, when accepted, what accepted it.
    struct TAceita {
        QByteArray corpo;
        std::optional<TNotaAceita> nota;
    };
    QHash<QString, QList<TAceita>> aceitas;
    QSet<QString> repetidasNosRetornos;
    int estranhas = 0;
    for (const QString& caminho : pRetornos) {
        const QString nome = QDir::toNativeSeparators(caminho);
        TClientDataSet retorno;
        CriaCDSNotas(retorno);
        qint32 municipio = 0;
        try {
            TNFSeValidate carga(caminho);
            carga.SetAviso([&nome, &r](int, const QString& pTexto) {
                r.avisos << QStringLiteral("Arquivo de retorno \"%1\": %2").arg(nome, pTexto);
            });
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
        bool algumaDoLote = false;
        QSet<QString> vistas;
        for (int i = 1; i <= retorno.RecordCount(); ++i) {
            retorno.SetRecNo(i);
            const QString nota = chave(retorno);
            algumaDoLote = algumaDoLote || vezesNoLote.contains(nota);
            if (!vezesNoLote.contains(nota)) ++estranhas;
            if (vistas.contains(nota)) repetidasNosRetornos.insert(nota);
            vistas.insert(nota);
            const QString resposta = Coluna(retorno, TCampoNota::pst_retorno).AsString();
            // Accepted by the server, whatever its text says: the file's own mark.
            if (TEnvioNotas::SituacaoNoRetorno(Coluna(retorno, TCampoNota::plinha).AsBytes()) !=
                TEnvioNotas::TSituacao::Aceita) {
                aceitas[nota].append({corpo(retorno), std::nullopt});
                continue;
            }
            TNotaAceita a;
            a.resposta = resposta;
            a.nrNfse = Coluna(retorno, TCampoNota::pnr_nfse).AsInteger();
            a.stNfse = Coluna(retorno, TCampoNota::pst_nfse).AsInteger();
            const TField& emissao = Coluna(retorno, TCampoNota::pdt_emissao);
            if (!emissao.IsNull()) a.emissao = emissao.AsDateTime();
            a.competencia = Coluna(retorno, TCampoNota::pnr_competencia).AsString();
            const TField& cancelamento = Coluna(retorno, TCampoNota::pdt_cancelamento);
            if (!cancelamento.IsNull()) a.cancelamento = cancelamento.AsDate();
            aceitas[nota].append({corpo(retorno), a});
        }
        // A file of another batch of the same company would otherwise leave every note to be sent.
        if (!algumaDoLote)
            throw EFalha::erro(QStringLiteral("O arquivo de retorno \"%1\" não tem nenhuma nota deste lote. "
                                              "Informe um retorno de um envio deste lote.")
                                   .arg(nome));
    }
    QStringList repetidas;
    TConferenciaRetornos& conferencia = r.conferencia;
    conferencia.total = pNotas.RecordCount();
    conferencia.estranhas = estranhas;
    for (int i = 1; i <= pNotas.RecordCount(); ++i) {
        pNotas.SetRecNo(i);
        const QString k = chave(pNotas);
        auto candidatas = aceitas.find(k);
        std::optional<TNotaAceita> aceita;
        if (candidatas != aceitas.end() && !candidatas->isEmpty()) {
            // The lines of the files with this note's very line; of them, the last accepted one answers (a
            // later send of the same note), else the last one.
            const QByteArray c = corpo(pNotas);
            qsizetype escolhida = -1;
            for (qsizetype j = 0; j < candidatas->size(); ++j)
                if ((*candidatas)[j].corpo == c && (escolhida < 0 || (*candidatas)[j].nota ||
                                                    !(*candidatas)[escolhida].nota))
                    escolhida = j;
            if (escolhida < 0) {
                conferencia.alteradas << i;
            } else {
                ++conferencia.respondidas;
                aceita = (*candidatas)[escolhida].nota;
                // Where the key repeats, each line of a file answers for one note of the batch.
                if (vezesNoLote.value(k) > 1) candidatas->removeAt(escolhida);
            }
        }
        if (vezesNoLote.value(k) > 1 || repetidasNosRetornos.contains(k)) repetidas << QString::number(i);
        if (!aceita) {
            r.linhas.push_back(i - 1);
        } else {
            r.aceitas.push_back(*aceita);
            r.aceitas.back().linha = i - 1;
        }
    }
    if (!repetidas.isEmpty())
        r.avisos << (
            QStringLiteral("As linhas %1 do lote repetem o número, a série e o tipo do RPS de outra nota: cada uma "
                           "só conta como aceita quando um retorno aceitou a mesma linha inteira; as outras são "
                           "enviadas de novo (a prefeitura recusa a que já tiver sido emitida).")
                .arg(repetidas.join(QStringLiteral(", "))));
    return r;
}

void RestaurarAceitas(TClientDataSet& pNotas, const std::vector<TNotaAceita>& pAceitas) {
    for (const TNotaAceita& a : pAceitas) {
        pNotas.SetRecNo(a.linha + 1);
        pNotas.Edit();
        Coluna(pNotas, TCampoNota::pst_retorno).SetAsString(a.resposta);
        Coluna(pNotas, TCampoNota::pnr_nfse).SetAsInteger(a.nrNfse);
        Coluna(pNotas, TCampoNota::pst_nfse).SetAsInteger(a.stNfse);
        Coluna(pNotas, TCampoNota::pdt_emissao).SetAsDateTime(a.emissao);
        Coluna(pNotas, TCampoNota::pnr_competencia).SetAsString(a.competencia);
        Coluna(pNotas, TCampoNota::pdt_cancelamento).SetAsDate(a.cancelamento);
        pNotas.Post();
    }
}

} // namespace Transmissao

// What a send holds while it runs: the statements, the pipeline and the calls in flight.
struct TEnvioNotas::TEstado {
    BancoDados::TComandoNomeado comandos[2];
    QByteArray nomes[2];
    std::optional<BancoDados::TPipeline> pipeline;
    std::deque<TEntrada> fila;
    QElapsedTimer semResposta; // since the last answer, while calls are in flight
    QElapsedTimer relogio;     // since the send began: when each call went out and its answer came
};

TJanelaEnvio::TJanelaEnvio(int pTeto) : fTeto(qMax(1, pTeto)), fAtual(qMin(kInicial, fTeto)) {}

void TJanelaEnvio::IdaEVoltaAntesDasNotas(qint64 pMs) {
    if (fInicialFixo || fMenorIdaEVolta >= 0) return;
    const double alvo = std::ceil(kRitmoPresumido * static_cast<double>(pMs) * 1.25);
    fAtual = static_cast<int>(std::clamp(alvo, static_cast<double>(fAtual), static_cast<double>(fTeto)));
}

void TJanelaEnvio::Respondida(qint64 pEnviadaMs, qint64 pAgoraMs) {
    // Fewest answers and shortest span a burst's pace is read from: answers read together carry one time.
    constexpr int kMinimoRespostas = 8;
    constexpr qint64 kMinimoMs = 2;
    const qint64 idaEVolta = qMax<qint64>(1, pAgoraMs - pEnviadaMs);
    if (fMenorIdaEVolta < 0 || idaEVolta < fMenorIdaEVolta) fMenorIdaEVolta = idaEVolta;
    const auto crescer = [this](double pPorMs, double pMargem, double pFator) {
        const double alvo = std::ceil(pPorMs * static_cast<double>(fMenorIdaEVolta) * pMargem);
        if (alvo > fAtual)
            fAtual = static_cast<int>(std::min({alvo, pFator * fAtual, static_cast<double>(fTeto)}));
    };

    // The pace of a burst. A pause of half a round trip ends one: the server was waiting for calls.
    if (fInicioRajada < 0 || pAgoraMs - fUltimaResposta > qMax<qint64>(fMenorIdaEVolta / 2, kMinimoMs)) {
        fInicioRajada = pAgoraMs;
        fRespostasRajada = 0;
    } else if (pAgoraMs > fInicioRajada) {
        // The answers read at the burst's first moment were made before it: they do not count.
        ++fRespostasRajada;
    }
    fUltimaResposta = pAgoraMs;
    if (const qint64 rajada = pAgoraMs - fInicioRajada; fRespostasRajada >= kMinimoRespostas && rajada >= kMinimoMs)
        crescer(static_cast<double>(fRespostasRajada) / static_cast<double>(rajada), 1.25, 4.0);

    // A window too small for a burst to be measured: the answers of a whole round trip. When the link sets the
    // pace they are the window itself, which then grows by half at each round trip.
    if (fInicioMedida < 0) {
        fInicioMedida = pAgoraMs;
        fRespostas = 0;
        return;
    }
    ++fRespostas;
    const qint64 decorrido = pAgoraMs - fInicioMedida;
    if (decorrido < qMax<qint64>(fMenorIdaEVolta, 10)) return;
    crescer(static_cast<double>(fRespostas) / static_cast<double>(decorrido), 1.5, 2.0);
    fInicioMedida = pAgoraMs;
    fRespostas = 0;
}

TEnvioNotas::TEnvioNotas(BancoDados::TConexao& pConexao, TClientDataSet& pNotas, const TDadosLogin& pLogin,
                         qint32 pMunicipio, const QString& pUF, const QString& pConstante, int pJanela)
    : fConexao(pConexao), fNotas(pNotas), fLogin(pLogin), fMunicipio(pMunicipio), fUF(pUF),
      fConstante(pConstante), fJanela(pJanela),
      fLimiteChamadaMs(1000 * qMax(1, pConexao.parametros().limiteChamadaSegundos)),
      fLimiteInterrupcaoMs(1000 * qMax(1, pConexao.parametros().esperaConexaoSegundos)) {}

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

TEnvioNotas::TSituacao TEnvioNotas::SituacaoNoRetorno(const QByteArray& pLinha) {
    const QByteArray lote = TArquivoRetorno::ParteLote(pLinha);
    const QString mensagem = Codificacao::decodificar(pLinha.mid(lote.size())).trimmed();
    if (TArquivoRetorno::Aceita(lote, mensagem)) return TSituacao::Aceita;
    if (mensagem == TArquivoRetorno::MensagemSituacaoDesconhecida) return TSituacao::Desconhecida;
    if (mensagem == TArquivoRetorno::MensagemErroEnvio || mensagem == TArquivoRetorno::MensagemEnvioInterrompido)
        return TSituacao::NaoEnviada;
    // A line exists only for a note whose call ran: any other text, none included (an answer without rows),
    // is the server's no.
    return TSituacao::Recusada;
}

void TEnvioNotas::DefinirLinhas(std::vector<int> pLinhas) {
    fLinhas = std::move(pLinhas);
    fLinhasDefinidas = true;
}

void TEnvioNotas::DefinirLimites(int pChamadaMs, int pInterrupcaoMs) {
    fLimiteChamadaMs = qMax(1, pChamadaMs);
    fLimiteInterrupcaoMs = qMax(1, pInterrupcaoMs);
}

// The parameters of the current row: the fields of the note that the field table sends, and the values of
// the login and of the send.
std::vector<TParametro> TEnvioNotas::Parametros(bool pReferencia) const {
    std::vector<TParametro> p;
    p.reserve(kQuantidadeArgumentos);
    auto coluna = [this](TCampoNota c) -> const TField& { return Coluna(fNotas, c); };

    // A column of the note, read as the binding says.
    auto valorDeColuna = [&](TParametro& par, TCampoNota id, TLigacao ligacao, TRegraEnvio regra) {
        const TField& f = coluna(id);
        switch (ligacao) {
        case Inteiro: {
            const qint32 v = f.DataType() == TFieldType::ftString
                                 ? inteiroDeTexto(f.AsString(), Campo(id).nome)
                                 : f.AsInteger();
            par.definirInteiro(regra == TRegraEnvio::PositivoOuMenosUm && v <= 0 ? -1 : v);
            break;
        }
        case Real:
            par.definirDouble(f.AsFloat());
            break;
        case Data:
            par.definirData(f.AsDate());
            break;
        case Texto: {
            QString v = f.DataType() == TFieldType::ftDateTime
                            ? f.AsDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : f.AsString();
            if (regra == TRegraEnvio::CpfDaPessoaFisica && coluna(TCampoNota::ptp_pessoa).AsInteger() == 1)
                v = v.mid(3, 11);
            par.definirTexto(v);
            break;
        }
        }
    };

    // A value that is not a field of the note.
    auto valorFixo = [&](TParametro& par, const TArgumentoFixo& a) {
        switch (a.origem) {
        case Constante:
            if (a.ligacao == Inteiro)
                par.definirInteiro(QByteArray(a.texto).toInt());
            else if (a.ligacao == Real)
                par.definirDouble(QByteArray(a.texto).toDouble());
            else
                par.definirTexto(QLatin1String(a.texto));
            break;
        case Assinatura:
            par.definirTexto(Transmissao::Assinatura(fLogin.idCadMob,
                                                     coluna(TCampoNota::pnm_razaosocialtomador).AsString(),
                                                     coluna(TCampoNota::pst_nfse).AsInteger(), fConstante));
            break;
        case OutraColuna:
            valorDeColuna(par, a.coluna, a.ligacao, TRegraEnvio::Direta);
            break;
        case Cadastro:
            par.definirInteiro(fLogin.idCadMob);
            break;
        case Usuario:
            par.definirInteiro(fLogin.idUsuario);
            break;
        case DataLogin:
            par.definirData(fLogin.dtHoje.date());
            break;
        case Municipio:
            par.definirInteiro(fMunicipio);
            break;
        case UF:
            par.definirTexto(fUF);
            break;
        case Nulo:
            break;
        }
    };

    paraCadaParametro(pReferencia, [&](const TArgumento& a) {
        TParametro& par = p.emplace_back(a.nome());
        if (a.campo)
            valorDeColuna(par, a.id(), a.ligacao(), a.campo->envio.regra);
        else
            valorFixo(par, *a.fixo);
    });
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
                              const BancoDados::EBancoDados* pFalha, const std::vector<BancoDados::TAviso>& pAvisos) {
    fNotas.SetRecNo(e.linha + 1);
    if (fNotas.State() != TDataSetState::dsBrowse) fNotas.Cancel();
    fNotas.Edit();
    Coluna(fNotas, TCampoNota::pst_retorno).SetAsString(pTexto);
    fNotas.Post();
    TDesfecho d;
    d.linha = e.linha;
    d.situacao = pSituacao;
    d.dsLog = pTexto;
    d.avisos = pAvisos;
    if (pFalha) {
        d.mensagemServidor = pFalha->mensagemServidor();
        d.sqlState = pFalha->sqlState();
    }
    gravar({TArquivoRetorno::LinhaErro(Coluna(fNotas, TCampoNota::plinha).AsBytes(), pTexto)});
    concluir(std::move(d));
}

void TEnvioNotas::aplicar(const TEntrada& e, const BancoDados::TPipeline::TDesfecho* d) {
    if (!d || d->falha) {
        const std::vector<BancoDados::TAviso> avisos = d ? d->avisos : std::vector<BancoDados::TAviso>();
        if (d && d->semResposta)
            aplicarErro(e, TSituacao::Desconhecida, TArquivoRetorno::MensagemSituacaoDesconhecida, nullptr, avisos);
        else if (d && !d->naoEnviada && d->falha)
            aplicarErro(e, TSituacao::Recusada, TArquivoRetorno::MensagemErroEnvio, &*d->falha, avisos);
        else
            aplicarErro(e, TSituacao::NaoEnviada, TArquivoRetorno::MensagemErroEnvio, nullptr, avisos);
        return;
    }
    TDesfecho desfecho;
    desfecho.linha = e.linha;
    desfecho.avisos = d->avisos;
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
        Coluna(fNotas, TCampoNota::pst_retorno).SetAsString(dsLog);
        if (aceita) {
            Coluna(fNotas, TCampoNota::pnr_nfse).SetAsInteger(nrNfse);
            Coluna(fNotas, TCampoNota::pnr_competencia).SetAsString(competencia);
            Coluna(fNotas, TCampoNota::pdt_emissao).SetAsDateTime(emissao);
            if (e.referencia) {
                Coluna(fNotas, TCampoNota::pdt_cancelamento).SetAsDate(cancelamento.date());
                Coluna(fNotas, TCampoNota::pst_nfse).SetAsInteger(2);
            }
        }
        fNotas.Post();
        const TField& canc = Coluna(fNotas, TCampoNota::pdt_cancelamento);
        pecas = TArquivoRetorno::PecasNota(
            Coluna(fNotas, TCampoNota::pnr_nfse).AsInteger(),
            Coluna(fNotas, TCampoNota::pst_nfse).AsInteger(), aceita, fLogin.dtHoje,
            Coluna(fNotas, TCampoNota::pnr_competencia).AsBytes(),
            Coluna(fNotas, TCampoNota::plinha).AsBytes(), canc.IsNull() ? QDate() : canc.AsDate(), dsLog);
        desfecho.situacao = aceita ? TSituacao::Aceita : TSituacao::Recusada;
        desfecho.nrNfse = Coluna(fNotas, TCampoNota::pnr_nfse).AsInteger();
        desfecho.dsLog = dsLog;
    } catch (const std::exception&) {
        // An answer that cannot be read says nothing of what the server did.
        aplicarErro(e, TSituacao::Desconhecida, TArquivoRetorno::MensagemSituacaoDesconhecida, nullptr, d->avisos);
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
    const qint64 agora = fEstado->relogio.elapsed();
    for (const auto& d : pProntos) {
        aplicarLocais();
        if (fila.empty()) break;
        fJanela.Respondida(fila.front().enviadaMs, agora);
        fMaiorJanela = qMax(fMaiorJanela, fJanela.Atual());
        aplicar(fila.front(), &d);
        fila.pop_front();
    }
    aplicarLocais();
}

std::vector<BancoDados::TPipeline::TDesfecho>
TEnvioNotas::Preparar(const std::vector<BancoDados::TComandoPronto>& pAntes) {
    fEstado = std::make_unique<TEstado>();
    TEstado& st = *fEstado;
    st.comandos[0] = BancoDados::converterNomes(Transmissao::ComandoSalvarNota(false));
    st.comandos[1] = BancoDados::converterNomes(Transmissao::ComandoSalvarNota(true));
    ++gEnvios;
    st.nomes[0] = "tessera_nfse_nova_" + QByteArray::number(gEnvios);
    st.nomes[1] = "tessera_nfse_referencia_" + QByteArray::number(gEnvios);
    std::vector<BancoDados::TPipeline::TDesfecho> respostas;
    try {
        st.pipeline.emplace(fConexao);
    } catch (const BancoDados::EBancoDados& e) {
        // No call can run: the calls given fail with the reason, the notes get the error text in their turn.
        for (size_t i = 0; i < pAntes.size(); ++i) {
            BancoDados::TPipeline::TDesfecho d;
            d.id = static_cast<int>(i);
            d.falha = e;
            d.naoEnviada = true;
            respostas.push_back(std::move(d));
        }
        return respostas;
    }
    BancoDados::TPipeline& pipeline = *st.pipeline;
    // The calls given and both statements in one round trip, which says how far away the server is.
    QElapsedTimer voo;
    voo.start();
    for (const BancoDados::TComandoPronto& c : pAntes)
        pipeline.executar(c);
    bool preparados = true;
    try {
        for (int k = 0; k < 2; ++k)
            pipeline.prepararSemEsperar(st.nomes[k],
                                        BancoDados::prepararComando(st.comandos[k], tiposParametros(k == 1)));
    } catch (const std::exception&) {
        preparados = false;
    }
    try {
        respostas = pipeline.aguardar(fLimiteChamadaMs);
    } catch (const BancoDados::EEsperaInterrompida&) {
        st.pipeline.reset();
        throw;
    }
    // No call can run: the notes get the error text in their turn (Iniciar).
    if (!preparados || pipeline.quebrada())
        st.pipeline.reset();
    else
        fJanela.IdaEVoltaAntesDasNotas(voo.elapsed());
    return respostas;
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
    fAtivo = true;
    if (fLinhas.empty()) {
        if (!fEstado) fEstado = std::make_unique<TEstado>();
        fEstado->relogio.start();
        fMaiorJanela = fJanela.Atual();
        return;
    }
    if (!fEstado) Preparar();
    fEstado->relogio.start();
    fMaiorJanela = fJanela.Atual();
    if (!fEstado->pipeline)
        // No call can run: every note gets the error text, in order, as one never sent.
        for (; fProxima < Total() && !fArquivoFalhou; ++fProxima)
            aplicarErro(TEntrada{fLinhas[static_cast<size_t>(fProxima)], false, true, -1},
                        TSituacao::NaoEnviada, TArquivoRetorno::MensagemErroEnvio);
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
    const bool parar = fInterrompido || fArquivoFalhou || fPausado;
    while (!parar && fProxima < Total() && pipeline.emVoo() < fJanela.Atual()) {
        const int linha = fLinhas[static_cast<size_t>(fProxima)];
        fNotas.SetRecNo(linha + 1);
        TEntrada e{linha,
                   Transmissao::NotaReferenciada(Coluna(fNotas, TCampoNota::pst_sincronizacao).AsInteger()),
                   false, -1, st.relogio.elapsed()};
        try {
            const int k = e.referencia ? 1 : 0;
            const TComandoPronto pronto =
                BancoDados::prepararComando(st.comandos[k], Parametros(e.referencia));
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
