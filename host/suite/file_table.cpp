/*
 * Holds the fixed table of files that the host knows by name, and derives from a row its path and
 * its catalogue entry. A caller gets one row by name or the whole table, and the derived values
 * are built from the row's fields at each call. Rows are constants that last as long as the
 * program, so pointers and references to them stay good, which FileRoutine and its list of missing
 * files need. A row's owner decides its folder here, and in FileRoutine::open whether a miss is
 * recorded.
 */
#include "host/suite/file_table.hpp"

#include <algorithm>

#include "host/runtime/runtime.hpp"

namespace kuva::host {
namespace {

// A module file's key runs from its entity to the end of the start key that its conversion sends.
constexpr KnownFile kFiles[] = {
    {Owner::suite, "SLDGA02", 174, {1, 8}, "Catalogo de archivos"},
    {Owner::suite, "SLDGA03", 158, {1, 4}, "Parametros de reportes"},
    {Owner::suite, "FLDGA15", 56, {1, 7}, "Monedas"},

    {Owner::library, "FMVTA01", 213, {}, "Nuevo plan general de cuentas", Duplicates::no, true},
    {Owner::library, "FMVTA02", 141, {}, "Movimientos del nuevo plan"},
    {Owner::library, "FMVTA19", 99, {}, "Grupos del nuevo plan", Duplicates::no, true},
    {Owner::library, "FMVTA24", 98, {}, "Subgrupos del nuevo plan"},
    {Owner::library, "FMVTA32", 94, {}, "Cuentas de ajuste del nuevo plan"},
    {Owner::library, "FMVTA130", 84, {}, "Equivalencias de cuentas"},
    {Owner::library, "FMVTA900", 25, {1, 4}, "Control del nuevo plan"},

    {Owner::spool, "SRVWA01", 208, {}, "Cabeceras de reportes"},
    {Owner::spool, "SRVWA02", 318, {}, "Lineas de reportes"},
    {Owner::spool, "SRVWA03", 96, {}, "Copias de texto de reportes"},

    {Owner::module, "OKSTA08", 140, {1, 9}, "Tipos de cliente"},
    {Owner::module, "OKSTA63", 583, {9, 22}, "Movimientos de clientes"},
    {Owner::module, "OKSTA138", 117, {1, 8}, "Conceptos de clientes"},
    {Owner::module, "FLDGA13", 134, {1, 19}, "Contra cuentas contables"},
    {Owner::module, "OWKRA10", 127, {1, 8}, "Operaciones"},
    {Owner::module, "OWKRA20", 147, {1, 7}, "Cuentas de operaciones"},
    {Owner::module, "OWKRA47", 119, {1, 14}, "Conceptos de operaciones"},
    {Owner::module, "FBGTA05", 84, {1, 34}, "Partidas de presupuesto"},
    {Owner::module, "OCTBA01", 272, {1, 7}, "Tipos de aportacion"},
    {Owner::module, "OSCWA01", 137, {1, 11}, "Prevision social"},
    {Owner::module, "ASPLA01", 200, {1, 24}, "Articulos de almacen"},
    {Owner::module, "ASPLA06", 210, {1, 93}, "Movimientos de almacen"},
    {Owner::module, "ASPLA32", 79, {1, 24}, "Cuentas de abastecimiento"},
    {Owner::module, "ORMTA01", 1287, {1, 10}, "Parametros de giros"},
    {Owner::module, "AWKRA20", 109, {1, 8}, "Conceptos de planilla"},
    {Owner::module, "AWKRA22", 360, {1, 8}, "Descuentos de planilla"},
    {Owner::module, "AWKRA41", 86, {1, 4}, "Cuentas de personal", Duplicates::yes},
    {Owner::module, "FBKRA02", 257, {1, 27}, "Cuentas bancarias"},
    {Owner::module, "FBKRA03", 318, {1, 66}, "Movimientos de bancos"},
    {Owner::module, "FBKRA08", 334, {1, 66}, "Movimientos conciliados"},
    {Owner::module, "FBKRA13", 250, {1, 66}, "Extractos bancarios"},
    {Owner::module, "FBKRA25", 58, {1, 7}, "Cuentas de tesoreria"},
    {Owner::module, "OSVGA01", 2155, {1, 10}, "Productos de deposito"},
    {Owner::module, "FKAPA01", 707, {1, 15}, "Bienes de activo fijo"},
    {Owner::module, "FKAPA02", 180, {1, 25}, "Clases de activo fijo"},
    {Owner::module, "FKAPA04", 172, {1, 17}, "Depreciacion de activo fijo"},
    {Owner::module, "FKAPA12", 728, {1, 36}, "Historico de activo fijo"},
    {Owner::module, "SLDGA05", 504, {1, 7}, "Agencias"},
    {Owner::module, "SLDGA131", 113, {1, 25}, "Cuentas entre agencias"},
    {Owner::module, "OFXCA04", 267, {1, 7}, "Cuentas de moneda extranjera 04"},
    {Owner::module, "OFXCA07", 267, {1, 7}, "Cuentas de moneda extranjera 07"},
    {Owner::module, "OFXCA08", 267, {1, 7}, "Cuentas de moneda extranjera 08"},
    {Owner::module, "OFXCA09", 267, {1, 7}, "Cuentas de moneda extranjera 09"},
    {Owner::module, "OFXCA10", 267, {1, 7}, "Cuentas de moneda extranjera 10"},
    {Owner::module, "OFXCA11", 267, {1, 7}, "Cuentas de moneda extranjera 11"},
    {Owner::module, "OFXCA12", 267, {1, 7}, "Cuentas de moneda extranjera 12"},
    {Owner::module, "OFXCA13", 267, {1, 7}, "Cuentas de moneda extranjera 13"},
    {Owner::module, "FLDGA02", 404, {1, 69}, "Movimiento diario"},
    {Owner::module, "FLDGA07", 429, {1, 65}, "Movimientos pendientes"},
    {Owner::module, "FLDGA21", 54, {1, 34}, "Cuentas de caja"},
    {Owner::module, "FLDGA22", 126, {1, 63}, "Movimientos de apertura"},
    {Owner::module, "FLDGA27", 54, {1, 34}, "Cuentas de resultado"},
    {Owner::module, "FLDGA28", 267, {1, 137}, "Maestro de compras"},
    {Owner::module, "FLDGA32", 94, {1, 34}, "Ajustes financieros"},
    {Owner::module, "FLDGA35", 74, {1, 34}, "Cuentas de encaje"},
    {Owner::module, "FLDGA53", 54, {1, 34}, "Cuentas de depreciacion"},
    {Owner::module, "FLDGA67", 64, {1, 64}, "Cuentas paralelas"},
    {Owner::module, "FLDGA78", 174, {1, 4}, "Parametros contables", Duplicates::yes},
    {Owner::module, "FLDGA104", 64, {1, 43}, "Grupos financieros"},
    {Owner::module, "FLDGA108", 54, {1, 34}, "Cuentas excluidas de caja"},
    {Owner::module, "FLDGA113", 259, {1, 137}, "Registro de ventas"},
    {Owner::module, "FLDGA138", 88, {1, 4}, "Cuentas de cierre", Duplicates::yes},
    {Owner::module, "FLDGA146", 87, {1, 7}, "Cuentas de traspaso"},
    {Owner::module, "FLDGA170", 79, {1, 34}, "Cuentas segun filas SBS"},
    {Owner::module, "FLDGA174", 112, {1, 38}, "Filas de patrimonio"},
    {Owner::module, "FLDGA177", 109, {1, 34}, "Filas del estado de ganancias"},
    {Owner::module, "FLDGA180", 109, {1, 34}, "Filas de presupuesto"},
    {Owner::module, "FLDGA183", 541, {1, 85}, "Documentos contables"},
    {Owner::module, "FLDGA185", 115, {1, 4}, "Cuentas de impuestos", Duplicates::yes},
    {Owner::module, "FLDGA191", 119, {1, 4}, "Cuentas de regularizacion", Duplicates::yes},
    {Owner::module, "OLNSA01", 770, {1, 8}, "Lineas de credito"},
    {Owner::module, "OLNSA03", 2451, {1, 10}, "Productos de credito"},
    {Owner::module, "OLNSA05", 700, {1, 10}, "Cuentas de cartera"},
    {Owner::module, "OLNSA210", 670, {1, 10}, "Cuentas de cartera refinanciada"},
    {Owner::module, "OLNSA211", 670, {1, 10}, "Cuentas de cartera reestructurada"},
    {Owner::module, "OLNSA250", 383, {9, 38}, "Movimientos de creditos"},
    {Owner::module, "OLNSA267", 629, {1, 65}, "Desembolsos de creditos"},
    {Owner::module, "OLNSA396", 377, {1, 198}, "Asientos de creditos"},
    {Owner::module, "OLNSA500", 100, {1, 6}, "Cargos de creditos"},
    {Owner::module, "OLNSA556", 383, {9, 38}, "Historico de movimientos de creditos"},
    {Owner::module, "OLNSA57", 93, {1, 16}, "Gastos de creditos"},
    {Owner::module, "OLNSA69", 156, {1, 8}, "Seguros de creditos"},
    {Owner::module, "OLNSA692", 369, {1, 198}, "Asientos de micro creditos"},
    {Owner::module, "OLNSA549", 55, {1, 34}, "Cuentas de control de creditos"},
    {Owner::module, "OLNSA236", 110, {1, 10}, "Cuentas de castigo"},
    {Owner::module, "OLNSA245", 609, {1, 10}, "Cuentas de cartera judicial"},
    {Owner::module, "OLNSA270", 494, {1, 14}, "Convenios de creditos"},
    {Owner::module, "OLNSA70", 229, {1, 28}, "Garantias de creditos"},
    {Owner::module, "OLNSA690", 468, {1, 44}, "Operaciones de micro credito"},
};

// The views point at string literals, so they outlive the call. Each folder ends in a backslash
// because path() puts the name straight after it; without it, DATOS and OLNSA01 would run together
// as DATOSOLNSA01.
std::string_view folder_of(Owner owner) {
  switch (owner) {
    case Owner::suite: return R"(C:\KUVA\SISTEMAS\)";
    case Owner::library: return R"(C:\KUVA\CONTABIL\)";
    case Owner::spool: return R"(C:\KUVA\SPOOL\)";
    // Module files come here, and so would those of an owner added without a case of its own. The
    // default also keeps a compiler's usual warning about an unhandled enumerator silent.
    default: return R"(C:\KUVA\DATOS\)";
  }
}

}  // namespace

// Built anew at each call, so the caller owns the string and may hand out its buffer for writing,
// as FileRoutine::open does. FMVTA130, a library file, gives C:\KUVA\CONTABIL\FMVTA130.DAT: 29
// characters, the longest path that the table yields.
std::string KnownFile::path() const {
  return std::string{folder_of(owner)}.append(name).append(".DAT");
}

// The row's key, its duplicates setting and its owner are not set in the entry; the owner shows
// only through the folder in the path.
CatalogueEntry KnownFile::catalogue_entry() const {
  CatalogueEntry entry;
  // The key field is a Text<8>, which the longest names, such as FMVTA900, fill exactly. The rows
  // are in capitals already, the form in which FileRoutine looks up catalogue keys, so nothing is
  // folded here.
  entry.catalogue_key = name;
  entry.file_path = path();
  // Copied from the field just filled, so the two paths cannot differ.
  entry.second_path = entry.file_path;
  entry.routine_description = description;
  entry.record_length.set(record_length);
  // One constant serves for all files; the table has no column for it.
  entry.page_size.set(kPageSize);
  return entry;
}

// A view of the table itself, in row order, not a copy. Its elements have the same addresses that
// find_known_file returns, so comparing pointers, as FileRoutine::open does, tells whether two
// rows are the same file.
std::span<const KnownFile> known_files() { return kFiles; }

// Expects the bare name, without folder or .DAT, in small or capital letters: "olnsa69" finds
// OLNSA69, and not OLNSA692, since whole names are compared. An unknown name gives null, which the
// caller must test for.
const KnownFile* find_known_file(std::string_view name) {
  // Only the argument is folded, so a row written in small letters would never be found. The
  // search stops at the first match, so names must stay unique, or the later row would be out of
  // reach.
  const auto* found = std::ranges::find(kFiles, folded(name), &KnownFile::name);
  return found == std::end(kFiles) ? nullptr : found;
}

}  // namespace kuva::host
