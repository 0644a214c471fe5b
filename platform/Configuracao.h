#pragma once

#include <QString>

#include <QStringList>

#include <array>
#include <initializer_list>
#include <span>

// Deployment settings: one INI file, tessera/tessera.ini under the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), keys in its [General] section. The file holds secrets, so it is kept
// owner-only, and it decides where tokens and passwords go, so a file that another user owns or may change is
// refused. Every key, its default, the kind of value it takes and whether it is secret or required are
// described once, in the table of Configuracao.cpp; secret defaults are empty. No value read here is ever
// logged or shown.
//
// The file is read at the edge (each program at its start, the window at each action) into a TConfiguracao,
// which the core takes by const&; nothing below the edge reads the file. The file's values are kept with its
// identity (device, inode, size, change times): a load after the file changed reads it again, every other
// load costs one stat. (Qt's INI reader keeps a copy of its own keyed by size and modification time in
// milliseconds, so a rewrite of the same size within the same millisecond goes unseen.)
namespace Configuracao {

// The keys, spelled as in the file.
enum class Chave {
    DbUserName,
    DbPassword,
    DbConnectTimeout,
    MunicipalHostDomain,
    HomologationHost,
    ApiHost,
    ApiToken,
    ApiCaFile,
    InstallerPublisher,
    InstallerCaFile,
    NoteSignatureConstant,
    SendWindow,
    DbSslMode,
    DbSslRootCert,
    DbCallTimeout,
};
// How many keys there are (DbCallTimeout is the last).
inline constexpr std::size_t kQuantidadeChaves = static_cast<std::size_t>(Chave::DbCallTimeout) + 1;

// What a key accepts. Empty text stands for "not set" in every kind: the default applies.
enum class Tipo {
    Texto,    // any text
    Inteiro,  // a whole number from minimo to maximo
    Segundos, // whole seconds up to maximo; 0 or less (forever) gives the default and a warning
    Opcao,    // one of the words of opcoes, in any case; read back in lower case
    Servidor, // a host name or IPv4 address, with an optional port: nothing that could change a URL around it
    Arquivo,  // the path of a file; in the publisher's file, relative to the folder that holds it
};

struct TDefinicao {
    Chave chave;
    const char* nome;
    const char* padrao;
    Tipo tipo;
    bool segredo;                 // never printed: whoever lists settings leaves it out
    bool exigida;                 // a step that uses it cannot do without it (see exigir)
    int minimo = 0;               // Inteiro and Segundos
    int maximo = 0;               // Inteiro and Segundos
    const char* opcoes = nullptr; // Opcao: the accepted words, separated by spaces
};

// Every key, in the order the documentation lists them.
std::span<const TDefinicao> definicoes();
const TDefinicao& definicao(Chave chave);

// The name of a key in the file.
QString nome(Chave chave);

// The default value of a key, as text.
QString padrao(Chave chave);

// Full path of the settings file (the user's).
QString caminhoArquivo();

// The publisher's settings file: publicador.ini in the folder of the running program (an installed version's
// folder, where the release puts it), so that an update brings the publisher's new values. Empty without an
// application object.
QString caminhoPublicador();

// Where a value came from.
enum class Origem {
    Padrao,     // the key's default: no file sets it
    Publicador, // the publisher's settings file, which travels with the program
    Usuario,    // the user's settings file
    Informada, // handed over by the program itself (a test, a value typed but not saved)
};

// A key's value as read: its text (the default when unset; Opcao in lower case, Inteiro and Segundos as the
// decimal number), its number for the numeric kinds, the error that using it gives (a value the key does not
// accept, or a file that cannot be trusted) and the warning that reading it gives (a time limit that would
// wait forever and was replaced by the default).
struct TValor {
    QString bruto; // as written (empty when unset)
    QString texto;
    int numero = 0;
    QString erro;
    QString aviso;
    Origem origem = Origem::Padrao;
};

// The default of a key, as read.
TValor padraoDe(Chave chave);

// Reads a text as the key reads it from a file. Empty text stands for "not set": the default applies.
TValor interpretar(Chave chave, const QString& texto, Origem origem);

} // namespace Configuracao

class TConfiguracao;

namespace Configuracao {

// The settings as the files hold them now: what a program or a window action loads once at its start and
// hands to the core. Each key is read from the user's file when it is set there (not empty), else from the
// publisher's file, else it takes its default. The publisher's file is checked as the user's is (a file that
// others may change is refused). Never throws: a file that cannot be trusted, or a value refused, is an error
// inside the value (thrown by the reads below, as the step that uses the key reads it), naming the file the
// value came from.
TConfiguracao carregar();
// The same with the publisher's file at arquivoPublicador (none when empty).
TConfiguracao carregar(const QString& arquivoPublicador);

// Stores a value in the user's file, creating it owner-only when missing. Throws EFalha when the file cannot
// be trusted.
void definir(Chave chave, const QString& valor);

} // namespace Configuracao

// One set of settings as a value: each key's value and where it came from. The core takes it by const&, so a
// front end may hand it a configuration that no file holds. The reads throw EFalha with the text for the
// user: the error of the value (see Configuracao::TValor), or for exigir an empty value, naming the key and
// the file.
class TConfiguracao {
public:
    using Chave = Configuracao::Chave;

    // Every key at its default.
    TConfiguracao();

    // The value of a key (its default when unset), checked against the key's kind.
    QString valor(Chave chave) const;
    // The value of an Inteiro or Segundos key.
    int inteiro(Chave chave) const;
    // The value of a key that the running step cannot do without: when it is empty, an error naming the key
    // and the file.
    QString exigir(Chave chave) const;
    // Checks a key the way the step that uses it will read it: exigir for a required key, valor for the
    // others.
    void conferir(Chave chave) const;
    // Checks every one of the keys as conferir does, at once: a value refused throws its error; the required
    // keys left empty throw one error that names them all (for one key, exigir's).
    void conferirTodas(std::initializer_list<Chave> chaves) const;

    // The key as read, error and warning included; never throws.
    const Configuracao::TValor& lido(Chave chave) const;
    Configuracao::Origem origem(Chave chave) const { return lido(chave).origem; }
    // The warnings of the values (each names its key), for the front end to show or print.
    QStringList avisos() const;

    // Sets a key to a text, read as the file would hold it (origin Informada).
    void definir(Chave chave, const QString& valor);
    // Sets a key to a value as read.
    void definir(Chave chave, const Configuracao::TValor& valor);
    // Makes every read fail with this text (a settings file that cannot be used).
    void definirErroArquivo(const QString& erro) { fErroArquivo = erro; }

private:
    std::array<Configuracao::TValor, Configuracao::kQuantidadeChaves> fValores;
    QString fErroArquivo;
};
