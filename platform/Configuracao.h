#pragma once

#include <QString>
#include <QStringList>

// Deployment settings: one INI file, tessera/tessera.ini under the user's configuration folder
// ($XDG_CONFIG_HOME, default ~/.config), keys in its [General] section. The file holds secrets, so it is kept
// owner-only. Defaults live here and nowhere else; secret defaults are empty. No value read here is ever
// logged or shown.
namespace Configuracao {

namespace Chave {
inline const QString DbUserName = QStringLiteral("DbUserName");
inline const QString DbPassword = QStringLiteral("DbPassword");
inline const QString DbConnectTimeout = QStringLiteral("DbConnectTimeout");
inline const QString MunicipalHostDomain = QStringLiteral("MunicipalHostDomain");
inline const QString HomologationHost = QStringLiteral("HomologationHost");
inline const QString ApiHost = QStringLiteral("ApiHost");
inline const QString ApiToken = QStringLiteral("ApiToken");
inline const QString ApiCaFile = QStringLiteral("ApiCaFile");
inline const QString InstallerPublisher = QStringLiteral("InstallerPublisher");
inline const QString InstallerCaFile = QStringLiteral("InstallerCaFile");
inline const QString NoteSignatureConstant = QStringLiteral("NoteSignatureConstant");
inline const QString SendWindow = QStringLiteral("SendWindow");
inline const QString DbSslMode = QStringLiteral("DbSslMode");
inline const QString DbSslRootCert = QStringLiteral("DbSslRootCert");
inline const QString DbCallTimeout = QStringLiteral("DbCallTimeout");
} // namespace Chave

// Every known key, in the order the documentation lists them.
QStringList chaves();

// The default value of a key (empty for secrets and unknown keys).
QString padrao(const QString& chave);

// Full path of the settings file.
QString caminhoArquivo();

// The value of a key, or its default when the file lacks it.
QString valor(const QString& chave);

// The value as a whole number; the default when the stored text is not one.
int inteiro(const QString& chave);

// The value of a key that the running step cannot do without: when it is empty, an error naming the key and
// the file.
QString exigir(const QString& chave);

// Stores a value, creating the file owner-only when missing.
void definir(const QString& chave, const QString& valor);

} // namespace Configuracao
