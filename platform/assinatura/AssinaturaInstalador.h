#pragma once

#include <QByteArray>
#include <QString>

// Code signatures of the self-update installers.
//
// A signed installer is, in this order:
//   1. the installer itself (the payload);
//   2. a detached CMS (PKCS#7) SignedData over exactly the payload bytes, in DER, carrying the signer's
//      certificate and any intermediate authorities;
//   3. a trailer of 24 bytes: the length of part 2 as an 8-byte little-endian unsigned number, then the 16
//   ASCII
//      bytes "TESSERA-ASSINADO".
// homologacao/central/assinar-instalador.sh writes this format.
namespace AssinaturaInstalador {

inline constexpr char kMagica[] = "TESSERA-ASSINADO";
inline constexpr int kTamanhoMagica = 16;
inline constexpr int kTamanhoRodape = 8 + kTamanhoMagica;

struct TResultado {
    bool valido = false;
    // The payload, when valid: the exact bytes that the signature covers.
    QByteArray conteudo;
    // Why the file was refused (for tests and diagnostics; not shown to the user).
    QString motivo;
};

// Checks a signed installer held in memory: the trailer and the signature parse; the signature verifies over
// exactly the payload; the signer's certificate chains to a trusted root (the system's roots plus those of
// arquivoCaExtra, a PEM file, when given), allows code signing (extended key usage codeSigning, and digital
// signatures when it limits key usage), and names the publisher as its subject's common name or organisation.
// Anything else is refused.
// The file is taken by value: handed over with std::move, its memory becomes the payload of the result.
TResultado Verificar(QByteArray arquivo, const QString& editor, const QString& arquivoCaExtra);

} // namespace AssinaturaInstalador
