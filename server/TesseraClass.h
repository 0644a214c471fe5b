#pragma once

#include "data/Municipios.h"
#include "platform/Configuracao.h"
#include "platform/banco/BancoDados.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

// What a send keeps of a successful login, as one value.
struct TDadosLogin {
    qint32 idCadMob = 0;  // registration id of the company
    qint32 idUsuario = 0; // id of the user
    qint32 cmc = 0;       // municipal registration code of the company
    QDateTime dtHoje;     // the server's date and time at login
    QString nmEmpresa;
    QString cnpj;
};

class TstDiretorio;
class TstTesseraLogin;

// Built for one municipality code: the directory that leads to the municipality's server, and the
// validation of a user on that server, on a connection of the caller's (the send session's).
class TTessera {
public:
    // Keeps the code and the settings (the caller's, which must outlive this object), sets the user fields to
    // their empty values, then takes the directory (the program's one constant table, so nothing is copied).
    TTessera(qint32 pCdMunicipio, const TConfiguracao& pConfiguracao);
    virtual ~TTessera();
    TTessera(const TTessera&) = delete;
    TTessera& operator=(const TTessera&) = delete;

    // The text of a municipal server that cannot be reached: at the login, and when the company check after
    // it cannot run.
    static inline const QString SemConexao =
        QStringLiteral("SEM CONEXÃO COM O SERVIDOR DO MUNICÍPIO, TENTE NOVAMENTE MAIS TARDE!");

    // Connects to the municipality's database (ports 5432, 5433, 5544 in turn) and validates the user with
    // the MD5 digest of the password; the clear password never leaves the client. True only when the server
    // accepted the user; otherwise GetDsOBS holds the text for the user: the server's own, SemConexao naming
    // the municipality, the authentication text when the validation query fails, or the setting
    // to fill in when the host of the municipality or the database credentials are missing from the settings.
    // An empty slot of the directory fails without any text. A code outside the directory fails without text,
    // leaving in GetAviso the text of the information box the front end shows (AvisoForaDaTabela); nothing is
    // shown here. On success pConexao
    // stays open. A wait stopped by the connection's watch raises EEsperaInterrompida (no other port is tried).
    bool Login(BancoDados::TConexao& pConexao, qint32 pCdUsuario, const QString& pPasswd);
    // Called by Login once the connection is open, before the user is validated (a front end says so).
    std::function<void()> AoConectar;
    // The login data after a successful Login.
    TDadosLogin DadosLogin() const;

    qint32 GetStValidacao() const { return fStValidacao; }
    QString GetTpPessoa() const { return fTpPessoa; }
    qint32 GetIdCadastrosMobiliarios() const { return fIdCadastrosMobiliarios; }
    qint32 GetCdCMC() const { return fCdCMC; }
    QString GetNmRazaoSocialNomeFantasia() const { return fNmRazaoSocialNomeFantasia; }
    QString GetNrCNPJ_CPF() const { return fNrCNPJ_CPF; }
    QString GetDsOBS() const { return fDsOBS; }
    // The information box the last Login leaves for the front end to show (a code outside the directory);
    // empty when none.
    QString GetAviso() const { return fAviso; }
    // The server's date and time of the validation; invalid (zero) before one.
    QDateTime GetDtHoje() const { return fDtHoje; }
    qint32 GetIdUsuario() const { return fIdUsuario; }

    // MD5 digest of the text taken one byte per UTF-16 unit (a unit above 255 becomes "?"), as 32 upper-case
    // hexadecimal digits. Also the digest of the note signature.
    static QString MD5(const QString& Texto);

    // Host name of the municipality's PostgreSQL server: the slot's host label, a dot and the setting
    // MunicipalHostDomain; for the homologation row (9999) the setting HomologationHost. Empty for an empty
    // slot, and also while the setting it needs is empty, so that no half-built name reaches a connection
    // (see GetChaveConfiguracaoHost), and for a code outside 0..9999. Shows nothing.
    QString GetStrNoIP() const;

    // Display name ("NAME - UF"); empty for an empty slot and for a code outside 0..9999. Shows nothing.
    QString GetStrNomeMunicipio() const;

    // What a lookup answers for: the host (and the display name), or the database name.
    enum class TDadoMunicipio { Host, Banco };
    // For a code outside 0..9999, the text of the information box the caller shows when the lookup of that
    // data came back empty ("... não encontrado! Município informado: N"); empty for a code inside the table,
    // whose empty slot is silent.
    QString AvisoForaDaTabela(TDadoMunicipio pDado) const;

    // The setting the host name of this code depends on (MunicipalHostDomain, or HomologationHost for 9999);
    // none for an empty slot or a code outside 0..9999. Whoever connects checks that this setting is filled
    // and names it to the user when it is not. Shows nothing.
    std::optional<Configuracao::Chave> GetChaveConfiguracaoHost() const;

private:
    friend class TstDiretorio;
    friend class TstTesseraLogin;

    // Opens pConexao on the municipality's host trying 5432, 5433 and 5544, one attempt each, no pause;
    // false when the host is empty or every attempt failed. A failed secure link (TLS setting or server
    // certificate) ends the attempts at once, its text kept in fFalhaSegura.
    bool IsConnectMunicipio(BancoDados::TConexao& pConexao);
    // Copies the validation row of the query into the user fields, column by column.
    void CarregaDadosUsuario(const BancoDados::TConsulta& pSQL);
    // MD5 in lower case.
    static QString MD5Minusculo(const QString& Texto);

    void SetStValidacao(qint32 p) { fStValidacao = p; }
    void SetTpPessoa(const QString& p) { fTpPessoa = p; }
    void SetIdCadastrosMobiliarios(qint32 p) { fIdCadastrosMobiliarios = p; }
    void SetCdCMC(qint32 p) { fCdCMC = p; }
    void SetNmRazaoSocialNomeFantasia(const QString& p) { fNmRazaoSocialNomeFantasia = p; }
    void SetNrCNPJ_CPF(const QString& p) { fNrCNPJ_CPF = p; }
    void SetDsOBS(const QString& p) { fDsOBS = p; }
    void SetDtHoje(const QDateTime& p) { fDtHoje = p; }
    void SetIdUsuario(qint32 p) { fIdUsuario = p; }

    // The user fields: the validation row of the server.
    qint32 fStValidacao = 0;
    QString fTpPessoa;
    qint32 fIdCadastrosMobiliarios = 0;
    qint32 fCdCMC = 0;
    QString fNmRazaoSocialNomeFantasia;
    QString fNrCNPJ_CPF;
    QString fDsOBS;
    QDateTime fDtHoje;
    qint32 fIdUsuario = 0;
    // Why the secure link failed in the last IsConnectMunicipio (empty when it did not).
    QString fFalhaSegura;
    // The information box of the last Login.
    QString fAviso;
    // The settings of the directory and of the connection.
    const TConfiguracao& fConfiguracao;

    // Database name on the municipality's server; empty for an empty slot and for a code outside 0..9999.
    // Shows nothing.
    QString GetStrDB() const;

    // The slot of fCdMunicipio, or nullptr for a code outside the table.
    const TMunicipios* slot() const;

    // The directory: 10,000 slots indexed by municipality code, shared by every instance, read-only.
    const std::array<TMunicipios, Municipios::kSlots>* fMunicipio_NoIP = nullptr;
    // The code given at construction; every lookup answers for it.
    qint32 fCdMunicipio;
};
