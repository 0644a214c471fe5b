#pragma once

#include <array>
#include <string_view>

// One slot of the municipality directory: views into constant text compiled into the program. An empty slot
// holds three empty views.
struct TMunicipios {
    std::u16string_view db;   // database on the municipality's PostgreSQL server
    std::u16string_view noip; // host label; the host name is this, a dot and the municipal host domain
    std::u16string_view nome; // display name: NAME - UF
};

namespace Municipios {

// Slots indexed by municipality code, 0 to 9999.
inline constexpr int kSlots = 10000;
// The homologation server's row: its host is a setting of its own, so its label is empty.
inline constexpr int kHomologacao = 9999;

// The directory, generated at build time from data/municipios.csv. One immutable table for the whole
// program; nothing is copied when a directory is built from it.
const std::array<TMunicipios, kSlots>& tabela();

} // namespace Municipios
