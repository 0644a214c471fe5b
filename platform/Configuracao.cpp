/*
 * Reads settings from the user's INI file and the publisher's, checks and caches them, and hands
 * them out as one value object. carregar takes the lock, brings one cache per file up to date
 * through atualizar, which has examinar check the file before QSettings reads it, then merges both
 * key by key over the defaults. A value that interpretarDefinicao refuses is kept with its error
 * text, which TConfiguracao throws when the key is read. definir writes one key to the user's file
 * under the same lock and invalidates that cache.
 */
#include "platform/Configuracao.h"

#include "platform/ArquivoPrivado.h"
#include "platform/ArquivoSistema.h"
#include "platform/Falha.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

namespace Configuracao {
namespace {

// A new key needs a row at the position it has in Chave. Columns left out fall back to 0 or null,
// which tabelaCoerente accepts only for kinds that don't use them.
constexpr TDefinicao kTabela[] = {
    // key, name in the file, default, kind, secret, required, minimum, maximum, accepted words
    {Chave::DbUserName, "DbUserName", "nfse", Tipo::Texto, false, true},
    {Chave::DbPassword, "DbPassword", "", Tipo::Texto, true, true},
    {Chave::DbConnectTimeout, "DbConnectTimeout", "10", Tipo::Segundos, false, false, 1, 3600},
    {Chave::MunicipalHostDomain, "MunicipalHostDomain", "", Tipo::Texto, false, true},
    {Chave::HomologationHost, "HomologationHost", "", Tipo::Texto, false, true},
    {Chave::ApiHost, "ApiHost", "", Tipo::Servidor, false, true},
    {Chave::ApiToken, "ApiToken", "", Tipo::Texto, true, true},
    {Chave::ApiCaFile, "ApiCaFile", "", Tipo::Arquivo, false, false},
    {Chave::InstallerPublisher, "InstallerPublisher", "", Tipo::Texto, false, true},
    {Chave::InstallerCaFile, "InstallerCaFile", "", Tipo::Arquivo, false, false},
    {Chave::NoteSignatureConstant, "NoteSignatureConstant", "", Tipo::Texto, true, true},
    {Chave::SendWindow, "SendWindow", "512", Tipo::Inteiro, false, false, 1, 1024},
    {Chave::DbSslMode, "DbSslMode", "verify-full", Tipo::Opcao, false, false, 0, 0,
     "disable allow prefer require verify-ca verify-full"},
    {Chave::DbSslRootCert, "DbSslRootCert", "", Tipo::Arquivo, false, false},
    {Chave::DbCallTimeout, "DbCallTimeout", "60", Tipo::Segundos, false, false, 1, 3600},
};
constexpr std::size_t kQuantidade = std::size(kTabela);

// The table is indexed by the key: one row per key, in the enum's order.
static_assert(kQuantidade == kQuantidadeChaves);
// Runs at compile time, so a row out of order or a default outside its own range stops the build
// instead of failing at a read.
consteval bool tabelaCoerente() {
    for (std::size_t i = 0; i < kQuantidade; ++i) {
        const TDefinicao& d = kTabela[i];
        if (static_cast<std::size_t>(d.chave) != i) return false;
        // A secret is never built in.
        if (d.segredo && d.padrao[0] != '\0') return false;
        if (d.tipo == Tipo::Inteiro || d.tipo == Tipo::Segundos) {
            // The minimum of at least 1 also rules out an empty numeric default, because the loop
            // below would leave n at 0.
            if (d.minimo < 1 || d.maximo < d.minimo) return false;
            int n = 0;
            // Builds the number digit by digit: "512" gives 5, 51, 512, which lies within
            // SendWindow's 1 to 1024.
            for (const char* c = d.padrao; *c; ++c)
                n = n * 10 + (*c - '0');
            if (n < d.minimo || n > d.maximo) return false;
        }
        // Accepted words belong to Opcao rows and to no others; interpretarDefinicao and aceita
        // split opcoes without testing it for null.
        if ((d.tipo == Tipo::Opcao) != (d.opcoes != nullptr)) return false;
    }
    return true;
}
static_assert(tabelaCoerente());

QString texto(const char* c) {
    return QString::fromUtf8(c);
}

// Who the file is: a read with the same identity reads the same bytes.
struct TIdentidade {
    // The path is part of the identity because one cache can be asked for different files, as with
    // the publisher's path passed to carregar. For a missing file arquivo stays at its default, so
    // two loads without the file compare equal and reuse the cached defaults.
    QString caminho;
    bool existe = false;
    ArquivoSistema::TIdentidade arquivo;

    bool operator==(const TIdentidade&) const = default;
};

// What one settings file held at its last reading, one entry per key in table order. Use it only
// while holding trava. valido says whether identidade and lidos may be reused.
struct TCache {
    Origem origem = Origem::Usuario;
    bool valido = false;
    TIdentidade identidade;
    QString erro; // the file cannot be trusted
    std::array<TValor, kQuantidade> lidos;
};

// Guards both caches. QMutex is not recursive, so code running under it must not call carregar or
// definir again, or the thread would block on itself.
QMutex& trava() {
    static QMutex m;
    return m;
}

TCache& cache() {
    static TCache c;
    return c;
}

// Sets origem once, on first use: atualizar relies on it to choose the stricter checks and the
// handling of relative paths.
TCache& cachePublicador() {
    static TCache c = [] {
        TCache n;
        n.origem = Origem::Publicador;
        return n;
    }();
    return c;
}

// A path as a shell word, for the commands the messages suggest.
QString palavraShell(const QString& caminho) {
    // One character outside the plain set is enough to quote the whole path. Inside single quotes
    // a quote must be closed, escaped and reopened: /tmp/d'or becomes '/tmp/d'\''or'.
    for (const QChar c : caminho)
        if (!(c.isLetterOrNumber() || QStringLiteral("/._-+,:@%").contains(c)))
            return QLatin1Char('\'') + QString(caminho).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                   QLatin1Char('\'');
    return caminho;
}

// The suggested chown takes a name or a number, so an account without a login name still gets a
// usable command.
QString nomeUsuario() {
    const ArquivoSistema::TDono eu = ArquivoSistema::TDono::atual();
    const QString login = eu.login();
    return login.isEmpty() ? eu.numero() : login;
}

// The file decides where tokens and passwords go: refuse it, as the secure shell does, when it is not a plain
// file, when another user (other than the administrator) owns it, or when others may change it.
void conferirConfianca(const QString& caminho, const ArquivoSistema::TEstado& st) {
    const QString palavra = palavraShell(caminho);
    // Builds the exception and leaves the throw to the caller. The three texts go into one arg
    // call, so a percent sign in the path is not taken for a placeholder.
    const auto recusa = [&caminho](const QString& porque, const QString& correcao) {
        return EFalha::erro(
            QStringLiteral("O arquivo de configurações %1 %2 e não será usado: quem pode alterá-lo "
                           "decide para onde vão as senhas.\rConfira o conteúdo e corrija com: %3")
                .arg(caminho, porque, correcao));
    };
    // The type comes first because the advice of the later checks, chown and chmod, would not turn
    // a folder or a device into a settings file.
    if (st.tipo != ArquivoSistema::TTipo::Comum)
        throw EFalha::erro(QStringLiteral("O arquivo de configurações %1 não é um arquivo comum e não será "
                                          "lido.\rTroque-o por um arquivo de texto com as configurações.")
                               .arg(caminho));
    if (st.dono != ArquivoSistema::TDono::atual() && !st.dono.administrador())
        throw recusa(
            QStringLiteral("pertence a outro usuário"),
            QStringLiteral("chown %1 %2 (como administrador) e chmod 600 %2").arg(nomeUsuario(), palavra));
    if (st.outrosAlteram)
        throw recusa(QStringLiteral("pode ser alterado por outros usuários"),
                     QStringLiteral("chmod 600 ") + palavra);
}

// The file holds secrets: one that others may read is made owner-only (when this user may change it), also
// when someone created it by hand.
void restringir(const QString& caminho, ArquivoSistema::TEstado& st) {
    // A failed change is not an error here: st stays as it was and the file is still used, since
    // conferirConfianca has already refused one that others may change.
    if (st.soDoDono || !ArquivoPrivado::restringir(caminho)) return;
    // Changing the permissions also changes the file's times, which are part of its identity.
    // Without this second look the cache would store the old identity and the next load would read
    // the file again for nothing.
    if (ArquivoSistema::TEstado depois = ArquivoSistema::olhar(caminho); !depois.erro) st = std::move(depois);
}

EFalha ilegivel(const QString& caminho, const QString& motivo) {
    return EFalha::erro(QStringLiteral("O arquivo de configurações %1 não pode ser lido (%2) e não será usado: as "
                                       "configurações do publicador ficam de fora.\rUse o Tessera com o usuário "
                                       "que o instalou, ou instale-o com o seu usuário.")
                            .arg(caminho, motivo));
}

// Stats the file, checks that it can be trusted and makes it owner-only. False when there is no file. The
// publisher's file lies in the version's folder: a link there is refused (it would take the secrets, and the
// chmod, to a file elsewhere), and so is a file this user cannot read, which would otherwise leave every key
// unset without a word.
bool examinar(const QString& caminho, ArquivoSistema::TEstado& st, bool doPublicador = false) {
    using ArquivoSistema::TCausa;
    if (doPublicador) {
        st = ArquivoSistema::olhar(caminho, ArquivoSistema::TLinks::NaoSeguir);
        if (st.erro) {
            // Only a missing file or folder means that there are no publisher settings. Other
            // failures are thrown, so that the user learns why those values are not in force.
            if (st.erro.causa == TCausa::NaoExiste || st.erro.causa == TCausa::ForaDePasta) return false;
            throw ilegivel(caminho, st.erro.motivo);
        }
        if (st.tipo == ArquivoSistema::TTipo::Link)
            throw EFalha::erro(QStringLiteral("O arquivo de configurações %1 é um link simbólico e não será "
                                              "lido.\rTroque-o pelo próprio arquivo de texto com as configurações.")
                                   .arg(caminho));
    }
    st = ArquivoSistema::olhar(caminho);
    if (st.erro) return false;
    // Trust is checked before the permissions are touched, so a file that is refused is left
    // unchanged.
    conferirConfianca(caminho, st);
    restringir(caminho, st);
    if (doPublicador) {
        // Looking at a file does not prove that this user may read it, so it is opened once here.
        // QSettings would not throw on an unreadable file; the keys would just seem unset.
        const ArquivoSistema::TAberto aberto =
            ArquivoSistema::abrirSemEsperar(caminho, ArquivoSistema::TLinks::NaoSeguir);
        if (!aberto.aberto()) throw ilegivel(caminho, aberto.erro().motivo);
    }
    return true;
}

QString invalido(const TDefinicao& d, const QString& aceita, const QString& arquivo) {
    return QStringLiteral("A configuração \"%1\" tem um valor inválido.\r%2 Corrija-a no arquivo de "
                          "configurações: %3")
        .arg(texto(d.nome), aceita, arquivo);
}

// The middle sentence of the message built by invalido. Texto and Arquivo return an empty text
// because interpretarDefinicao refuses no value of these kinds.
QString aceita(const TDefinicao& d) {
    switch (d.tipo) {
    case Tipo::Texto:
    case Tipo::Arquivo:
        break;
    case Tipo::Inteiro:
        return QStringLiteral("Ela aceita um número inteiro de %1 a %2.").arg(d.minimo).arg(d.maximo);
    case Tipo::Segundos:
        return QStringLiteral("Ela aceita um número inteiro de segundos, de %1 a %2.")
            .arg(d.minimo)
            .arg(d.maximo);
    case Tipo::Opcao:
        return QStringLiteral("Ela aceita um destes valores: %1.")
            .arg(texto(d.opcoes).split(QLatin1Char(' ')).join(QStringLiteral(", ")));
    case Tipo::Servidor:
        return QStringLiteral("Ela aceita só o nome ou o endereço de um servidor, com a porta opcional (por "
                              "exemplo, exemplo.com.br ou exemplo.com.br:8443).");
    }
    return {};
}

// A host name (letters, digits and inner hyphens in dot-separated labels) or IPv4 address, optionally
// followed by ":" and a port from 1 to 65535. Nothing else may reach a URL: no user part, path, query,
// fragment or space.
bool servidorValido(QStringView t) {
    QStringView host = t;
    // Searching from the end splits "exemplo.com.br:8443" into host and port. An IPv6 address such
    // as "::1" leaves ":" as the host, which the label check refuses.
    const qsizetype doisPontos = t.lastIndexOf(QLatin1Char(':'));
    if (doisPontos >= 0) {
        const QStringView porta = t.mid(doisPontos + 1);
        host = t.left(doisPontos);
        // A colon without a port is refused. Five digits at most keep toInt from overflowing, and
        // the range check then refuses values such as 65536.
        if (porta.isEmpty() || porta.size() > 5) return false;
        for (const QChar c : porta)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        const int n = porta.toInt();
        if (n < 1 || n > 65535) return false;
    }
    if (host.isEmpty() || host.size() > 253) return false;
    // split keeps empty pieces, so "a..b", a leading dot and a trailing dot all fail the label
    // test.
    for (const QStringView rotulo : host.split(QLatin1Char('.'))) {
        if (rotulo.isEmpty() || rotulo.size() > 63) return false;
        if (rotulo.front() == QLatin1Char('-') || rotulo.back() == QLatin1Char('-')) return false;
        // isDigit also accepts digits of other scripts; the comparison with 127 keeps the name
        // ASCII.
        for (const QChar c : rotulo)
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-')) ||
                c.unicode() > 127)
                return false;
    }
    return true;
}

// The value of a key as a file (arquivo; the user's when empty) or the program holds it.
TValor interpretarDefinicao(const TDefinicao& d, const QVariant& v, Origem origem, QString arquivo = {}) {
    if (arquivo.isEmpty()) arquivo = caminhoArquivo();
    TValor r;
    // An invalid QVariant means that the key is not set, whatever origin the caller passed. A key
    // stored empty is valid and keeps the caller's origin.
    r.origem = v.isValid() ? origem : Origem::Padrao;
    const QString padraoTexto = texto(d.padrao);
    // Text keys keep a value stored empty (a required one is then refused as empty); the other kinds take an
    // empty value as unset.
    const QString bruto = v.isValid() ? v.toString() : padraoTexto;
    const QString limpo = bruto.trimmed();
    // Stays empty for an unset key, even where a default applies, because carregar looks at bruto
    // to decide whether the publisher sets the key.
    r.bruto = v.isValid() ? v.toString() : QString();
    switch (d.tipo) {
    case Tipo::Texto:
    case Tipo::Arquivo:
        r.texto = bruto;
        break;
    case Tipo::Servidor:
        r.texto = limpo;
        // An empty host is no error here. For a required key exigir reports it as not filled in,
        // which tells the user more than an invalid value would.
        if (!limpo.isEmpty() && !servidorValido(limpo)) r.erro = invalido(d, aceita(d), arquivo);
        break;
    case Tipo::Opcao: {
        r.texto = limpo.isEmpty() ? padraoTexto : limpo.toLower();
        // The whole word must match: " Verify-CA " becomes "verify-ca" and passes, while "verify"
        // alone is refused.
        if (!texto(d.opcoes).split(QLatin1Char(' ')).contains(r.texto)) r.erro = invalido(d, aceita(d), arquivo);
        break;
    }
    case Tipo::Inteiro:
    case Tipo::Segundos: {
        bool ok = true;
        // ok stays true for an empty value, which takes the default. Text such as "abc" sets it to
        // false, which skips the warning below and ends in the error.
        r.numero = limpo.isEmpty() ? padraoTexto.toInt() : limpo.toInt(&ok);
        // For DbConnectTimeout, 0 gives the warning and the default 10, while 5000 exceeds 3600
        // and is an error. SendWindow is an Inteiro, so 0 is an error there.
        if (ok && d.tipo == Tipo::Segundos && r.numero < d.minimo) {
            // The path goes into the last arg call: in an earlier one, a "%1" inside it would be
            // taken for a placeholder by the next call.
            r.aviso =
                QStringLiteral("A configuração \"%1\" vale %2, o que faria esperar para sempre: o Tessera "
                               "usa o padrão, %3 segundos.\r%4 Corrija-a no arquivo de configurações: %5")
                    .arg(texto(d.nome))
                    .arg(r.numero)
                    .arg(padraoTexto, aceita(d), arquivo);
            r.numero = padraoTexto.toInt();
        }
        if (!ok || r.numero < d.minimo || r.numero > d.maximo) r.erro = invalido(d, aceita(d), arquivo);
        // Written back from the number, so the text and the number agree: " 015 " reads as "15",
        // and a replaced time limit shows the default.
        r.texto = QString::number(r.numero);
        break;
    }
    }
    return r;
}

// Brings the cache up to the file as it is now. A file that cannot be trusted leaves its error in the cache.
void atualizar(TCache& c, const QString& caminho) {
    // The identity is taken before the contents are read. If the file changes in between, the
    // cache holds the older identity, and the next load sees the difference and reads again.
    TIdentidade id;
    id.caminho = caminho;
    ArquivoSistema::TEstado st;
    try {
        id.existe = examinar(id.caminho, st, c.origem == Origem::Publicador);
    } catch (const EFalha& f) {
        // The values of the last good reading remain in lidos but must not be used. carregar tests
        // erro first, and clearing valido forces a new reading once the file passes the checks.
        c.valido = false;
        c.erro = f.texto();
        return;
    }
    c.erro.clear();
    if (id.existe) id.arquivo = st.identidade;
    if (c.valido && c.identidade == id) return;

    std::optional<QSettings> s;
    // Without a file no QSettings is made, every value below stays invalid, and each key gets its
    // default.
    if (id.existe) s.emplace(id.caminho, QSettings::IniFormat);
    const QDir pasta = QFileInfo(id.caminho).absoluteDir();
    // The closing slash keeps a sibling folder out: for /opt/v1, the path /opt/v1-old/ca.pem does
    // not start with /opt/v1/.
    const QString dentro = QDir::cleanPath(pasta.absolutePath()) + QLatin1Char('/');
    for (std::size_t i = 0; i < kQuantidade; ++i) {
        QVariant v = s ? s->value(texto(kTabela[i].nome)) : QVariant();
        // The publisher's files travel beside its settings and are named relative to them, within its folder.
        QString fora;
        if (c.origem == Origem::Publicador && kTabela[i].tipo == Tipo::Arquivo && v.isValid()) {
            const QString nome = v.toString().trimmed();
            if (!nome.isEmpty()) {
                // In /opt/v1, "certs/ca.pem" becomes /opt/v1/certs/ca.pem; a complete path stays
                // as it is.
                v = pasta.absoluteFilePath(nome);
                // cleanPath resolves the ".." steps before the comparison: "../ca.pem" in /opt/v1
                // becomes /opt/ca.pem and is refused. A complete path is exempt, as the message
                // below says.
                if (QDir::isRelativePath(nome) && !QDir::cleanPath(v.toString()).startsWith(dentro)) fora = nome;
            }
        }
        c.lidos[i] = interpretarDefinicao(kTabela[i], v, c.origem, id.caminho);
        // Must follow interpretarDefinicao, which replaces the whole entry and would wipe the
        // error. Only this key fails; the others in the file stay usable.
        if (!fora.isEmpty())
            c.lidos[i].erro =
                QStringLiteral("A configuração \"%1\" do arquivo de configurações %2 aponta para fora da pasta dele "
                               "(%3).\rNesse arquivo, um caminho relativo precisa ficar dentro da pasta da versão: "
                               "corrija-o, ou use um caminho completo.")
                    .arg(texto(kTabela[i].nome), id.caminho, fora);
    }
    c.identidade = id;
    c.valido = true;
}

} // namespace

std::span<const TDefinicao> definicoes() {
    return kTabela;
}

// A plain index, with no search; tabelaCoerente guarantees that the row found belongs to the key.
const TDefinicao& definicao(Chave chave) {
    return kTabela[static_cast<std::size_t>(chave)];
}

QString nome(Chave chave) {
    return texto(definicao(chave).nome);
}

QString padrao(Chave chave) {
    return texto(definicao(chave).padrao);
}

QString caminhoArquivo() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset, so /home/ana gives
    // /home/ana/.config/tessera/tessera.ini.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tessera/tessera.ini");
}

TValor padraoDe(Chave chave) {
    return interpretarDefinicao(definicao(chave), QVariant(), Origem::Padrao);
}

// The QVariant made from a text is valid even when the text is empty, so the result keeps origem.
// An empty text stays empty for Texto and Arquivo, while numbers and options take their default.
TValor interpretar(Chave chave, const QString& valor, Origem origem) {
    return interpretarDefinicao(definicao(chave), QVariant(valor), origem);
}

QString caminhoPublicador() {
    // applicationDirPath needs an application object. The empty path returned without one makes
    // carregar use the user's file alone.
    if (!QCoreApplication::instance()) return {};
    return QCoreApplication::applicationDirPath() + QStringLiteral("/publicador.ini");
}

TConfiguracao carregar() {
    return carregar(caminhoPublicador());
}

TConfiguracao carregar(const QString& arquivoPublicador) {
    TConfiguracao r;
    // Held to the end, because the values are copied out of the shared caches. The returned object
    // owns its copies and needs no lock.
    QMutexLocker bloqueio(&trava());
    TCache& usuario = cache();
    atualizar(usuario, caminhoArquivo());
    TCache& publicador = cachePublicador();
    if (!arquivoPublicador.isEmpty()) atualizar(publicador, arquivoPublicador);
    for (const TCache* c : {&usuario, &publicador}) {
        // With no path given, the publisher's cache may still hold a file from an earlier load, so
        // neither its error nor its values may be used.
        if (c == &publicador && arquivoPublicador.isEmpty()) break;
        if (!c->erro.isEmpty()) {
            // One refused file blocks every key, including those the other file sets. The user's
            // file is tested first, so its error is the one reported when both fail.
            r.definirErroArquivo(c->erro);
            return r;
        }
    }
    for (std::size_t i = 0; i < kQuantidade; ++i) {
        // The user's value, unless the user's file leaves the key unset or empty where the publisher's sets it.
        const TValor& doUsuario = usuario.lidos[i];
        const TValor* doPublicador = arquivoPublicador.isEmpty() ? nullptr : &publicador.lidos[i];
        const bool publicadorDefine = doPublicador && !doPublicador->bruto.trimmed().isEmpty();
        // With 40 in the user's file and 20 in the publisher's, 40 is taken; with the user's
        // blank, 20. If only the user's file has the key and it is blank, that entry is kept, so
        // an empty DbUserName does not fall back to "nfse". A key set in neither keeps the default
        // from the constructor.
        if (doUsuario.origem != Origem::Padrao && (!publicadorDefine || !doUsuario.bruto.trimmed().isEmpty()))
            r.definir(kTabela[i].chave, doUsuario);
        else if (publicadorDefine)
            r.definir(kTabela[i].chave, *doPublicador);
    }
    return r;
}

void definir(Chave chave, const QString& novo) {
    QMutexLocker bloqueio(&trava());
    // Done before anything can throw, so the next load reads the file again however far the
    // writing got.
    cache().valido = false;
    const QString caminho = caminhoArquivo();
    // The folder must exist before criar can put a file in it.
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    // A new file is owner-only from its first byte.
    ArquivoPrivado::criar(caminho);
    ArquivoSistema::TEstado st;
    // Throws for a file that cannot be trusted, before the new value, possibly a password, is
    // written to it.
    examinar(caminho, st);
    {
        // The inner block ends the life of the QSettings object before the file is looked at
        // again; sync writes the value out at once.
        QSettings s(caminho, QSettings::IniFormat);
        s.setValue(nome(chave), novo);
        s.sync();
    }
    // Saving may put a new file in place of the old one, so the owner-only permissions are checked
    // once more afterwards.
    if (st = ArquivoSistema::olhar(caminho); !st.erro) restringir(caminho, st);
}

} // namespace Configuracao

// ------------------------------------------------------------------------------------------------ the value

using Configuracao::Origem;
using Configuracao::TValor;

// Gives each key a complete value, so a read finds a valid text and number even for keys that
// carregar leaves alone.
TConfiguracao::TConfiguracao() {
    for (const Configuracao::TDefinicao& d : Configuracao::definicoes())
        fValores[static_cast<std::size_t>(d.chave)] = Configuracao::padraoDe(d.chave);
}

// Gives the entry without looking at errors. A caller that wants to use the value goes through
// valor, inteiro or exigir.
const TValor& TConfiguracao::lido(Chave chave) const {
    return fValores[static_cast<std::size_t>(chave)];
}

QString TConfiguracao::valor(Chave chave) const {
    // The file's error comes first: the values then in fValores are not the ones the files set,
    // and using them would hide the problem.
    if (!fErroArquivo.isEmpty()) throw EFalha::erro(fErroArquivo);
    const TValor& v = lido(chave);
    if (!v.erro.isEmpty()) throw EFalha::erro(v.erro);
    return v.texto;
}

int TConfiguracao::inteiro(Chave chave) const {
    Q_ASSERT(Configuracao::definicao(chave).tipo == Configuracao::Tipo::Inteiro ||
             Configuracao::definicao(chave).tipo == Configuracao::Tipo::Segundos);
    // Called for its exceptions alone: a refused value still has a number, such as 0 for "abc",
    // which must not reach the caller.
    valor(chave);
    return lido(chave).numero;
}

QString TConfiguracao::exigir(Chave chave) const {
    const QString v = valor(chave);
    // Trimming serves the test alone. The value is returned with its spaces, which may be part of
    // a password.
    if (v.trimmed().isEmpty())
        throw EFalha::erro(
            QStringLiteral("A configuração \"%1\" não está preenchida.\rInforme-a no arquivo de "
                           "configurações: %2")
                .arg(Configuracao::nome(chave), Configuracao::caminhoArquivo()));
    return v;
}

void TConfiguracao::conferir(Chave chave) const {
    if (Configuracao::definicao(chave).exigida)
        exigir(chave);
    else
        valor(chave);
}

// A refused value throws at once, in the order of the list, while empty required keys are
// collected first. The user then sees every missing key in one message instead of one per attempt.
void TConfiguracao::conferirTodas(std::initializer_list<Chave> chaves) const {
    std::vector<Chave> vazias;
    for (const Chave chave : chaves) {
        const QString v = valor(chave);
        if (Configuracao::definicao(chave).exigida && v.trimmed().isEmpty()) vazias.push_back(chave);
    }
    // The value is known to be empty, so exigir throws here, with its wording for a single key.
    if (vazias.size() == 1) exigir(vazias.front());
    if (vazias.size() > 1) {
        QStringList nomes;
        for (const Chave chave : vazias)
            nomes << QLatin1Char('"') + Configuracao::nome(chave) + QLatin1Char('"');
        // The last name is taken off so that it can follow "e": three keys read as "ApiHost",
        // "ApiToken" e "DbPassword".
        const QString ultima = nomes.takeLast();
        throw EFalha::erro(QStringLiteral("As configurações %1 e %2 não estão preenchidas.\rInforme-as no arquivo "
                                          "de configurações: %3")
                               .arg(nomes.join(QStringLiteral(", ")), ultima, Configuracao::caminhoArquivo()));
    }
}

QStringList TConfiguracao::avisos() const {
    QStringList r;
    // When the file was refused every read throws its error, so warnings about single values would
    // only distract from it.
    if (!fErroArquivo.isEmpty()) return r;
    for (const TValor& v : fValores)
        if (!v.aviso.isEmpty()) r << v.aviso;
    return r;
}

// A text that the key does not accept is stored with its error and does not throw here; the
// exception comes when the key is read.
void TConfiguracao::definir(Chave chave, const QString& valor) {
    definir(chave, Configuracao::interpretar(chave, valor, Origem::Informada));
}

// Replaces the whole entry, error and warning included, but leaves fErroArquivo alone: after a
// file error, reads keep throwing even for a key set here.
void TConfiguracao::definir(Chave chave, const TValor& valor) {
    fValores[static_cast<std::size_t>(chave)] = valor;
}
