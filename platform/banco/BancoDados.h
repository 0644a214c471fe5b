#pragma once

#include "platform/Falha.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The municipal database layer: a thin, owning wrapper over libpq, the only place where libpq is used.
//
//   TConexao   a connection described by typed parameters (TParametrosConexao: server, port, database, login
//              role, time limits, TLS), opened with libpq's keyword/value arrays.
//   TConsulta  a statement with named parameters (":nome"), bound with explicit types, run for rows (abrir)
//              or without them (executar); its columns are read by name through TCampo.
//   TResultado one libpq result, owned from the moment libpq hands it over.
//
// The parts below TConsulta are public so that other ways of sending statements on the same connection (for
// example many statements in flight at once) reuse them: converterNomes + prepararComando give the arrays
// that libpq's *Params calls take, verificarResultado turns a failed result into EBancoDados (erroServidor
// reads what the server said), and TConexao exposes its PGconn and socket to the code of this layer.
//
// Every failure is an EBancoDados: a fault of kind Erro whose detail carries the SQLSTATE and the server's
// message. No text of this layer ever contains a password.

struct pg_conn;
struct pg_result;

namespace BancoDados {

// Types with which a parameter is bound (each one is sent with its type OID, never left for the server to
// guess).
enum class Tipo { Texto, Varchar, Inteiro, Double, Booleano, Data, DataHora };

// The PostgreSQL type OID of a parameter type.
unsigned int oid(Tipo tipo);

// A failure of the database or of this layer.
class EBancoDados : public EFalha {
public:
    EBancoDados(const QString& texto, const QString& sqlState, const QString& mensagemServidor);

    // Five-character SQLSTATE of the server or of libpq ("08001" when no connection could be made; empty
    // for faults found by this layer itself, such as an unknown column).
    const QString& sqlState() const { return fSqlState; }
    // The server's primary message (or libpq's), as it came.
    const QString& mensagemServidor() const { return fMensagemServidor; }

private:
    QString fSqlState;
    QString fMensagemServidor;
};

// A failure of the secure link to the server: a TLS setting that cannot be used (DbSslMode, DbSslRootCert), a
// server certificate that is not for the host's name or not from a trusted authority, or a server without TLS
// where it is required. libpq checks the certificate during the handshake, before the login role's password
// or anything else is sent. The text names the setting to look at; another port of the same host would not
// help.
class EConexaoSegura : public EBancoDados {
public:
    using EBancoDados::EBancoDados;
};

// A wait for the server given up because the connection's watch asked to stop (the user stopped the send).
// The connection was closed: nothing more is read from it or sent on it.
class EEsperaInterrompida : public EBancoDados {
public:
    EEsperaInterrompida();
};

// One named parameter and its value. A parameter that was never given a value makes the statement fail
// before it is sent.
class TParametro {
public:
    explicit TParametro(QString nome) : fNome(std::move(nome)) {}

    void definirTexto(const QString& valor);
    void definirVarchar(const QString& valor);
    void definirInteiro(qint32 valor);
    void definirDouble(double valor);
    void definirBooleano(bool valor);
    void definirData(const QDate& valor);
    void definirDataHora(const QDateTime& valor);
    // A typed SQL null.
    void definirNulo(Tipo tipo);

    const QString& nome() const { return fNome; }
    bool definido() const { return fDefinido; }
    bool nulo() const { return fNulo; }
    Tipo tipo() const { return fTipo; }
    // The value in PostgreSQL's text form (empty for a null).
    const QByteArray& valorTexto() const { return fValor; }

private:
    void definir(Tipo tipo, QByteArray valor);

    QString fNome;
    Tipo fTipo = Tipo::Texto;
    bool fDefinido = false;
    bool fNulo = true;
    QByteArray fValor;
};

// A statement whose ":nome" markers were turned into $1, $2 ... (the same name twice is the same number).
// Markers inside quoted text, quoted names, dollar quotes and comments are left alone, and "::" is a cast.
struct TComandoNomeado {
    QString original;
    QByteArray texto;           // UTF-8, with $n in place of the markers
    QStringList nomes;          // name of $1, $2 ...
    QHash<QString, int> indice; // lower-case name -> index in nomes
};

TComandoNomeado converterNomes(const QString& sql);

// The arrays of one execution: text, parameter type OIDs and values, valid while this object lives.
struct TComandoPronto {
    QByteArray texto;
    std::vector<unsigned int> tipos;
    std::vector<QByteArray> valores;
    std::vector<const char*> ponteiros; // nullptr for an SQL null

    int quantidade() const { return static_cast<int>(tipos.size()); }
};

// Binds the parameters (by name, case-insensitive) to a converted statement. Fails naming the first marker
// without a defined parameter. Parameters given in the order of comando.nomes (as TConsulta keeps them) are
// taken without any search.
TComandoPronto prepararComando(const TComandoNomeado& comando, const std::vector<TParametro>& parametros);

// One libpq result, released when this object goes away.
class TResultado {
public:
    TResultado() = default;
    explicit TResultado(pg_result* resultado);

    pg_result* nativo() const { return fResultado.get(); }
    bool vazio() const { return !fResultado; }
    int linhas() const;
    int colunas() const;
    // Index of a column by name (exact first, then ignoring case), or -1.
    int indiceColuna(const QString& nome) const;
    QString nomeColuna(int coluna) const;
    unsigned int tipoColuna(int coluna) const;
    bool nulo(int linha, int coluna) const;
    QByteArray valor(int linha, int coluna) const;

private:
    struct Liberar {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Liberar> fResultado;
};

// Throws EBancoDados when the result is missing or reports a failure; conexao gives the message when libpq
// handed back no result at all.
void verificarResultado(const TResultado& resultado, pg_conn* conexao);
// The failure that verificarResultado throws for a result that reports one (or for none at all).
EBancoDados falhaDoResultado(pg_result* resultado, pg_conn* conexao);
// The failure of a call whose answer did not come within limiteMs (the setting DbCallTimeout): the connection
// was closed.
EBancoDados falhaSemResposta(int limiteMs);

// What the server (or libpq) said about a failure: the SQLSTATE of the result, and its primary message, or
// without one the result's whole message, or without a result the connection's message. Trimmed.
struct TErroServidor {
    QString sqlState;
    QString mensagem;
};
TErroServidor erroServidor(pg_result* resultado, pg_conn* conexao);

// One value of a result, read by the conversions of the layer. A null reads as 0, empty text, false or an
// invalid (zero) date-time; reading past the last row reads as null. Wide numerics (numeric) are delivered
// as double.
class TCampo {
public:
    TCampo(const TResultado* resultado, int linha, int coluna, QString nome);

    const QString& nome() const { return fNome; }
    bool nulo() const;
    QString comoTexto() const;
    qint32 comoInteiro() const;
    double comoDouble() const;
    bool comoBooleano() const;
    QDate comoData() const;
    QDateTime comoDataHora() const;

private:
    [[noreturn]] void falhaConversao(const char* tipo) const;

    const TResultado* fResultado;
    int fLinha;
    int fColuna;
    QString fNome;
};

// The column of a row of a result by name; an unknown name fails with a clear message.
TCampo campo(const TResultado& resultado, int linha, const QString& nome);

// Date-time text of PostgreSQL's ISO output ("2024-01-05 13:45:12.123456", with an optional "+03" style
// offset, or a bare date) as a QDateTime; invalid when the text is not one.
QDateTime lerDataHora(const QByteArray& texto);

// What a connection is opened with. The time limits and TLS are the settings DbConnectTimeout, DbCallTimeout,
// DbSslMode and DbSslRootCert, read by whoever connects; the defaults here are those of the settings.
struct TParametrosConexao {
    QString servidor; // host name, address, or the folder of a local server's socket
    int porta = 5432;
    QString banco;
    QString usuario;
    QString senha;                           // never shown; empty: none sent
    int esperaConexaoSegundos = 10;          // one attempt; 0 or less: no limit
    int limiteChamadaSegundos = 60;          // one call's answer (at least 1)
    QString modoTls = QStringLiteral("verify-full"); // libpq's sslmode
    QString raizesTls;                       // PEM authorities; empty: the system's where the mode verifies
};

// A notice or warning that the server sent on a connection (RAISE NOTICE or WARNING in a function or trigger),
// with every control character shown as a visible escape ("\x1B"): a server's text never reaches a terminal
// raw. libpq's own printer, which writes them raw to the error output, is never used.
struct TAviso {
    QString gravidade; // as the server names it: "WARNING", "NOTICE", "INFO" ...
    QString sqlState;
    QString mensagem;  // the primary message, and its detail and hint where the server gave them
};

// A connection to a municipal database.
class TConexao {
public:
    TConexao();
    ~TConexao();
    TConexao(const TConexao&) = delete;
    TConexao& operator=(const TConexao&) = delete;

    // The parameters of the next opening.
    TParametrosConexao& parametros() { return fParametros; }
    const TParametrosConexao& parametros() const { return fParametros; }

    // Opens with the current parameters (closing an open connection first). Throws EBancoDados when the
    // connection cannot be made, EConexaoSegura when the secure link is what failed.
    void abrir();
    void fechar();
    bool conectada() const;

    // Process id of the server side of the connection (0 when closed).
    int pidServidor() const;

    // The watch of every wait on this connection (opening, a call, a pipeline's preparation): called at least
    // every kIntervaloVigiaMs while the server is awaited; answering false gives the wait up at once (the
    // connection is closed and EEsperaInterrompida thrown). The watch may process pending events. Unset: the
    // waits end only by their time limits.
    static constexpr int kIntervaloVigiaMs = 100;
    void definirVigia(std::function<bool()> vigia) { fVigia = std::move(vigia); }
    // Asks the watch (true: go on waiting).
    bool continuar() const { return !fVigia || fVigia(); }

    // The notices the server sent on this connection since the last call (a pipeline takes those of each of its
    // calls into that call's outcome). At most kLimiteAvisos are kept; past that they are counted, and the last
    // one handed out says how many were left out.
    static constexpr int kLimiteAvisos = 1000;
    std::vector<TAviso> tomarAvisos();

    // For the code of this layer: the libpq connection and its socket (-1 when closed).
    pg_conn* nativo() const { return fConexao; }
    int soquete() const;

    // Runs one prepared statement and waits for its result (checked). An answer that takes longer than the
    // call limit of the parameters (taken when the connection opens) is given up: the connection is closed and
    // EBancoDados thrown.
    TResultado executar(const TComandoPronto& comando);
    // Runs a script of statements without parameters (administration and tests); the result of the last, or
    // the first that failed. The same time limit.
    TResultado executarScript(const QString& sql);

private:
    TResultado aguardarResultado(bool enviado);

    void conectar(const char* const* chaves, const char* const* valores, int esperaMs);

    static void receberAviso(void* conexao, const pg_result* aviso);

    TParametrosConexao fParametros;
    pg_conn* fConexao = nullptr;
    std::function<bool()> fVigia;
    int fLimiteChamadaMs = 60000;
    std::vector<TAviso> fAvisos;
    int fAvisosOmitidos = 0;
};

// A statement on a connection, with its named parameters and, once opened, its rows and a cursor.
class TConsulta {
public:
    explicit TConsulta(TConexao& conexao) : fConexao(&conexao) {}

    // Replaces the whole statement text; the parameters become those of the new text, without values.
    void definirSQL(const QString& sql);
    const QString& sql() const { return fComando.original; }

    // The parameter of a marker of the statement (case-insensitive). Fails for a name the text lacks.
    TParametro& parametro(const QString& nome);
    const std::vector<TParametro>& parametros() const { return fParametros; }

    // Runs the statement and keeps its rows, the cursor on the first.
    void abrir();
    // Runs the statement without keeping rows.
    void executar();
    // Drops the rows (the text and the parameters stay).
    void fechar();
    bool ativa() const { return !fResultado.vazio(); }

    int quantidade() const { return fResultado.vazio() ? 0 : fResultado.linhas(); }
    bool fim() const { return fLinha >= quantidade(); }
    void primeiro() { fLinha = 0; }
    void proximo() {
        if (!fim()) ++fLinha;
    }

    // The column of the current row by name; an unknown name fails with a clear message.
    TCampo campo(const QString& nome) const;

    const TResultado& resultado() const { return fResultado; }

private:
    TConexao* fConexao;
    TComandoNomeado fComando;
    std::vector<TParametro> fParametros;
    TResultado fResultado;
    int fLinha = 0;
};

} // namespace BancoDados
