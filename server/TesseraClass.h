#pragma once

#include "data/Municipios.h"

#include <QString>
#include <QtGlobal>

#include <array>

class TstDiretorio;

// Built for one municipality code: the directory that leads to the municipality's server.
class TTessera {
public:
    // Keeps the code; the directory is the program's one constant table, so nothing is copied.
    explicit TTessera(qint32 pCdMunicipio);

    // Host name of the municipality's PostgreSQL server: the slot's host label, a dot and the setting
    // MunicipalHostDomain; for the homologation row (9999) the setting HomologationHost. Empty for an empty
    // slot, and also while the setting it needs is empty, so that no half-built name reaches a connection
    // (see GetChaveConfiguracaoHost). A code outside 0..9999 shows the information box and gives empty.
    QString GetStrNoIP() const;

    // Display name ("NAME - UF"); empty for an empty slot. A code outside 0..9999 shows the information box
    // and gives empty.
    QString GetStrNomeMunicipio() const;

    // The setting the host name of this code depends on (MunicipalHostDomain, or HomologationHost for 9999);
    // empty for an empty slot or a code outside 0..9999. Whoever connects checks that this setting is filled
    // and names it to the user when it is not. Shows nothing.
    QString GetChaveConfiguracaoHost() const;

private:
    friend class TstDiretorio;

    // Database name on the municipality's server; empty for an empty slot. A code outside 0..9999 shows the
    // information box and gives empty.
    QString GetStrDB() const;

    // The slot of fCdMunicipio, or nullptr for a code outside the table.
    const TMunicipios* slot() const;

    // The directory: 10,000 slots indexed by municipality code, shared by every instance, read-only.
    const std::array<TMunicipios, Municipios::kSlots>* fMunicipio_NoIP;
    // The code given at construction; every lookup answers for it.
    qint32 fCdMunicipio;
};
