/*
 * Finds a municipality's server from its code, connects to it and validates a user there. Login
 * drives the work: it derives the host from the directory table and a setting, checks the
 * connection settings, has IsConnectMunicipio try the ports, then runs the validation query and
 * loads the row into the object's fields. DadosLogin hands those fields on, so it is meaningful
 * only after Login has returned true. When Login returns false, the reason lies in the notice
 * (GetAviso) or in GetDsOBS, and for some codes both stay empty.
 */
#include "server/TesseraClass.h"

#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"

#include <QCryptographicHash>

#include <optional>

namespace {

// The table's text lives as long as the program: the string can point at it instead of copying it.
QString texto(std::u16string_view v) {
    if (v.empty()) return {};
    return QString::fromRawData(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size()));
}

} // namespace

TTessera::TTessera(qint32 pCdMunicipio, const TConfiguracao& pConfiguracao)
    : fConfiguracao(pConfiguracao), fCdMunicipio(pCdMunicipio) {
    SetStValidacao(0);
    SetTpPessoa(QString());
    SetCdCMC(0);
    SetNrCNPJ_CPF(QString());
    SetDsOBS(QString());
    SetNmRazaoSocialNomeFantasia(QString());
    SetIdCadastrosMobiliarios(0);
    fDtHoje = QDateTime();
    fIdUsuario = 0;
    fMunicipio_NoIP = &Municipios::tabela();
}

TTessera::~TTessera() = default;

const TMunicipios* TTessera::slot() const {
    // The range is tested while the code is still signed: cast to size_t first, -1 would become a
    // huge index. Callers take nullptr as a code outside the directory.
    if (fCdMunicipio < 0 || fCdMunicipio >= Municipios::kSlots) return nullptr;
    return &(*fMunicipio_NoIP)[static_cast<std::size_t>(fCdMunicipio)];
}

QString TTessera::GetStrNoIP() const {
    const TMunicipios* m = slot();
    if (!m) return {};
    const std::optional<Configuracao::Chave> chave = GetChaveConfiguracaoHost();
    if (!chave) return {};
    const QString configurado = fConfiguracao.valor(*chave).trimmed();
    if (configurado.isEmpty()) return {};
    // The homologation setting holds the whole host name, while for other municipalities it is
    // only the domain behind the table's entry: an entry abc with the setting d.e gives abc.d.e.
    if (fCdMunicipio == Municipios::kHomologacao) return configurado;
    return texto(m->noip) + QLatin1Char('.') + configurado;
}

QString TTessera::GetStrNomeMunicipio() const {
    const TMunicipios* m = slot();
    return m ? texto(m->nome) : QString();
}

QString TTessera::GetStrDB() const {
    const TMunicipios* m = slot();
    return m ? texto(m->db) : QString();
}

QString TTessera::AvisoForaDaTabela(TDadoMunicipio pDado) const {
    // Empty for a code within the table, even one whose entry has no name, so a text here always
    // means an out-of-range code.
    if (slot()) return {};
    const QString informado = QStringLiteral(" Município informado: ") + QString::number(fCdMunicipio);
    if (pDado == TDadoMunicipio::Banco)
        return QStringLiteral("Nome do banco de dados do município da prestação de serviço não encontrado!") +
               informado;
    return QStringLiteral("Link de conexão para o município da prestação de serviço não encontrado!") +
           informado;
}

std::optional<Configuracao::Chave> TTessera::GetChaveConfiguracaoHost() const {
    const TMunicipios* m = slot();
    // Without a key GetStrNoIP stays empty too, and Login has no setting to name.
    if (!m || m->nome.empty()) return {};
    if (fCdMunicipio == Municipios::kHomologacao) return Configuracao::Chave::HomologationHost;
    return Configuracao::Chave::MunicipalHostDomain;
}

// ------------------------------------------------------------------------------------------- user validation

QString TTessera::MD5(const QString& Texto) {
    // One byte per UTF-16 unit, not UTF-8: é (U+00E9) is hashed as the single byte E9, and €
    // (U+20AC) as a question mark. Another encoding would change the digest of every password with
    // such characters.
    QByteArray bytes(Texto.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < Texto.size(); ++i) {
        const char16_t u = Texto[i].unicode();
        bytes[i] = static_cast<char>(u < 256 ? u : u'?');
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString TTessera::MD5Minusculo(const QString& Texto) {
    return MD5(Texto).toLower();
}

bool TTessera::IsConnectMunicipio(BancoDados::TConexao& pConexao) {
    const QString host = GetStrNoIP();
    if (host.isEmpty()) return false;
    // The connection object is reused between attempts, so an earlier link is closed and the
    // earlier secure-link text cleared before the new one starts.
    pConexao.fechar();
    fFalhaSegura.clear();
    using Configuracao::Chave;
    BancoDados::TParametrosConexao p;
    p.servidor = host;
    p.banco = GetStrDB();
    p.usuario = fConfiguracao.valor(Chave::DbUserName);
    p.senha = fConfiguracao.valor(Chave::DbPassword);
    p.esperaConexaoSegundos = fConfiguracao.inteiro(Chave::DbConnectTimeout);
    p.limiteChamadaSegundos = fConfiguracao.inteiro(Chave::DbCallTimeout);
    p.modoTls = fConfiguracao.valor(Chave::DbSslMode);
    p.raizesTls = fConfiguracao.valor(Chave::DbSslRootCert);
    for (const int porta : {5432, 5433, 5544}) {
        p.porta = porta;
        pConexao.parametros() = p;
        try {
            pConexao.abrir();
            // The first port that opens without an exception ends the search; the later ones are
            // not tried.
            return pConexao.conectada();
        } catch (const BancoDados::EEsperaInterrompida&) {
            throw; // a stop tries no other port
        } catch (const BancoDados::EConexaoSegura& e) {
            // A secure-link failure also ends the search. Its text is kept because Login shows it
            // in place of the general no-connection message.
            fFalhaSegura = e.texto();
            return false;
        } catch (const std::exception&) {
            // the next port
        }
    }
    // Reached only when all three ports failed with ordinary faults; fFalhaSegura is then still
    // empty.
    return false;
}

void TTessera::CarregaDadosUsuario(const BancoDados::TConsulta& q) {
    SetStValidacao(q.campo(QStringLiteral("st_validacao")).comoInteiro());
    SetTpPessoa(q.campo(QStringLiteral("tp_pessoa")).comoTexto());
    SetIdCadastrosMobiliarios(q.campo(QStringLiteral("id_cadastrosmobiliarios")).comoInteiro());
    SetCdCMC(q.campo(QStringLiteral("cd_cmc")).comoInteiro());
    SetNmRazaoSocialNomeFantasia(q.campo(QStringLiteral("nm_razaosocial_nomefantasia")).comoTexto());
    SetNrCNPJ_CPF(q.campo(QStringLiteral("nr_cnpj_cpf")).comoTexto());
    SetDsOBS(q.campo(QStringLiteral("ds_obs")).comoTexto());
    SetDtHoje(q.campo(QStringLiteral("dt_hoje")).comoDataHora());
    SetIdUsuario(q.campo(QStringLiteral("id_usuario")).comoInteiro());
}

TDadosLogin TTessera::DadosLogin() const {
    TDadosLogin d;
    d.idCadMob = GetIdCadastrosMobiliarios();
    d.idUsuario = GetIdUsuario();
    d.cmc = GetCdCMC();
    d.dtHoje = GetDtHoje();
    d.nmEmpresa = GetNmRazaoSocialNomeFantasia();
    d.cnpj = GetNrCNPJ_CPF();
    return d;
}

bool TTessera::Login(BancoDados::TConexao& pConexao, qint32 pCdUsuario, const QString& pPasswd) {
    bool Result = false;
    // A setting that the login needs and that is empty or invalid makes the login fail with a text that names
    // it.
    fAviso.clear();
    const auto faltaConfiguracao = [this](Configuracao::Chave chave) {
        try {
            // conferir reports a bad setting by throwing; the lambda turns that into true, with
            // the text left in DsOBS for the caller of Login.
            fConfiguracao.conferir(chave);
            return false;
        } catch (const EFalha& f) {
            SetStValidacao(0);
            SetDsOBS(f.texto());
            return true;
        }
    };
    if (GetStrNoIP().isEmpty()) {
        // A code outside the directory is told in an information box; a municipality without a server says
        // nothing; one whose host setting is empty names the setting.
        fAviso = AvisoForaDaTabela(TDadoMunicipio::Host);
        // Outside the table, or for an entry without a name, there is no key and DsOBS is left
        // alone. Otherwise the key exists and its check puts the setting's text there.
        if (const auto chave = GetChaveConfiguracaoHost()) faltaConfiguracao(*chave);
        return Result;
    }
    // Without credentials no server would let us in, and a connection setting that cannot be used would fail
    // every attempt: name the setting instead of blaming the connection.
    using Configuracao::Chave;
    for (const Chave chave : {Chave::DbUserName, Chave::DbPassword, Chave::DbConnectTimeout,
                              Chave::DbCallTimeout, Chave::DbSslMode})
        if (faltaConfiguracao(chave)) return Result;
    if (!IsConnectMunicipio(pConexao)) {
        SetStValidacao(0);
        // A refused secure link is no passing outage: say what to fix instead of "try later".
        SetDsOBS((fFalhaSegura.isEmpty() ? SemConexao : fFalhaSegura) + QStringLiteral("\r\rMUNICÍPIO: ") +
                 GetStrNomeMunicipio());
        return Result;
    }
    // Called after the link is up and before the query waits, so the front end can show that the
    // credentials are now being checked. It may be unset.
    if (AoConectar) AoConectar();
    try {
        BancoDados::TConsulta sql(pConexao);
        sql.definirSQL(QStringLiteral("select * from web.fnc_tessera_validausuario(:cdusr, :senha)"));
        sql.parametro(QStringLiteral("cdusr")).definirInteiro(pCdUsuario);
        sql.parametro(QStringLiteral("senha")).definirTexto(MD5Minusculo(pPasswd));
        sql.abrir();
        CarregaDadosUsuario(sql);
        // Only the value 1 is a login. With any other, the ds_obs just loaded from the server is
        // the refusal that Entrar shows.
        Result = GetStValidacao() == 1;
    } catch (const BancoDados::EEsperaInterrompida&) {
        // A stop has to reach Entrar as this exception, since Entrar tells a cancelled login from
        // an interrupted session there; it must not end as the authentication text below.
        throw;
    } catch (const std::exception&) {
        // Covers the query as well as the reading of its columns, and replaces any text already
        // loaded from the row.
        SetDsOBS(QStringLiteral("NÃO FOI POSSÍVEL AUTENTICAR O USUÁRIO, TENTE NOVAMENTE MAIS TARDE!"));
        Result = false;
    }
    return Result;
}
