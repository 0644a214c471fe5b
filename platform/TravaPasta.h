#pragma once

#include "platform/ArquivoSistema.h"

#include <QString>

// The system's side of the program folder's lock (PastaPrograma::segurarTrava decides what is acceptable and what
// the user is told): the folder opened once, the lock file reached from it without following a link or waiting on a
// special file, and the lock itself. The lock is the one the installer's scripts take on the same file with
// flock(1): the programs hold it shared, the scripts exclusively. Implemented for each system in a file of its own
// (platform/posix/TravaPastaPosix.cpp).
namespace TravaPasta {

// A folder held open, so that everything done below is done in the folder that was opened, even if another one
// takes its name meanwhile. Passing through the folder is enough to open it; it is closed with the object.
class TPasta {
public:
    explicit TPasta(const QString& caminho);
    TPasta(const TPasta&) = delete;
    TPasta& operator=(const TPasta&) = delete;
    ~TPasta();

    // Why the folder could not be opened (nothing below is then valid).
    const ArquivoSistema::TErro& erro() const { return fErro; }
    // The folder's owner.
    const ArquivoSistema::TDono& dono() const { return fDono; }

    // Creates the file nome in the folder, readable by everyone and writable by its owner; fails when anything
    // already has the name.
    ArquivoSistema::TAberto criar(const char* nome) const;
    // Opens the file nome in the folder for reading. Neither of the two follows a link or waits on a FIFO, and
    // the file does not pass to programs that this one starts.
    ArquivoSistema::TAberto abrir(const char* nome) const;
    // What lies at nome in the folder, a link not followed.
    ArquivoSistema::TEstado olhar(const char* nome) const;
    // Where the link nome in the folder leads; empty when it cannot be read.
    QString destinoLink(const char* nome) const;
    // Hands the open file to the folder's owner; false when the system refuses (only the administrator may).
    bool entregarAoDono(const ArquivoSistema::TAberto& arquivo) const;

private:
    qintptr fDescritor = -1;
    ArquivoSistema::TErro fErro;
    ArquivoSistema::TDono fDono;
    QString fCaminho; // where a system that opens nothing relative to a folder reaches its files
};

// Holds the lock on the open file shared, waiting while someone holds it exclusively.
ArquivoSistema::TErro segurarCompartilhada(const ArquivoSistema::TAberto& arquivo);

// Keeps the file open, and so the lock held, until the process ends.
void manterAteOFim(ArquivoSistema::TAberto&& arquivo);

} // namespace TravaPasta
