#pragma once

#include "platform/ArquivoSistema.h"

#include <QString>

#include <windows.h>

// What the Windows implementations of the platform's seams share: the system's answers in the seams' words.
namespace Windows {

// A failure's GetLastError code as the seams report it: its cause and the system's text.
ArquivoSistema::TErro erro(DWORD numero);
inline ArquivoSistema::TErro erro() {
    return erro(::GetLastError());
}

// A path as the wide-character calls take it (backslashes).
std::wstring largo(const QString& caminho);

// What an open handle is: kind, owner, who may change it, identity.
ArquivoSistema::TEstado estado(HANDLE arquivo, bool link);

// The answer of a CreateFileW call (GetLastError tells why, when it failed).
ArquivoSistema::TAberto aberto(HANDLE arquivo);

// The string form of a security identifier ("S-1-5-21-…"); empty when it cannot be made.
QString textoSid(PSID sid);

} // namespace Windows
