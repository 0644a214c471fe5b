#pragma once

#include <QString>

#include <span>

// Deployment settings: one INI file, tessera/tessera.ini under the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), keys in its [General] section. The file holds secrets, so it is kept
// owner-only, and it decides where tokens and passwords go, so a file that another user owns or may change is
// refused. Every key, its default, the kind of value it takes and whether it is secret or required are
// described once, in the table of Configuracao.cpp; secret defaults are empty. No value read here is ever
// logged or shown.
//
// The file is read once and kept with its identity (device, inode, size, change times): a read after the
// file changed reads it again, every other read costs one stat. (Qt's INI reader keeps a copy of its own
// keyed by size and modification time in milliseconds, so a rewrite of the same size within the same
// millisecond goes unseen.) Every read may throw EFalha: the file cannot be trusted, or the value of the key
// read is not one the key accepts.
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

// What a key accepts. Empty text stands for "not set" in every kind: the default applies.
enum class Tipo {
    Texto,    // any text
    Inteiro,  // a whole number from minimo to maximo
    Segundos, // whole seconds up to maximo; 0 or less (forever) gives the default and a warning
    Opcao,    // one of the words of opcoes, in any case; read back in lower case
    Servidor, // a host name or IPv4 address, with an optional port: nothing that could change a URL around it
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

// Full path of the settings file.
QString caminhoArquivo();

// The value of a key, or its default when the file lacks it or holds it empty. Checked against the key's kind
// (Opcao in lower case, Inteiro and Segundos as the decimal number); an invalid value throws an error that
// names the key and what it accepts.
QString valor(Chave chave);

// The value of an Inteiro or Segundos key.
int inteiro(Chave chave);

// The value of a key that the running step cannot do without: when it is empty, an error naming the key and
// the file.
QString exigir(Chave chave);

// Checks a key the way the step that uses it will read it: exigir for a required key, valor for the others.
void conferir(Chave chave);

// Stores a value, creating the file owner-only when missing.
void definir(Chave chave, const QString& valor);

} // namespace Configuracao
