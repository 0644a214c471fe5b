/*
 * Talks to PostgreSQL through libpq's non-blocking calls. TConsulta turns :name placeholders into
 * $1, $2, keeps the parameter values and hands a prepared command to TConexao, which sends it,
 * waits in short slices and returns a TResultado that TCampo reads. Values travel as text both
 * ways, so the parameter setters and the field readers must agree on the same spellings. A
 * connection has to be opened with abrir before a command runs; an expired or interrupted wait
 * closes it, and abrir is needed again. Failures leave as EBancoDados carrying an SQLSTATE where
 * one is known.
 */
#include "platform/banco/BancoDados.h"

#include "platform/Codificacao.h"
#include "platform/Soquete.h"
#include "platform/banco/OfertaTls.h"

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace BancoDados {

namespace {

// TCP keepalive probes of the municipal connection: the first after this many idle seconds, then one every
// interval; the link is given up after this many unanswered probes.
constexpr int kKeepaliveOcioso = 30;
constexpr int kKeepaliveIntervalo = 10;
// With 30 idle seconds and 3 probes 10 seconds apart, a silent link is given up after about 30 + 3
// * 10 = 60 seconds.
constexpr int kKeepaliveTentativas = 3;

// Waits until the whole of the next result has arrived (Pronta) or the time is up, in slices that let the
// connection's watch stop the wait. A broken link also counts as arrived: reading the result then reports it.
enum class TEspera { Pronta, Esgotada, Interrompida };

TEspera esperarResposta(const TConexao& dono, pg_conn* conexao, const QDeadlineTimer& prazo) {
    // Input is consumed before PQisBusy is asked, because PQisBusy only judges what libpq has
    // already read. The deadline is checked only while the result is incomplete, so an answer that
    // has fully arrived counts even if the time has just run out. A failed PQconsumeInput ends the
    // loop too, and PQgetResult then delivers the error.
    while (PQconsumeInput(conexao) && PQisBusy(conexao)) {
        if (!dono.continuar()) return TEspera::Interrompida;
        const qint64 resta = prazo.remainingTime();
        // The wait below lasts at most kIntervaloVigiaMs, so continuar() is asked again at that
        // pace even when the server stays silent.
        if (resta == 0) return TEspera::Esgotada;
        const Soquete::TEspera espera = Soquete::esperar(
            PQsocket(conexao), true, false, static_cast<int>(qMin<qint64>(resta, TConexao::kIntervaloVigiaMs)));
        if (espera.desfecho == Soquete::TDesfecho::Falhou) break; // the next read reports what went wrong
    }
    return TEspera::Pronta;
}

// Whether the server, on a network link without encryption, has just asked for the password in clear text
// (an authentication request of kind 3). Looked at before libpq reads the request, since libpq would answer
// it with the password at once; a local socket and an encrypted link are left to libpq.
bool pedeSenhaAberta(pg_conn* conexao) {
    if (PQstatus(conexao) != CONNECTION_AWAITING_RESPONSE || PQsslInUse(conexao) || PQgssEncInUse(conexao))
        return false;
    const char* host = PQhost(conexao);
    if (!host || host[0] == '/' || host[0] == '@') return false;
    // An authentication request is the byte 'R', four bytes of length, then the kind in four
    // bytes, highest first; 0 0 0 3 in positions 5 to 8 therefore means clear text. The bytes have
    // to stay in the socket, since PQconnectPoll reads the same message next.
    char pedido[9];
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        const qint64 n = Soquete::espiar(PQsocket(conexao), pedido, sizeof pedido);
        if (n <= 0 || pedido[0] != 'R') return false;
        if (n == static_cast<qint64>(sizeof pedido))
            return pedido[5] == 0 && pedido[6] == 0 && pedido[7] == 0 && pedido[8] == 3;
        // The rest of the request is still on its way.
        Soquete::esperar(PQsocket(conexao), true, false, 10);
    }
    return false;
}

// Type OIDs of the PostgreSQL catalogue.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kVarchar = 1043;
constexpr Oid kDate = 1082;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kNumeric = 1700;

// Null becomes an empty string, which erroServidor uses as its sign that a field is absent. The
// trim drops the line break that ends libpq's messages.
QString texto(const char* c) {
    return c ? QString::fromUtf8(c).trimmed() : QString();
}

// The system's trusted authorities for libpq, which on its own only looks in ~/.postgresql. Empty when the
// system keeps none where we know to look.
QByteArray raizesDoSistema() {
    // From version 16 libpq takes the word "system" to mean the roots its TLS library trusts;
    // older versions would look for a file of that name, so they get a real path from the steps
    // below.
    if (PQlibVersion() >= 160000) return QByteArrayLiteral("system");
    const QString doAmbiente = qEnvironmentVariable("SSL_CERT_FILE");
    if (!doAmbiente.isEmpty()) return QFile::encodeName(doAmbiente);
    // The usual places differ between Linux distributions; the first readable file wins.
    for (const char* caminho : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"})
        if (QFileInfo(QString::fromLatin1(caminho)).isReadable()) return QByteArray(caminho);
    return {};
}

// The text for the user when libpq's message tells of a failed TLS handshake (libpq's own words, which it
// does not translate into Portuguese); empty for any other failure.
QString falhaTls(const QString& mensagem, const QString& host, const QString& modo) {
    // The phrases are tested from the most specific down and the first match decides the text.
    // abrir relies on the empty answer for other failures: a non-empty one makes it throw
    // EConexaoSegura instead of the general connection error.
    static const QString recusada = QStringLiteral(
        "A conexão segura com o servidor do município foi recusada e nenhuma credencial foi enviada: ");
    if (mensagem.contains(QLatin1String("does not match host name")))
        return recusada +
               QStringLiteral("o certificado apresentado pelo servidor não foi emitido para o nome \"%1\". Confira "
                              "com a TI da prefeitura o nome do servidor e o certificado dele (a configuração "
                              "\"DbSslMode\", hoje \"%2\", pede essa verificação).")
                   .arg(host, modo);
    if (mensagem.contains(QLatin1String("certificate verify failed")))
        return recusada +
               QStringLiteral("o certificado do servidor não foi emitido por uma autoridade confiável, ou está "
                              "vencido. Informe na configuração \"DbSslRootCert\" o arquivo PEM da autoridade que "
                              "a TI da prefeitura fornece (configuração \"DbSslMode\": \"%1\").")
                   .arg(modo);
    if (mensagem.contains(QLatin1String("root certificate")))
        return recusada + QStringLiteral("o arquivo de autoridades da configuração \"DbSslRootCert\" não pôde ser usado.");
    if (mensagem.contains(QLatin1String("SSL was required")))
        return QStringLiteral("O servidor do município não aceita conexão segura (TLS), exigida pela configuração "
                              "\"DbSslMode\" (\"%1\"); nenhuma credencial foi enviada.")
            .arg(modo);
    return {};
}

// PostgreSQL's own spellings are used for the special values, the same ones comoDouble recognises.
// For the rest, to_chars writes the shortest digits that read back as the same double, with a
// point whatever the locale: 0.1 gives "0.1". The longest such text has 24 characters, so 32 are
// enough.
QByteArray textoDouble(double v) {
    if (std::isnan(v)) return QByteArrayLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, static_cast<qsizetype>(r.ptr - buf));
}

// Letters beyond ASCII count as well, so a placeholder such as :situação is taken whole.
// std::isalpha is called only below 128, where its argument is in range.
bool inicioNome(QChar c) {
    return c == u'_' || (c.unicode() < 128 ? std::isalpha(c.unicode()) != 0 : c.isLetter());
}

bool parteNome(QChar c) {
    return inicioNome(c) || (c.unicode() < 128 && std::isdigit(c.unicode()));
}

// The tag of a dollar quote starting at i ("$$" or "$tag$"), or empty when there is none.
QString tagDolar(const QString& s, qsizetype i) {
    // In "$corpo$" the scan stops at the second dollar and the tag returned includes both. A digit
    // cannot start a tag, so "$1" gives an empty answer and converterNomes copies it as ordinary
    // text.
    qsizetype j = i + 1;
    if (j < s.size() && s[j] == u'$') return QStringLiteral("$$");
    if (j >= s.size() || !inicioNome(s[j])) return {};
    while (j < s.size() && parteNome(s[j]) && s[j] != u'$')
        ++j;
    if (j < s.size() && s[j] == u'$') return s.mid(i, j - i + 1);
    return {};
}

} // namespace

// The type declared to the server for a parameter. DataHora is a timestamp without time zone,
// which fits the text definirDataHora writes, as that carries no offset.
unsigned int oid(Tipo tipo) {
    switch (tipo) {
    case Tipo::Texto:
        return kText;
    case Tipo::Varchar:
        return kVarchar;
    case Tipo::Inteiro:
        return kInt4;
    case Tipo::Double:
        return kFloat8;
    case Tipo::Booleano:
        return kBool;
    case Tipo::Data:
        return kDate;
    case Tipo::DataHora:
        return kTimestamp;
    }
    // Reached only by a value outside the enumeration; OID 0 leaves the server to infer the type.
    return 0;
}

// The base class receives the user's text plus a technical detail such as "SQLSTATE 23505: ...",
// or the bare server message when there is no state. State and message are also kept apart,
// because abrir builds its final error from the raw message that conectar throws.
EBancoDados::EBancoDados(const QString& texto, const QString& sqlState, const QString& mensagemServidor)
    : EFalha(Tipo::Erro, texto,
             sqlState.isEmpty() ? mensagemServidor
                                : QStringLiteral("SQLSTATE %1: %2").arg(sqlState, mensagemServidor)),
      fSqlState(sqlState), fMensagemServidor(mensagemServidor) {}

// The state 57014 is the one falhaSemResposta uses too, so the state alone does not tell an
// interrupted wait from an expired one; catch this type for that.
EEsperaInterrompida::EEsperaInterrompida()
    : EBancoDados(QStringLiteral("A espera pelo servidor do banco de dados foi interrompida; a conexão foi fechada."),
                  QStringLiteral("57014"), QStringLiteral("interrompida")) {}

// ---------------------------------------------------------------------------------------------- parameters

void TParametro::definir(Tipo tipo, QByteArray valor) {
    fTipo = tipo;
    fDefinido = true;
    fNulo = false;
    fValor = std::move(valor);
}

void TParametro::definirTexto(const QString& valor) {
    // libpq takes text values as C strings: a NUL would silently cut the value short.
    if (valor.contains(QChar(0)))
        throw EBancoDados(
            QStringLiteral("O valor do parâmetro \"%1\" contém o caractere nulo, que o banco de "
                           "dados não aceita.")
                .arg(fNome),
            {}, {});
    // UTF-8 matches the client_encoding that abrir requests. The check above runs first, so a
    // refused text leaves the previous value untouched.
    definir(Tipo::Texto, valor.toUtf8());
}

// Goes through definirTexto for its check on the nul character, then changes only the declared
// type.
void TParametro::definirVarchar(const QString& valor) {
    definirTexto(valor);
    fTipo = Tipo::Varchar;
}

void TParametro::definirInteiro(qint32 valor) {
    definir(Tipo::Inteiro, QByteArray::number(valor));
}

void TParametro::definirDouble(double valor) {
    definir(Tipo::Double, textoDouble(valor));
}

void TParametro::definirBooleano(bool valor) {
    definir(Tipo::Booleano, valor ? QByteArrayLiteral("t") : QByteArrayLiteral("f"));
}

// The year comes first, so the server cannot confuse day and month even though abrir sets DMY as
// the input order: 5 March 2024 is sent as 2024-03-05.
void TParametro::definirData(const QDate& valor) {
    if (!valor.isValid())
        throw EBancoDados(QStringLiteral("Data inválida no parâmetro \"%1\".").arg(fNome), {}, {});
    definir(Tipo::Data, valor.toString(QStringLiteral("yyyy-MM-dd")).toLatin1());
}

// Sends the date and time as the QDateTime shows them, to the millisecond and without its time
// zone; a value in UTC is not converted to local time here.
void TParametro::definirDataHora(const QDateTime& valor) {
    if (!valor.isValid())
        throw EBancoDados(QStringLiteral("Data e hora inválidas no parâmetro \"%1\".").arg(fNome), {}, {});
    definir(Tipo::DataHora, valor.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1());
}

// Null counts as a value given: fDefinido becomes true, so prepararComando accepts the parameter
// and passes a null pointer for it. The type still goes to the server.
void TParametro::definirNulo(Tipo tipo) {
    fTipo = tipo;
    fDefinido = true;
    fNulo = true;
    fValor.clear();
}

// ------------------------------------------------------------------------------------- statement conversion

TComandoNomeado converterNomes(const QString& sql) {
    TComandoNomeado r;
    r.original = sql;
    QString saida;
    saida.reserve(sql.size() + 16);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Copies from the current position up to fim, exclusive, and moves there. Each branch must
    // advance i, or the loop would not end.
    auto copiarAte = [&](qsizetype fim) {
        saida += QStringView(sql).mid(i, fim - i);
        i = fim;
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text or name; a doubled quote stays inside. E'...' escapes a quote with a backslash.
            const bool barra = c == u'\'' && i > 0 && (sql[i - 1] == u'E' || sql[i - 1] == u'e') &&
                               (i < 2 || !parteNome(sql[i - 2]));
            // Looks for the closing quote. In 'd''agua' the pair in the middle is skipped; in
            // E'd\'agua' the backslash takes the next character with it. The E counts only when it
            // stands alone, not as the last letter of a longer word. The jumps of 2 can pass the
            // end, hence the qMin below.
            qsizetype j = i + 1;
            while (j < n) {
                if (barra && sql[j] == u'\\') {
                    j += 2;
                    continue;
                }
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            copiarAte(qMin(j + 1, n));
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            // Stops before the line break, which is copied on the next turn; a comment on the last
            // line runs to the end of the text.
            qsizetype j = sql.indexOf(u'\n', i);
            copiarAte(j < 0 ? n : j);
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            int nivel = 0;
            qsizetype j = i;
            while (j < n) {
                if (sql[j] == u'/' && j + 1 < n && sql[j + 1] == u'*') {
                    ++nivel;
                    j += 2;
                } else if (sql[j] == u'*' && j + 1 < n && sql[j + 1] == u'/') {
                    j += 2;
                    if (--nivel == 0) break;
                } else {
                    ++j;
                }
            }
            copiarAte(qMin(j, n));
        } else if (c == u'$' && !(i > 0 && parteNome(sql[i - 1]))) {
            // The check on the previous character keeps a dollar inside a name, as in tab$x$, from
            // opening a quote. With a real tag, the text up to the same tag is copied whole,
            // function bodies included.
            const QString tag = tagDolar(sql, i);
            if (tag.isEmpty()) {
                copiarAte(i + 1);
            } else {
                const qsizetype fim = sql.indexOf(tag, i + tag.size());
                copiarAte(fim < 0 ? n : fim + tag.size());
            }
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            // Both colons of a cast such as valor::int are taken at once; otherwise the second one
            // would look like the start of a parameter named int.
            copiarAte(i + 2);
        } else if (c == u':' && i + 1 < n && inicioNome(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && parteNome(sql[j]))
                ++j;
            const QString nome = sql.mid(i + 1, j - i - 1);
            const QString chave = nome.toLower();
            // A name seen before reuses its number, so one value serves all its places in the
            // statement.
            qsizetype indice = r.indice.value(chave, -1);
            if (indice < 0) {
                r.nomes << nome;
                indice = r.nomes.size() - 1;
                r.indice.insert(chave, static_cast<int>(indice));
            }
            // libpq counts parameters from 1, the index from 0.
            saida += u'$' + QString::number(indice + 1);
            i = j;
        } else {
            copiarAte(i + 1);
        }
    }
    r.texto = saida.toUtf8();
    return r;
}

// Pairs each placeholder with its value, in the numbering converterNomes gave, and builds the
// parallel lists of types and texts that libpq takes. Throws when a name has no parameter or the
// parameter was not set, so nothing is sent half filled.
TComandoPronto prepararComando(const TComandoNomeado& comando, const std::vector<TParametro>& parametros) {
    TComandoPronto p;
    p.texto = comando.texto;
    const auto n = static_cast<std::size_t>(comando.nomes.size());
    std::vector<const TParametro*> escolhidos;
    escolhidos.reserve(n);
    p.tipos.reserve(n);
    p.valores.reserve(n);
    // TConsulta creates its parameters in the order of nomes, so the position normally gives the
    // match at once. Lists from elsewhere are searched by name without regard to case, where the
    // last of several equal names wins.
    const bool naOrdem = parametros.size() == n;
    for (std::size_t k = 0; k < n; ++k) {
        const QString& nome = comando.nomes[static_cast<qsizetype>(k)];
        const TParametro* achado = nullptr;
        if (naOrdem && parametros[k].nome() == nome)
            achado = &parametros[k];
        else
            for (const TParametro& par : parametros)
                if (par.nome().compare(nome, Qt::CaseInsensitive) == 0) achado = &par;
        if (!achado || !achado->definido())
            throw EBancoDados(QStringLiteral("O parâmetro \"%1\" da consulta não recebeu valor.").arg(nome),
                              {}, {});
        escolhidos.push_back(achado);
        p.tipos.push_back(oid(achado->tipo()));
        p.valores.push_back(achado->valorTexto());
    }
    // The pointers are taken once the values are in place (the vector no longer grows).
    p.ponteiros.reserve(n);
    // libpq tells null from empty text by the pointer: null pointer for SQL null, pointer to an
    // empty string for ''.
    for (std::size_t k = 0; k < n; ++k)
        p.ponteiros.push_back(escolhidos[k]->nulo() ? nullptr : p.valores[k].constData());
    return p;
}

// ------------------------------------------------------------------------------------------------- results

void TResultado::Liberar::operator()(pg_result* r) const {
    PQclear(r);
}

// Takes ownership of the libpq result, which Liberar frees. Null is accepted and gives an empty
// result with 0 rows and 0 columns.
TResultado::TResultado(pg_result* resultado) : fResultado(resultado) {}

int TResultado::linhas() const {
    return fResultado ? PQntuples(fResultado.get()) : 0;
}

int TResultado::colunas() const {
    return fResultado ? PQnfields(fResultado.get()) : 0;
}

// An exact match is preferred over one that differs in case, and the first of several wins.
// PostgreSQL folds unquoted names to lower case, so asking for "NomeCompleto" finds nomecompleto
// in the second pass. With columns "Id" and id, asking for "id" gives position 1. Returns -1 when
// there is none.
int TResultado::indiceColuna(const QString& nome) const {
    const int n = colunas();
    for (int k = 0; k < n; ++k)
        if (nomeColuna(k) == nome) return k;
    for (int k = 0; k < n; ++k)
        if (nomeColuna(k).compare(nome, Qt::CaseInsensitive) == 0) return k;
    return -1;
}

QString TResultado::nomeColuna(int coluna) const {
    return QString::fromUtf8(PQfname(fResultado.get(), coluna));
}

unsigned int TResultado::tipoColuna(int coluna) const {
    return PQftype(fResultado.get(), coluna);
}

// A row outside the result counts as null, as does an empty result. This is why a field of a query
// that returned no rows reads as 0, false or empty text instead of failing.
bool TResultado::nulo(int linha, int coluna) const {
    return !fResultado || linha < 0 || linha >= linhas() || PQgetisnull(fResultado.get(), linha, coluna);
}

// Returns a copy of the bytes, which outlives the result. SQL null and '' both arrive as an empty
// array; nulo tells them apart.
QByteArray TResultado::valor(int linha, int coluna) const {
    if (nulo(linha, coluna)) return {};
    return QByteArray(PQgetvalue(fResultado.get(), linha, coluna),
                      PQgetlength(fResultado.get(), linha, coluna));
}

// Returns quietly for a finished command, a set of rows (even with none) and an empty statement;
// throws otherwise. An empty TResultado is an error here, which aguardarResultado relies on when a
// command could not be sent.
void verificarResultado(const TResultado& resultado, pg_conn* conexao) {
    if (!resultado.vazio()) {
        const ExecStatusType st = PQresultStatus(resultado.nativo());
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return;
    }
    throw falhaDoResultado(resultado.nativo(), conexao);
}

// Builds the exception and leaves the throwing to the caller. Without a result the failure is in
// the communication and gets 08006, connection failure.
EBancoDados falhaDoResultado(pg_result* resultado, pg_conn* conexao) {
    if (!resultado)
        return EBancoDados(QStringLiteral("Falha na comunicação com o banco de dados."),
                           QStringLiteral("08006"), erroServidor(nullptr, conexao).mensagem);
    TErroServidor erro = erroServidor(resultado, conexao);
    // Errors that libpq raises itself, such as a link that drops halfway, carry no SQLSTATE. If
    // the connection is no longer good they get 08006 as well, so callers can recognise a lost
    // link by its state.
    if (erro.sqlState.isEmpty() && conexao && PQstatus(conexao) != CONNECTION_OK)
        erro.sqlState = QStringLiteral("08006");
    return EBancoDados(QStringLiteral("O banco de dados recusou o comando: %1").arg(erro.mensagem),
                       erro.sqlState, erro.mensagem);
}

// Reports the limit in seconds: 30000 ms appears as 30 s. The state is 57014, as for a cancelled
// query.
EBancoDados falhaSemResposta(int limiteMs) {
    return EBancoDados(QStringLiteral("O servidor do banco de dados não respondeu em %1 s (configuração "
                                      "\"DbCallTimeout\"); a conexão foi fechada.")
                           .arg(limiteMs / 1000),
                       QStringLiteral("57014"), {});
}

// Prefers the separate fields of the result; the full message is the fallback when there is no
// primary one. The connection's message is used only when there is no result, and with neither
// both texts stay empty.
TErroServidor erroServidor(pg_result* resultado, pg_conn* conexao) {
    TErroServidor erro;
    if (resultado) {
        erro.sqlState = texto(PQresultErrorField(resultado, PG_DIAG_SQLSTATE));
        erro.mensagem = texto(PQresultErrorField(resultado, PG_DIAG_MESSAGE_PRIMARY));
        if (erro.mensagem.isEmpty()) erro.mensagem = texto(PQresultErrorMessage(resultado));
    } else if (conexao) {
        erro.mensagem = texto(PQerrorMessage(conexao));
    }
    return erro;
}

// -------------------------------------------------------------------------------------------------- fields

TCampo::TCampo(const TResultado* resultado, int linha, int coluna, QString nome)
    : fResultado(resultado), fLinha(linha), fColuna(coluna), fNome(std::move(nome)) {}

bool TCampo::nulo() const {
    return fResultado->nulo(fLinha, fColuna);
}

// Does not return: it throws with the value, the column and the type asked for. comoBooleano ends
// with this call and depends on that.
void TCampo::falhaConversao(const char* tipo) const {
    throw EBancoDados(
        QStringLiteral("O valor \"%1\" da coluna \"%2\" não pode ser lido como %3.")
            .arg(QString::fromUtf8(fResultado->valor(fLinha, fColuna)), fNome, QString::fromUtf8(tipo)),
        {}, {});
}

QString TCampo::comoTexto() const {
    return QString::fromUtf8(fResultado->valor(fLinha, fColuna));
}

// Null reads as 0, so ask nulo first where the difference matters. Whole numbers and text are
// parsed exactly, and a bigint beyond 32 bits is refused instead of cut.
qint32 TCampo::comoInteiro() const {
    if (nulo()) return 0;
    const QByteArray v = fResultado->valor(fLinha, fColuna);
    const Oid tipo = fResultado->tipoColuna(fColuna);
    if (tipo == kBool) return v == "t" ? 1 : 0;
    if (tipo == kFloat4 || tipo == kFloat8 || tipo == kNumeric) {
        const double d = comoDouble();
        // The range is checked before rounding, and since both limits are whole numbers the
        // rounded value stays within them. Halves go away from zero: 2.5 gives 3 and -2.5 gives
        // -3. NaN and the infinities are refused.
        if (!std::isfinite(d) || d > std::numeric_limits<qint32>::max() ||
            d < std::numeric_limits<qint32>::min())
            falhaConversao("número inteiro");
        return static_cast<qint32>(std::llround(d));
    }
    bool ok = false;
    const qint64 n = v.trimmed().toLongLong(&ok);
    if (!ok || n > std::numeric_limits<qint32>::max() || n < std::numeric_limits<qint32>::min())
        falhaConversao("número inteiro");
    return static_cast<qint32>(n);
}

// Null reads as 0. A numeric with more digits than a double can hold comes back rounded.
double TCampo::comoDouble() const {
    if (nulo()) return 0;
    const QByteArray v = fResultado->valor(fLinha, fColuna).trimmed();
    if (fResultado->tipoColuna(fColuna) == kBool) return v == "t" ? 1 : 0;
    // The server's spellings of the special values, the same that textoDouble writes.
    if (v == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (v == "Infinity") return std::numeric_limits<double>::infinity();
    if (v == "-Infinity") return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok) falhaConversao("número");
    return d;
}

// Null reads as false. Numeric columns are true for anything but zero; in other columns a few
// words are accepted without regard to case, so "Sim" is true, and empty text is false. A
// different word, such as "talvez", throws.
bool TCampo::comoBooleano() const {
    if (nulo()) return false;
    const QByteArray v = fResultado->valor(fLinha, fColuna).trimmed().toLower();
    const Oid tipo = fResultado->tipoColuna(fColuna);
    if (tipo == kBool) return v == "t";
    if (tipo == kInt2 || tipo == kInt4 || tipo == kInt8 || tipo == kOid || tipo == kNumeric ||
        tipo == kFloat4 || tipo == kFloat8)
        return comoDouble() != 0;
    if (v == "t" || v == "true" || v == "1" || v == "s" || v == "sim") return true;
    if (v == "f" || v == "false" || v == "0" || v == "n" || v == "nao" || v.isEmpty()) return false;
    falhaConversao("valor lógico");
}

// For a column with time zone the date is the one in local time: 2024-03-05 01:00:00+00 on a
// machine three hours behind UTC gives 4 March.
QDate TCampo::comoData() const {
    return comoDataHora().date();
}

// Null gives an invalid QDateTime without an error, while text that cannot be read throws; callers
// can thus take an invalid result to mean null.
QDateTime TCampo::comoDataHora() const {
    if (nulo()) return {};
    const QDateTime d = lerDataHora(fResultado->valor(fLinha, fColuna));
    if (!d.isValid()) falhaConversao("data e hora");
    return d;
}

// Reads the ISO form that abrir requests through DateStyle, by fixed positions. Unreadable text
// gives an invalid QDateTime and no exception. That includes "infinity", which is shorter than a
// date, and years of more than four digits, whose dashes fall elsewhere.
QDateTime lerDataHora(const QByteArray& bruto) {
    const QByteArray t = bruto.trimmed();
    // yyyy-mm-dd[ hh:mm:ss[.ffffff]][+hh[:mm[:ss]]]
    if (t.size() < 10 || t[4] != '-' || t[7] != '-') return {};
    bool ok1 = false, ok2 = false, ok3 = false;
    const QDate data(t.left(4).toInt(&ok1), t.mid(5, 2).toInt(&ok2), t.mid(8, 2).toInt(&ok3));
    if (!ok1 || !ok2 || !ok3 || !data.isValid()) return {};
    // A plain date becomes midnight.
    if (t.size() == 10) return QDateTime(data, QTime(0, 0));
    if (t.size() < 19 || t[10] != ' ' || t[13] != ':' || t[16] != ':') return {};
    const int h = t.mid(11, 2).toInt(&ok1), m = t.mid(14, 2).toInt(&ok2), s = t.mid(17, 2).toInt(&ok3);
    if (!ok1 || !ok2 || !ok3) return {};
    qsizetype i = 19;
    int ms = 0;
    if (i < t.size() && t[i] == '.') {
        qsizetype j = i + 1;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])))
            ++j;
        // The padding makes short fractions count properly: ".5" becomes "500", or 500 ms. Digits
        // after the third serve only for the rounding.
        const QByteArray frac = (t.mid(i + 1, j - i - 1) + "000").left(3);
        ms = frac.toInt();
        // Round to the millisecond that QTime keeps.
        if (j - i - 1 > 3 && t[i + 4] >= '5') ++ms;
        i = j;
    }
    QTime hora(h, m, s);
    if (!hora.isValid()) return {};
    QDateTime r(data, hora);
    // Added after the time is built, because rounding can give 1000, which a QTime would not
    // accept: 23:59:59.9996 becomes 999 + 1 ms and carries over to midnight of the next day.
    r = r.addMSecs(ms);
    if (i == t.size()) return r;
    // An offset from UTC: the instant is taken to local time.
    const char sinal = t[i];
    if (sinal != '+' && sinal != '-') return {};
    const QList<QByteArray> partes = t.mid(i + 1).split(':');
    // Sums hours, minutes and seconds with factors 3600, 60 and 1: "-03:30" gives 3 * 3600 + 30 *
    // 60 = 12600, then -12600 through the sign. After the third part the factor is 0, so a fourth
    // one is refused.
    int segundos = 0;
    int fator = 3600;
    for (const QByteArray& p : partes) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || fator == 0) return {};
        segundos += v * fator;
        fator /= 60;
    }
    if (sinal == '-') segundos = -segundos;
    QDateTime comDeslocamento(r.date(), r.time(), Qt::OffsetFromUTC, segundos);
    return comDeslocamento.toLocalTime();
}

// ---------------------------------------------------------------------------------------------- connection

TConexao::TConexao() = default;

TConexao::~TConexao() {
    fechar();
}

// May be called repeatedly, and also frees a connection that failed to open. Notices already
// collected stay until tomarAvisos takes them.
void TConexao::fechar() {
    if (fConexao) {
        PQfinish(fConexao);
        fConexao = nullptr;
    }
}

// Tells the state libpq last knew; it does not probe the server, so a link that has just dropped
// can still count as connected until the next read or write.
bool TConexao::conectada() const {
    return fConexao && PQstatus(fConexao) == CONNECTION_OK;
}

int TConexao::pidServidor() const {
    return conectada() ? PQbackendPID(fConexao) : 0;
}

int TConexao::soquete() const {
    return fConexao ? PQsocket(fConexao) : -1;
}

// Called by libpq with the pointer given to PQsetNoticeReceiver, so the TConexao must stay at the
// same address while connected. Past kLimiteAvisos the notices are only counted, which bounds the
// memory a talkative server can take. The fields are copied, since the notice belongs to libpq.
void TConexao::receberAviso(void* conexao, const pg_result* aviso) {
    auto* dono = static_cast<TConexao*>(conexao);
    if (static_cast<int>(dono->fAvisos.size()) >= kLimiteAvisos) {
        ++dono->fAvisosOmitidos;
        return;
    }
    const auto campo = [aviso](int codigo) {
        const char* valor = PQresultErrorField(aviso, codigo);
        return valor ? Codificacao::comEscapes(QString::fromUtf8(valor)) : QString();
    };
    TAviso a;
    a.gravidade = campo(PG_DIAG_SEVERITY);
    a.sqlState = campo(PG_DIAG_SQLSTATE);
    a.mensagem = campo(PG_DIAG_MESSAGE_PRIMARY);
    for (const QString& mais : {campo(PG_DIAG_MESSAGE_DETAIL), campo(PG_DIAG_MESSAGE_HINT)})
        if (!mais.isEmpty()) a.mensagem += QStringLiteral(" — ") + mais;
    dono->fAvisos.push_back(std::move(a));
}

// Hands over the notices and starts again from zero. If some were dropped, a last entry tells how
// many, so the list can be one longer than kLimiteAvisos.
std::vector<TAviso> TConexao::tomarAvisos() {
    std::vector<TAviso> avisos = std::move(fAvisos);
    // A vector that was moved from has no guaranteed content, so it is emptied explicitly.
    fAvisos.clear();
    if (fAvisosOmitidos > 0) {
        avisos.push_back({QStringLiteral("NOTICE"), {},
                          QStringLiteral("o servidor mandou mais %1 avisos, que não foram guardados")
                              .arg(fAvisosOmitidos)});
        fAvisosOmitidos = 0;
    }
    return avisos;
}

// Drops the current connection first, so a failure at any later step leaves this object closed.
// Collects the settings, lets conectar do the work and turns its raw errors into texts for the
// user.
void TConexao::abrir() {
    fechar();
    auto falha = [](const QString& msg) {
        return EBancoDados(QStringLiteral("Não foi possível conectar ao banco de dados: %1").arg(msg),
                           QStringLiteral("08001"), msg);
    };

    // Keywords and values kept alive until the connection call returns.
    std::vector<QByteArray> chaves;
    std::vector<QByteArray> valores;
    // Setting a keyword again replaces its value, so each one appears once in the lists.
    auto por = [&](const char* chave, const QByteArray& valor) {
        for (std::size_t k = 0; k < chaves.size(); ++k)
            if (chaves[k] == chave) {
                valores[k] = valor;
                return;
            }
        chaves.emplace_back(chave);
        valores.push_back(valor);
    };
    const TParametrosConexao& p = fParametros;
    por("host", p.servidor.toUtf8());
    por("port", QByteArray::number(p.porta));
    por("dbname", p.banco.toUtf8());
    // User and password are passed only when given; otherwise libpq applies its own defaults, such
    // as PGPASSWORD or the password file.
    if (!p.usuario.isEmpty()) por("user", p.usuario.toUtf8());
    if (!p.senha.isEmpty()) por("password", p.senha.toUtf8());
    const int espera = p.esperaConexaoSegundos;
    if (espera > 0) por("connect_timeout", QByteArray::number(espera));
    // A link that stops forwarding but stays open is found by the system's probes in about a minute, even
    // while no call is waiting.
    por("keepalives", "1");
    por("keepalives_idle", QByteArray::number(kKeepaliveOcioso));
    por("keepalives_interval", QByteArray::number(kKeepaliveIntervalo));
    por("keepalives_count", QByteArray::number(kKeepaliveTentativas));
    // At least one second: 0 or a negative setting gives 1000 ms, not an unlimited wait. The
    // connection wait differs, as 0 there means no limit.
    fLimiteChamadaMs = 1000 * qMax(1, p.limiteChamadaSegundos);
    // TLS: the mode, and the authorities that verify the server (given, or the system's where the mode
    // verifies; a file given for a weaker mode makes libpq verify against it, as its documentation says).
    const QString modo = p.modoTls.trimmed();
    por("sslmode", modo.toLatin1());
    const QString raizes = p.raizesTls.trimmed();
    if (!raizes.isEmpty()) {
        // Checked here so that the error names the setting and the path before any contact with
        // the server.
        const QFileInfo arquivo(raizes);
        if (!arquivo.isFile() || !arquivo.isReadable())
            throw EConexaoSegura(
                QStringLiteral("O arquivo de autoridades da configuração \"DbSslRootCert\" não existe ou não pode "
                               "ser lido: %1")
                    .arg(raizes),
                QStringLiteral("08001"), {});
        por("sslrootcert", QFile::encodeName(raizes));
    } else if (modo.startsWith(QLatin1String("verify-"))) {
        const QByteArray sistema = raizesDoSistema();
        if (sistema.isEmpty())
            throw EConexaoSegura(QStringLiteral("Não foram encontradas as autoridades confiáveis do sistema, "
                                                "exigidas pela configuração \"DbSslMode\" (\"%1\"): informe o "
                                                "arquivo PEM delas na configuração \"DbSslRootCert\".")
                                     .arg(modo),
                                 QStringLiteral("08001"), {});
        por("sslrootcert", sistema);
    }
    // The password never goes out in clear: libpq from version 16 refuses that request itself; for older ones
    // the connection step below looks at the server's request before libpq answers it.
    if (PQlibVersion() >= 160000) por("require_auth", "!password");
    // The whole layer converts with toUtf8 and fromUtf8, so the session must use the same encoding
    // whatever the database has.
    por("client_encoding", "UTF8");
    // ISO output for the readers of this layer; day-month-year input for date texts that the server casts.
    por("options", "-c DateStyle=ISO,DMY");
    por("application_name", "Tessera");

    QString host;
    for (std::size_t i = 0; i < chaves.size(); ++i)
        if (chaves[i] == "host") host = QString::fromUtf8(valores[i]);
    // These pointers lead into chaves and valores, which must not change from here until conectar
    // returns.
    std::vector<const char*> k;
    std::vector<const char*> v;
    for (std::size_t i = 0; i < chaves.size(); ++i) {
        k.push_back(chaves[i].constData());
        v.push_back(valores[i].constData());
    }
    // libpq finds the end of both lists by the null keyword.
    k.push_back(nullptr);
    v.push_back(nullptr);
    // EEsperaInterrompida is an EBancoDados, so it has to be caught before the general case or it
    // would be reported as a failed connection. What conectar throws as a plain EBancoDados has no
    // user text yet; it is written here from the server's message.
    try {
        conectar(k.data(), v.data(), espera > 0 ? 1000 * espera : -1);
    } catch (const EEsperaInterrompida&) {
        throw;
    } catch (const EConexaoSegura&) {
        throw;
    } catch (const EBancoDados& e) {
        const QString tls = falhaTls(e.mensagemServidor(), host, modo);
        if (!tls.isEmpty()) throw EConexaoSegura(tls, QStringLiteral("08001"), e.mensagemServidor());
        throw falha(e.mensagemServidor());
    }
}

// Opens without blocking the caller beyond the watch's interval: libpq's steps (name lookup aside) run one at
// a time while the socket is awaited. The limit covers the whole attempt on this host and port, as set (libpq's
// own limit, which only its blocking call applies, never waits less than two seconds).
void TConexao::conectar(const char* const* chaves, const char* const* valores, int esperaMs) {
    ofertarCurvasDosServidores();
    // expand_dbname 0: a database name is only a name, never further connection settings.
    fConexao = PQconnectStartParams(chaves, valores, 0);
    if (!fConexao) throw EBancoDados({}, QStringLiteral("08001"), QStringLiteral("sem memória para a conexão"));
    // Before anything is read from the server: its notices are collected, never printed raw.
    PQsetNoticeReceiver(fConexao, &TConexao::receberAviso, this);
    const QDeadlineTimer prazo = esperaMs > 0 ? QDeadlineTimer(esperaMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    // libpq asks that the first wait be for writing, as if PQconnectPoll had just requested it.
    PostgresPollingStatusType etapa = PGRES_POLLING_WRITING;
    while (PQstatus(fConexao) != CONNECTION_BAD && etapa != PGRES_POLLING_OK && etapa != PGRES_POLLING_FAILED) {
        bool pronto = false;
        // Waits in slices until the socket is ready in the direction libpq asked for. The socket
        // is fetched anew each time, since libpq may replace it when it moves on to another
        // address.
        while (!pronto) {
            if (!continuar()) {
                fechar();
                throw EEsperaInterrompida();
            }
            // Without a limit the remaining time is -1, so only 0 means expired; the wait below
            // replaces -1 by the slice length.
            const qint64 resta = prazo.remainingTime();
            if (resta == 0) {
                fechar();
                throw EBancoDados({}, QStringLiteral("08001"),
                                  QStringLiteral("tempo de conexão esgotado (%1 s, configuração \"DbConnectTimeout\")")
                                      .arg(esperaMs / 1000));
            }
            const bool ler = etapa == PGRES_POLLING_READING;
            const Soquete::TDesfecho desfecho =
                Soquete::esperar(PQsocket(fConexao), ler, !ler,
                                 static_cast<int>(resta < 0 ? kIntervaloVigiaMs : qMin<qint64>(resta, kIntervaloVigiaMs)))
                    .desfecho;
            // A socket that cannot be waited on counts as ready: the next step reports what went wrong.
            pronto = desfecho == Soquete::TDesfecho::Pronto || desfecho == Soquete::TDesfecho::Falhou;
        }
        // Must stand between the wait and PQconnectPoll, which would answer the request. The
        // connection is closed before the error is thrown, so the password stays here.
        if (pedeSenhaAberta(fConexao)) {
            fechar();
            throw EConexaoSegura(
                QStringLiteral("O servidor do município pediu a senha sem criptografia e ela não foi enviada. "
                               "Um servidor legítimo não pede isso: confira com a TI da prefeitura o servidor e a "
                               "configuração \"DbSslMode\"."),
                QStringLiteral("28000"), QStringLiteral("clear-text password requested"));
        }
        // Called only after the wait, as it could block on a socket that is not ready. Its answer
        // tells whether to wait for reading or writing next, or that the attempt has ended.
        etapa = PQconnectPoll(fConexao);
    }
    if (PQstatus(fConexao) != CONNECTION_OK) {
        // The message is copied before fechar, because PQfinish frees it.
        const QString msg = texto(PQerrorMessage(fConexao));
        fechar();
        throw EBancoDados({}, QStringLiteral("08001"), msg);
    }
}

// Runs a single statement with its parameters; the server refuses several in one text on this
// path. The null lengths and formats mean text parameters, and the final 0 asks for text results,
// which the readers of TCampo expect.
TResultado TConexao::executar(const TComandoPronto& comando) {
    if (!conectada())
        throw EBancoDados(QStringLiteral("Não há conexão aberta com o banco de dados."),
                          QStringLiteral("08003"), {});
    const bool enviado = PQsendQueryParams(fConexao, comando.texto.constData(), comando.quantidade(),
                                           comando.tipos.data(), comando.ponteiros.data(), nullptr, nullptr, 0);
    return aguardarResultado(enviado);
}

// Takes several statements separated by semicolons, without parameters. The server runs them as
// one transaction unless the script controls transactions itself, so an error undoes the earlier
// ones too.
TResultado TConexao::executarScript(const QString& sql) {
    if (!conectada())
        throw EBancoDados(QStringLiteral("Não há conexão aberta com o banco de dados."),
                          QStringLiteral("08003"), {});
    return aguardarResultado(PQsendQuery(fConexao, sql.toUtf8().constData()));
}

TResultado TConexao::aguardarResultado(bool enviado) {
    if (!enviado) {
        // Throws for the empty result, with the connection's message; the return after it is never
        // reached.
        verificarResultado(TResultado(), fConexao);
        return TResultado();
    }
    // Every result of the command, within one limit for the whole answer: the first error, else the last
    // result, as a blocking call would give.
    const QDeadlineTimer prazo(fLimiteChamadaMs);
    TResultado guardado;
    bool guardouErro = false;
    while (true) {
        const TEspera espera = esperarResposta(*this, fConexao, prazo);
        // Closing is part of the contract: a late answer could otherwise be taken for that of the
        // next command. An open transaction is lost with the connection.
        if (espera == TEspera::Interrompida) {
            fechar();
            throw EEsperaInterrompida();
        }
        if (espera == TEspera::Esgotada) {
            // The server may still be working on it; nothing more is read from this connection.
            fechar();
            throw falhaSemResposta(fLimiteChamadaMs);
        }
        // libpq accepts a new command only after PQgetResult has returned null, so the loop reads
        // on to that point, even after an error.
        TResultado r(PQgetResult(fConexao));
        if (r.vazio()) break;
        if (guardouErro) continue;
        const ExecStatusType st = PQresultStatus(r.nativo());
        // Once an error is kept, later results are read and discarded. Before that, each result
        // replaces and frees the previous one, so a script of two selects returns the rows of the
        // second.
        guardouErro = st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY;
        guardado = std::move(r);
    }
    verificarResultado(guardado, fConexao);
    return guardado;
}

// ------------------------------------------------------------------------------------------------- queries

void TConsulta::definirSQL(const QString& sql) {
    fechar();
    if (sql != fComando.original || fComando.texto.isEmpty()) fComando = converterNomes(sql);
    fParametros.clear();
    fParametros.reserve(static_cast<std::size_t>(fComando.nomes.size()));
    for (const QString& nome : fComando.nomes)
        fParametros.emplace_back(nome);
}

// The keys are in lower case, so a name already written that way is found without a conversion.
// The reference returned is valid until the next definirSQL, which rebuilds the list.
TParametro& TConsulta::parametro(const QString& nome) {
    auto it = fComando.indice.constFind(nome);
    if (it == fComando.indice.constEnd()) it = fComando.indice.constFind(nome.toLower());
    if (it != fComando.indice.constEnd()) return fParametros[static_cast<std::size_t>(*it)];
    throw EBancoDados(QStringLiteral("A consulta não tem o parâmetro \"%1\".").arg(nome), {}, {});
}

// The old result goes first, so if the command fails the query stays closed instead of showing old
// rows. It stands on row 0 even when no rows came back.
void TConsulta::abrir() {
    fechar();
    fResultado = fConexao->executar(prepararComando(fComando, fParametros));
    fLinha = 0;
}

// For commands whose rows are of no interest: the result is discarded, but an error still throws.
void TConsulta::executar() {
    fechar();
    fConexao->executar(prepararComando(fComando, fParametros));
}

void TConsulta::fechar() {
    fResultado = TResultado();
    fLinha = 0;
}

// A closed query throws, whereas an open one without rows gives a field that reads as null.
TCampo TConsulta::campo(const QString& nome) const {
    if (fResultado.vazio())
        throw EBancoDados(QStringLiteral("A consulta não está aberta para ler a coluna \"%1\".").arg(nome),
                          {}, {});
    return BancoDados::campo(fResultado, fLinha, nome);
}

// The field keeps a pointer to the result, not the value, so the result must outlive it. A field
// taken from a TConsulta reads as null after fechar, and after another abrir it reads the new
// result at the same row and column.
TCampo campo(const TResultado& resultado, int linha, const QString& nome) {
    const int coluna = resultado.indiceColuna(nome);
    if (coluna < 0)
        throw EBancoDados(QStringLiteral("A coluna \"%1\" não existe no resultado da consulta.").arg(nome),
                          {}, {});
    return TCampo(&resultado, linha, coluna, nome);
}

} // namespace BancoDados
