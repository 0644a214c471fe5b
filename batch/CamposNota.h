#pragma once

// Every field of a note, described once: where it lies in a batch line and how it is checked, its column of
// the notes table and of the grid, and where it goes in the call that saves the note on the municipal server.
// The loader, the notes table, the grid and the save call all walk this table; adding a field to a note is
// one line in TESSERA_CAMPOS_NOTA below.

#include "platform/ClientDataSet.h"

#include <array>
#include <cstddef>
#include <string_view>

// The kinds of field of a batch line, each with its own check (see the loader).
enum class TTipoCampo : quint8 {
    Integer,   // digits only, right-aligned with leading zeros
    Timestamp, // "DD/MM/AAAA HH:MM:SS" or blank
    AnoMes,    // six digits, year then month
    Date,      // "DD/MM/AAAA" or blank
    Numeric,   // 13 digits, a comma, 2 digits
    Varchar,   // any text, padded with blanks
};

// A rule of the loader tied to one field, run on the field's value once its type was checked.
enum class TRegraCampo : quint8 {
    Nenhuma,
    StatusNfse,       // the field holds the digit 1
    DocumentoTomador, // with a document, the person kind is 01, 02 or 03, and for 01 and 02 it is all digits
    Municipio,        // every line carries the municipality code of line 1
};

// Where and how a field lies in a batch line. pIni 0: the column is not read from the line.
struct TNFSeField {
    qint32 pIni = 0; // start position, from 1
    qint32 pTamanho = 0;
    TTipoCampo pTipo = TTipoCampo::Varchar;
    bool pObrigatorio = false;
    TRegraCampo pRegra = TRegraCampo::Nenhuma;
};

// How a value is bound in the save call.
enum class TLigacao : quint8 { Inteiro, Real, Texto, Data };

// How a field's value is worked out for the save call. The column is read as its binding says: as integer
// (a text column by the ordinary decimal conversion, which refuses an empty or non-numeric text), as float,
// as date (day zero when empty), as text (a date-time column as "yyyy-MM-dd HH:mm:ss", which the server
// cannot read with day and month swapped).
enum class TRegraEnvio : quint8 {
    Direta,
    SoReferencia,      // sent only by a note that refers to an issued NFS-e; other notes send a typed null
    PositivoOuMenosUm, // a value that is not above 0 goes as -1
    CpfDaPessoaFisica, // person kind 1: the last 11 of the 14 characters (the CPF without its leading zeros)
};

// Where a field goes in the save call. posicao 0: the field is not sent.
struct TEnvioCampo {
    int posicao = 0; // argument of the save function, from 1
    TLigacao ligacao = TLigacao::Texto;
    TRegraEnvio regra = TRegraEnvio::Direta;
    const char* parametro = nullptr; // the parameter's name when it is not the column's
    const char* tipoSql = nullptr;   // the server's type, cast in the statement, when the bound one is not it
};

// The grid width of a column that takes the grid's default width, and of a column the grid does not show.
inline constexpr int kLarguraPadrao = -1;
inline constexpr int kOculta = 0;

// One field of a note.
struct TDescricaoCampo {
    const char* nome; // the column's name, also the field's name in messages and in the server's arguments
    TNFSeField lote;
    TFieldType tipo; // the notes-table column: kind and size (string columns)
    int tamanho;
    const char* titulo; // grid title (UTF-8)
    int largura;        // grid width in pixels, or kLarguraPadrao, or kOculta
    TEnvioCampo envio;
};

// clang-format off
// One line per column of the notes table, in the table's order; the fields of a batch line come in the order
// of their positions, without gaps.
//   column name                      batch line: start, length, type, mandatory, rule     column kind, size   grid title, width                            save call: position, bound as, rule, parameter, server type
#define TESSERA_CAMPOS_NOTA(X) \
    X(pId,                            {},                                                  ftInteger, 0,       "Seq.", kLarguraPadrao,                      {}) \
    X(pst_retorno,                    {},                                                  ftString, 200,      "Status do Retorno", 300,                    {}) \
    X(pnr_nfse,                       {1, 15, Integer, Opcional},                          ftInteger, 0,       "Nº Nota", 50,                               {4, Inteiro, SoReferencia}) \
    X(pst_nfse,                       {16, 1, Integer, Obrigatorio, StatusNfse},           ftInteger, 0,       "Status Nota", 65,                           {5, Inteiro}) \
    X(pdt_emissao,                    {17, 19, Timestamp, Opcional},                       ftDateTime, 0,      "Emissão Nota", 66,                          {7, Texto, SoReferencia, nullptr, "timestamp"}) \
    X(pnr_competencia,                {36, 6, AnoMes, Obrigatorio},                        ftString, 6,        "Ano / Mês", 50,                             {8, Inteiro}) \
    X(pnr_nfsesubstituta,             {42, 15, Integer, Opcional},                         ftInteger, 0,       "Nº Nota Substituta", 95,                    {9, Inteiro, PositivoOuMenosUm}) \
    X(ptp_naturezaoperacao,           {57, 2, Integer, Obrigatorio},                       ftInteger, 0,       "Natureza OP.", 68,                          {10, Inteiro}) \
    X(pnr_rps,                        {59, 15, Integer, Obrigatorio},                      ftInteger, 0,       "Nº RPS", 50,                                {14, Inteiro}) \
    X(pnr_serierps,                   {74, 5, Integer, Opcional},                          ftInteger, 0,       "Série RPS", 50,                             {15, Inteiro}) \
    X(ptp_rps,                        {79, 1, Integer, Opcional},                          ftInteger, 0,       "Tipo RPS", 50,                              {16, Inteiro}) \
    X(pdt_emissaorps,                 {80, 10, Date, Opcional},                            ftDate, 0,          "Emissão RPS", 65,                           {17, Data}) \
    X(pst_rps,                        {90, 1, Integer, Opcional},                          ftInteger, 0,       "Status RPS", 60,                            {18, Inteiro}) \
    X(pnr_rpssubstituido,             {91, 15, Integer, Opcional},                         ftInteger, 0,       "Nº RPS Substituído", 95,                    {19, Inteiro}) \
    X(pnr_serierpssubstituido,        {106, 5, Integer, Opcional},                         ftInteger, 0,       "Nº Série RPS Substituído", 120,             {20, Texto}) \
    X(pvl_servicos,                   {111, 16, Numeric, Obrigatorio},                     ftFloat, 0,         "R$ Serviços", 70,                           {23, Real}) \
    X(pnr_cnae,                       {127, 7, Varchar, Opcional},                         ftString, 7,        "CNAE", 50,                                  {31, Texto}) \
    X(pid_atividades,                 {134, 15, Integer, Obrigatorio},                     ftInteger, 0,       "Atividade", 65,                             {32, Inteiro}) \
    X(pvl_basecalculo,                {149, 16, Numeric, Obrigatorio},                     ftFloat, 0,         "R$ Base Cálculo", kLarguraPadrao,           {33, Real}) \
    X(pvl_aliquotaservicos,           {165, 16, Numeric, Obrigatorio},                     ftFloat, 0,         "Alíquota Serviços", 80,                     {34, Real}) \
    X(pvl_iss,                        {181, 16, Numeric, Opcional},                        ftFloat, 0,         "R$ ISS", 80,                                {35, Real}) \
    X(pst_issretido,                  {197, 1, Integer, Obrigatorio},                      ftInteger, 0,       "ISS Retido", 65,                            {39, Inteiro}) \
    X(pds_discriminacao,              {198, 2000, Varchar, Obrigatorio},                   ftString, 2000,     "Discriminação", 400,                        {42, Texto}) \
    X(pid_municipioprestacao,         {2198, 15, Integer, Obrigatorio},                    ftInteger, 0,       "Município Prestação", 100,                  {43, Inteiro}) \
    X(pnr_qtde_servicos_prestados,    {2213, 15, Integer, Obrigatorio},                    ftInteger, 0,       "Qtd. Serviços Prestados", kLarguraPadrao,   {91, Inteiro, Direta, "pnr_qtdservicos"}) \
    X(pvl_unitario_servico_prestado,  {2228, 16, Numeric, Obrigatorio},                    ftFloat, 0,         "R$ Unitário Serviço", 100,                  {92, Real, Direta, "pvl_unitarioservico"}) \
    X(pid_cadastrosmobiliarios,       {2244, 15, Integer, Obrigatorio},                    ftInteger, 0,       "CMC", 65,                                   {}) /* the login's company goes in its place */ \
    X(pnm_razaosocialprestador,       {2259, 115, Varchar, Obrigatorio},                   ftString, 115,      "Razão Social Prestador", 400,               {46, Texto}) \
    X(pnm_fantasiaprestador,          {2374, 60, Varchar, Obrigatorio},                    ftString, 60,       "Fantasia Prestador", 400,                   {47, Texto}) \
    X(pnr_cnpjprestador,              {2434, 14, Integer, Obrigatorio},                    ftString, 14,       "CNPJ Prestador", 100,                       {48, Texto}) \
    X(pds_enderecoprestador,          {2448, 125, Varchar, Obrigatorio},                   ftString, 125,      "Endereço Prestador", 400,                   {49, Texto}) \
    X(pnr_enderecoprestador,          {2573, 10, Varchar, Obrigatorio},                    ftString, 10,       "Nº End. Prestador", 100,                    {50, Texto}) \
    X(pds_complementoenderecoprestad, {2583, 60, Varchar, Opcional},                       ftString, 60,       "Complemento End. Prestador", 400,           {51, Texto, Direta, "pds_complementoenderecoprestador"}) \
    X(pnm_bairroprestador,            {2643, 60, Varchar, Obrigatorio},                    ftString, 60,       "Bairro Prestador", 400,                     {52, Texto}) \
    X(pnm_cidadeprestador,            {2703, 15, Integer, Obrigatorio, Municipio},         ftInteger, 0,       "Cidade Prestador", 100,                     {53, Inteiro}) \
    X(pds_ufprestador,                {2718, 2, Varchar, Obrigatorio},                     ftString, 2,        "UF Prestador", 70,                          {54, Texto}) \
    X(pnr_cepprestador,               {2720, 8, Integer, Opcional},                        ftInteger, 0,       "CEP Prestador", 80,                         {55, Inteiro}) \
    X(pds_emailprestador,             {2728, 80, Varchar, Opcional},                       ftString, 80,       "E-Mail Prestador", 400,                     {56, Texto}) \
    X(pnr_telefoneprestador,          {2808, 11, Varchar, Obrigatorio},                    ftString, 11,       "Telefone Prestador", 100,                   {57, Texto}) \
    X(pnr_cpfcnpjtomador,             {2819, 14, Varchar, Opcional, DocumentoTomador},     ftString, 14,       "CNPJ / CPF Tomador", 100,                   {60, Texto, CpfDaPessoaFisica}) \
    X(ptp_pessoa,                     {2833, 2, Integer, Obrigatorio},                     ftInteger, 0,       "Tipo Pessoa", 70,                           {61, Inteiro}) \
    X(pnm_razaosocialtomador,         {2835, 115, Varchar, Obrigatorio},                   ftString, 115,      "Razão Social Tomador", 400,                 {62, Texto}) \
    X(pds_enderecotomador,            {2950, 125, Varchar, Obrigatorio},                   ftString, 125,      "Endereço Tomador", 400,                     {63, Texto}) \
    X(pnr_enderecotomador,            {3075, 10, Varchar, Obrigatorio},                    ftString, 10,       "Nº Endereço Tomador", 100,                  {64, Texto}) \
    X(pds_complementoenderecotomador, {3085, 60, Varchar, Opcional},                       ftString, 60,       "Complemento End. Tomador", 400,             {65, Texto}) \
    X(pnm_bairrotomador,              {3145, 60, Varchar, Obrigatorio},                    ftString, 60,       "Bairro Tomador", 400,                       {66, Texto}) \
    X(pid_municipiotomador,           {3205, 15, Integer, Obrigatorio},                    ftInteger, 0,       "Município Tomador", 100,                    {67, Inteiro}) \
    X(pds_uftomador,                  {3220, 2, Varchar, Obrigatorio},                     ftString, 2,        "UF Tomador", 80,                            {68, Texto}) \
    X(pnr_ceptomador,                 {3222, 8, Integer, Opcional},                        ftInteger, 0,       "CEP Tomador", 80,                           {69, Inteiro}) \
    X(pds_emailtomador,               {3230, 80, Varchar, Opcional},                       ftString, 80,       "E-Mail Tomador", 400,                       {70, Texto}) \
    X(pnr_telefonetomador,            {3310, 11, Varchar, Opcional},                       ftString, 11,       "Telefone Tomador", 100,                     {71, Texto}) \
    X(pdt_cancelamento,               {3321, 10, Date, Opcional},                          ftDate, 0,          "Data Cancelamento", 100,                    {}) \
    X(pst_sincronizacao,              {3331, 1, Integer, Obrigatorio},                     ftInteger, 0,       "Status Sincronização", 100,                 {89, Inteiro}) \
    X(pvl_deducoes,                   {3332, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ Deduções", 100,                          {24, Real}) \
    X(pvl_pis,                        {3348, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ PIS", 100,                               {25, Real}) \
    X(pvl_cofins,                     {3364, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ COFINS", 100,                            {26, Real}) \
    X(pvl_inss,                       {3380, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ INSS", 100,                              {27, Real}) \
    X(pvl_ir,                         {3396, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ IR", 100,                                {28, Real}) \
    X(pvl_csll,                       {3412, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ CSLL", 100,                              {29, Real}) \
    X(pvl_outrasdeducoes,             {3428, 16, Numeric, Opcional},                       ftFloat, 0,         "R$ Outras Deduções", 105,                   {37, Real}) \
    X(plinha,                         {},                                                  ftString, 5000,     "", kOculta,                                 {}) /* the whole line as read */
// clang-format on

// The fields, by their column names; the value is the column's index in the notes table.
enum class TCampoNota : int {
#define TESSERA_CAMPO_ENUM(nome, ...) nome,
    TESSERA_CAMPOS_NOTA(TESSERA_CAMPO_ENUM)
#undef TESSERA_CAMPO_ENUM
};

namespace CamposNotaTabela {
using enum TFieldType;
using enum TTipoCampo;
using enum TRegraCampo;
using enum TLigacao;
using enum TRegraEnvio;
inline constexpr bool Obrigatorio = true;
inline constexpr bool Opcional = false;

#define TESSERA_CAMPO_LINHA(nome, ...) TDescricaoCampo{#nome, __VA_ARGS__},
inline constexpr std::array kCampos{TESSERA_CAMPOS_NOTA(TESSERA_CAMPO_LINHA)};
#undef TESSERA_CAMPO_LINHA
} // namespace CamposNotaTabela

// The table, indexed by TCampoNota.
inline constexpr const auto& kCamposNota = CamposNotaTabela::kCampos;
inline constexpr std::size_t kQuantidadeCampos = kCamposNota.size();

inline constexpr const TDescricaoCampo& Campo(TCampoNota pCampo) {
    return kCamposNota[static_cast<std::size_t>(pCampo)];
}

// The column of a field in a table made by CriaCDSNotas; editable only through an editable table.
inline TField& Coluna(TClientDataSet& pCDS, TCampoNota pCampo) {
    return pCDS.Fields(static_cast<int>(pCampo));
}
inline const TField& Coluna(const TClientDataSet& pCDS, TCampoNota pCampo) {
    return pCDS.Fields(static_cast<int>(pCampo));
}

// Closes the table, defines the columns of the notes table and creates it empty and open.
void CriaCDSNotas(TClientDataSet& pCDS);

// A cell of a posted row (0-based row and column) as the grid and the spreadsheet show it: amounts "0,00" with
// the decimal comma and no thousands separator, dates dd/MM/yyyy, date-times dd/MM/yyyy hh:mm:ss, a null cell
// empty.
QString TextoCelula(const TClientDataSet& pCDS, int pLinha, int pColuna);

// What the table promises its readers, checked when it is compiled.
namespace CamposNotaTabela {
consteval bool nomesCurtos() {
    for (const auto& c : kCamposNota)
        if (std::string_view(c.nome).size() > 30) return false;
    return true;
}
// A string column holds the whole field.
consteval bool colunasComportamOCampo() {
    for (const auto& c : kCamposNota)
        if (c.tipo == TFieldType::ftString && c.tamanho < c.lote.pTamanho) return false;
    return true;
}
} // namespace CamposNotaTabela
static_assert(CamposNotaTabela::nomesCurtos(), "a column name is longer than 30 characters");
static_assert(CamposNotaTabela::colunasComportamOCampo(), "a string column is narrower than its field");
