# Turns municipios.csv into a C++ source with the directory as one constant table.
# cmake -DENTRADA=municipios.csv -DSAIDA=TabelaMunicipios.cpp -P embutir_municipios.cmake

if(NOT ENTRADA OR NOT SAIDA)
    message(FATAL_ERROR "uso: cmake -DENTRADA=<csv> -DSAIDA=<cpp> -P embutir_municipios.cmake")
endif()

file(READ "${ENTRADA}" texto)
# The CMake list below splits on ";" and brackets change its meaning: none of them may occur, nor anything
# that would need escaping in a C++ string literal. (file(READ) already turns CR LF line ends into LF.)
if(texto MATCHES "[][;\"\\]")
    message(FATAL_ERROR "${ENTRADA}: caractere não permitido (; [ ] \" ou \\)")
endif()
string(REGEX REPLACE "\n$" "" texto "${texto}")
string(REPLACE "\n" ";" linhas "${texto}")

list(POP_FRONT linhas cabecalho)
if(NOT cabecalho STREQUAL "codigo,db,host,nome")
    message(FATAL_ERROR "${ENTRADA}: cabeçalho inesperado: ${cabecalho}")
endif()

set(corpo "")
set(numero 1)
foreach(linha IN LISTS linhas)
    math(EXPR numero "${numero} + 1")
    if(NOT linha MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?),(lume_[a-z0-9]+),([a-z0-9-]*),([^,]+)$")
        message(FATAL_ERROR "${ENTRADA}:${numero}: linha fora do formato: ${linha}")
    endif()
    set(codigo "${CMAKE_MATCH_1}")
    if(DEFINED visto_${codigo})
        message(FATAL_ERROR "${ENTRADA}:${numero}: código ${codigo} repetido")
    endif()
    set(visto_${codigo} 1)
    string(APPEND corpo "    {${codigo}, u\"${CMAKE_MATCH_2}\", u\"${CMAKE_MATCH_3}\", u\"${CMAKE_MATCH_4}\"},\n")
endforeach()

file(WRITE "${SAIDA}" "// Generated from data/municipios.csv by data/embutir_municipios.cmake. Do not edit.
#include \"data/Municipios.h\"

namespace {

struct TLinha {
    int codigo;
    std::u16string_view db;
    std::u16string_view noip;
    std::u16string_view nome;
};

constexpr TLinha kLinhas[] = {
${corpo}};

constexpr std::array<TMunicipios, Municipios::kSlots> montar() {
    std::array<TMunicipios, Municipios::kSlots> tabela{};
    for (const TLinha& linha : kLinhas) {
        if (!tabela.at(static_cast<std::size_t>(linha.codigo)).nome.empty()) throw \"código repetido\";
        tabela.at(static_cast<std::size_t>(linha.codigo)) = {linha.db, linha.noip, linha.nome};
    }
    return tabela;
}

constexpr std::array<TMunicipios, Municipios::kSlots> kTabela = montar();

} // namespace

const std::array<TMunicipios, Municipios::kSlots>& Municipios::tabela() {
    return kTabela;
}
")
