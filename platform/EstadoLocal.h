#pragma once

#include <QString>

// What the program keeps between runs on this machine that is no setting: the last user code that a login
// accepted (never a password). One INI file beside the settings, tessera/estado.ini under the user's
// configuration folder, owner-only. Nothing here throws: a file that cannot be read or written is as if empty.
namespace EstadoLocal {

QString caminhoArquivo();

// The last user code accepted on this machine; empty when none.
QString ultimoUsuario();

// Keeps a user code accepted by a login: one to nine digits; anything else is not kept.
void lembrarUsuario(const QString& codigo);

} // namespace EstadoLocal
