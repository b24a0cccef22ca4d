// What the sibling modules' files look like, written out apart from the library's own tables so
// that a slip in either one shows.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "copys/entry_programs.hpp"

namespace kuva::test {

// When an account field is skipped.
enum class Empty { spaces_or_zeros_4, spaces_4, spaces_or_zeros_30, spaces_30, never };

// Filled by position in the tables below, so a new field in the middle would shift the lists. The
// first six fields are always given, `empty` where its default does not hold, and the last four
// come from the wrappers only_9_ends, entity_at_8 and rekeyed.
struct ModuleFile {
  std::string routine;  // as lines show it
  // "OKSTA08", "fldga21" and "Fkapa01" all occur, so the spelling cannot be derived from the
  // routine.
  std::string catalogue_key;
  std::size_t length;
  std::vector<std::size_t> extra_areas;
  // Runs from byte 0 of the record, so it includes whatever stands before the entity; its size
  // less entity_offset is the length of the key.
  std::string start_key;  // for entity "0001"
  // Offsets from 0 of 30-byte fields. Offset plus 30 must stay within `length`, as module_record
  // writes 30 bytes at each and would otherwise lengthen the record.
  std::vector<std::size_t> accounts;
  Empty empty = Empty::spaces_or_zeros_4;
  bool next_3_ends_run = false;
  std::size_t entity_offset = 0;
  // In these tables it is the start key plus 30 for each account, in the key or not: Fldga32 has
  // 34 + 3 * 30 = 124. Olnsa549, with 60, is the exception.
  std::size_t rekey_length = 0;  // of a line of its temporary file; 0: converted in place
  std::string not_found_message{};
};

struct Conversion {
  ConversionProgram* program;
  // "FMVTR86" but "Fmvtr87": files_doc_test.cpp raises it to capitals before it compares.
  std::string name;  // in the run log
  std::string label;
  // In the order of the run, which files_doc_test.cpp checks against the document, so these lists
  // must not be sorted.
  std::vector<ModuleFile> files;
};

inline std::string zeros(std::size_t count) {
  // Parentheses, not braces: braces would choose the constructor that takes a list of characters.
  std::string text(count, '0');
  return text;
}

inline std::string spaces(std::size_t count) {
  std::string text(count, ' ');
  return text;
}

using Files = std::vector<ModuleFile>;
using Offsets = std::vector<std::size_t>;

// A plain pointer, so the operand next to it has to be a std::string: kEntity + zeros(5) works,
// kEntity + "0" would not compile.
inline constexpr const char* kEntity = "0001";

// What two credit files hold besides their accounts: OLNSA267 converts only records of type
// "002", and Olnsa556 keeps the name of its account.
inline constexpr std::size_t kRecordTypeOffset = 57;
// Directly after the account of Olnsa556: 192 + 30 = 222.
inline constexpr std::size_t kAccountNameOffset = 222;
inline constexpr std::size_t kAccountNameLength = 45;

// Takes its argument by value, so a braced row turns into a ModuleFile here and the changed copy
// is returned. The three wrappers set different fields and can be nested in any order, as for
// Oksta63.
inline ModuleFile only_9_ends(ModuleFile file) {
  file.next_3_ends_run = true;
  return file;
}

// Sets the offset alone. The start key passed in must already have 8 characters before the entity,
// as zeros(8) + kEntity has.
inline ModuleFile entity_at_8(ModuleFile file) {
  file.entity_offset = 8;
  return file;
}

// For files with an account inside the key, where a new account means a new key: Fldga21's starts
// at 4 in a key of 34. The files not wrapped in this have their accounts beyond the start key.
inline ModuleFile rekeyed(ModuleFile file, std::size_t rekey_length, std::string message = {}) {
  file.rekey_length = rekey_length;
  file.not_found_message = std::move(message);
  return file;
}

// clang-format off
inline Files clients() {
  return {
      {"Oksta08", "OKSTA08", 140, {29}, kEntity + zeros(5), {40, 70}},
      entity_at_8(only_9_ends(
          {"Oksta63", "OKSTA63", 583, {}, zeros(8) + kEntity + zeros(18), {176}, Empty::never})),
      only_9_ends({"Oksta138", "OKSTA138", 117, {34, 36}, kEntity + spaces(4), {74}, Empty::never}),
  };
}

// The Owkra files skip blank accounts only, so one that begins with "0000" is looked up there,
// while Fldga13 skips it too.
inline Files operations() {
  return {
      {"Fldga13", "FLDGA13", 134, {}, kEntity + spaces(4) + zeros(11), {55}},
      only_9_ends({"Owkra10", "OWKRA10", 127, {29}, kEntity + zeros(4), {33, 75}, Empty::spaces_4}),
      only_9_ends(
          {"Owkra20", "OWKRA20", 147, {}, kEntity + zeros(3), {7, 37, 67, 97}, Empty::spaces_4}),
      only_9_ends(
          {"Owkra47", "OWKRA47", 119, {}, kEntity + zeros(8) + spaces(2), {47}, Empty::spaces_4}),
  };
}

// Zeros and spaces alternate in Aspla06's start key, 4 + 8 + 15 + 21 + 38 + 7 = 93 bytes; swapping
// two runs would keep the length and still be another key.
inline Files procurement() {
  return {
      {"Aspla01", "ASPLA01", 200, {54, 19, 59, 74}, kEntity + zeros(20), {110, 149}},
      {"Aspla06", "ASPLA06", 210, {},
       kEntity + zeros(8) + spaces(15) + zeros(21) + spaces(38) + zeros(7), {164}},
      {"Aspla32", "ASPLA32", 79, {}, kEntity + zeros(5) + spaces(15), {24}},
  };
}

// Awkra41 starts from the bare entity and skips an account only if its 30 bytes are all blank or
// all zeros; "0000" followed by more is looked up.
inline Files personnel() {
  return {
      {"Awkra20", "AWKRA20", 109, {}, kEntity + zeros(4), {34}},
      {"Awkra22", "AWKRA22", 360, {}, kEntity + zeros(4), {306}},
      {"Awkra41", "AWKRA41", 86, {}, kEntity, {6, 36}, Empty::spaces_or_zeros_30},
  };
}

inline Files bank_reconciliation() {
  const Offsets eleven = {58, 66, 69, 65, 90, 96, 116, 116, 74, 45, 76};
  // 4 + 3 + 20 + 19 + 20 = 66 bytes, the start key of three files whose records differ in length.
  const std::string long_key = kEntity + zeros(3) + spaces(20) + zeros(19) + spaces(20);
  return {
      {"Fbkra02", "FBKRA02", 257, {}, kEntity + zeros(3) + spaces(20), {70}},
      {"Fbkra03", "FBKRA03", 318, eleven, long_key, {190}},
      {"Fbkra08", "FBKRA08", 334, eleven, long_key, {190}},
      {"Fbkra13", "FBKRA13", 250, {58, 66, 69, 65, 90, 96, 96}, long_key, {170}},
      {"Fbkra25", "FBKRA25", 58, {}, kEntity + zeros(3), {7}},
  };
}

inline Files fixed_assets() {
  return {
      {"Fkapa01", "Fkapa01", 707, {31, 30}, kEntity + zeros(11), {531}},
      {"Fkapa02", "Fkapa02", 180, {70, 70}, kEntity + zeros(21), {99, 129}},
      {"Fkapa04", "Fkapa04", 172, {62, 62}, kEntity + zeros(13), {91, 121}},
      {"Fkapa12", "Fkapa12", 728, {}, kEntity + zeros(32), {552}},
  };
}

// Called for both FMVTR102 and FMVTR103, so these files stand twice in conversions(); module_file
// returns the first, which equals the second.
inline Files administration() {
  return {
      {"Sldga05", "Sldga05", 504, {29}, kEntity + zeros(3), {75, 105, 135, 165, 233, 263}},
      {"Sldga131", "Sldga131", 113, {}, kEntity + zeros(21), {33, 63}},
  };
}

inline Files foreign_exchange() {
  Files files;
  // The eight files differ in number only. Their accounts lie back to back from byte 7, right
  // after the start key, to 217 + 30 = 247. `number` is a std::string so that "Ofxca" + number
  // joins text.
  for (const std::string number : {"04", "07", "08", "09", "10", "11", "12", "13"}) {
    files.push_back({"Ofxca" + number, "OFXCA" + number, 267, {}, kEntity + zeros(3),
                     {7, 37, 67, 97, 127, 157, 187, 217}});
  }
  return files;
}

inline Files accounting() {
  // 34 bytes: the entity and a blank account, since in these files the account at 4 is part of the
  // key. In the longer start keys the spaces for the account stand at its offset too: 4 + 23 + 1 +
  // 6 = 34 for Fldga02.
  const std::string by_account = kEntity + spaces(30);
  return {
      rekeyed({"Fldga02", "fldga02", 404, {66, 69, 66, 66, 57, 65, 74},
               kEntity + zeros(23) + " " + zeros(6) + spaces(30) + zeros(5), {34}},
              99, "Al cambiar cuenta a movimiento este no es encontado"),
      rekeyed({"Fldga21", "fldga21", 54, {}, by_account, {4}},
              64, "Al cambiar cuenta de caja registro no es encontado"),
      rekeyed({"Fldga22", "fldga22", 126, {63},
               kEntity + zeros(17) + spaces(30) + zeros(4) + " " + zeros(7), {21}},
              93, "Al cambiar movimineto apertura registro no es encontado"),
      rekeyed({"Fldga27", "fldga27", 54, {}, by_account, {4}},
              64, "Al cambiar cuenta de resultado registro no es encontado"),
      rekeyed({"Fldga28", "fldga28", 267, {77},
               kEntity + zeros(6) + " " + zeros(14) + spaces(30) + zeros(8) + spaces(10) +
                   zeros(14) + spaces(50), {25}},
              167, "Al cambiar cuenta maestro compras registro no es encontado"),
      rekeyed({"Fldga32", "fldga32", 94, {}, by_account, {4, 34, 64}},
              124, "Al cambiar cuenta ajustes financieros registro no es encontado"),
      rekeyed({"Fldga35", "fldga35", 74, {}, by_account, {4}},
              64, "Al cambiar cuenta de encaje registro no es encontado"),
      rekeyed({"Fldga53", "fldga53", 54, {}, by_account, {4}},
              64, "Al cambiar cuenta de depreciacion registro no es encontado"),
      rekeyed({"Fldga67", "fldga67", 64, {}, kEntity + spaces(60), {4, 34}},
              124, "Al cambiar cuenta paralela registro no es encontado"),
      {"Fldga78", "fldga78", 174, {}, kEntity, {4, 34, 64, 94, 124}},
      rekeyed({"Fldga104", "fldga104", 64, {42}, by_account + zeros(8) + " ", {4}},
              73, "Al cambiar cuenta grupos financieros registro no es encontado"),
      rekeyed({"Fldga108", "fldga108", 54, {}, by_account, {4}},
              64, "Al cambiar cuenta que excluye de caja registro no es encontado"),
      rekeyed({"Fldga113", "fldga113", 259, {137, 137},
               kEntity + spaces(2) + zeros(33) + " " + zeros(6) + spaces(20) + zeros(11) +
                   spaces(60), {77}},
              167, "Al cambiar cuenta en registro ventas registro no es encontado"),
      {"Fldga138", "fldga138", 88, {}, kEntity, {7, 37}},
      {"Fldga146", "fldga146", 87, {}, kEntity + zeros(3), {7, 37}},
      rekeyed({"Fldga170", "fldga170", 79, {}, by_account, {4}},
              64, "Al cambiar cuenta segun filas sbs registro no es encontado"),
      rekeyed({"Fldga174", "fldga174", 112, {}, by_account + zeros(4), {4}},
              68, "Al cambiar cuenta filas patrimonio registro no es encontado"),
      rekeyed({"Fldga177", "fldga177", 109, {}, by_account, {4}},
              64, "Al cambiar cuenta filas estado ganancias regis.no es encontado"),
      rekeyed({"Fldga180", "fldga180", 109, {}, by_account, {4}},
              64, "Al cambiar cuenta filas presupuesto registro no es encontado"),
      {"Fldga183", "fldga183", 541, {44, 44, 35, 86, 97, 53, 22, 53, 54},
       kEntity + zeros(2) + spaces(6) + zeros(15) + spaces(58), {256, 290, 324, 354}},
      {"Fldga185", "fldga185", 115, {}, kEntity, {4, 34, 64}},
      {"Fldga191", "fldga191", 119, {}, kEntity, {17, 69}},
  };
}

inline Files credit_portfolio() {
  const std::string short_key = kEntity + zeros(6);
  // 46 characters, of which the key is the 38 from byte 8.
  const std::string key_at_8 = zeros(8) + kEntity + zeros(34);
  // 198 bytes. The 30 spaces at the end begin at 4 + 52 + 35 + 37 + 26 + 14 = 168, the account
  // offset of Olnsa396 and Olnsa692.
  const std::string long_key = kEntity + zeros(52) + spaces(35) + zeros(5 + 8 + 24) + spaces(26) +
                               zeros(14) + spaces(30);
  // Shared by Olnsa210 and Olnsa211. Olnsa05 has a similar list with other offsets, such as 252
  // for 253 here, so the two cannot be merged.
  const Offsets twenty = {11,  41,  71,  131, 162, 192, 222, 253, 283, 318,
                          348, 378, 413, 443, 473, 504, 534, 564, 595, 625};
  // Under Empty::never even a blank account is looked up. Olnsa690 is the only file in these
  // tables whose account is skipped just when all 30 bytes are spaces. The three re-keyed files
  // here pass no message.
  return {
      {"Olnsa01", "OLNSA01", 770, {29}, kEntity + zeros(4), {34}, Empty::never},
      {"Olnsa03", "OLNSA03", 2451, {29, 13, 10}, short_key,
       {102,  132,  162,  222,  253,  283,  313,  343,  382,  412,  446, 476,
        506,  540,  570,  600,  631,  661,  691,  722,  752,  783,  813, 1177,
        1272, 1302, 1392, 1453, 1514, 1575, 1637, 1879, 2143, 2373}, Empty::spaces_4},
      {"Olnsa05", "OLNSA05", 700, {}, short_key,
       {11,  41,  71,  131, 162, 192, 222, 252, 283, 313, 348,
        378, 408, 443, 473, 503, 534, 564, 594, 625, 655}, Empty::spaces_4},
      {"Olnsa210", "OLNSA210", 670, {}, short_key, twenty, Empty::spaces_4},
      {"Olnsa211", "OLNSA211", 670, {}, short_key, twenty, Empty::spaces_4},
      entity_at_8({"Olnsa250", "OLNSA250", 383, {}, key_at_8, {192}, Empty::spaces_4}),
      {"Olnsa267", "OLNSA267", 629, {19, 37, 72, 65},
       kEntity + zeros(43) + spaces(2) + zeros(16), {99}, Empty::never},
      rekeyed({"Olnsa396", "OLNSA396", 377, {43, 30}, long_key, {168}, Empty::never}, 228),
      {"Olnsa500", "OLNSA500", 100, {19}, kEntity + zeros(2), {33}, Empty::spaces_4},
      entity_at_8({"Olnsa556", "OLNSA556", 383, {}, key_at_8, {192}, Empty::spaces_4}),
      {"Olnsa57", "OLNSA57", 93, {}, kEntity + zeros(12), {23}, Empty::spaces_4},
      {"Olnsa69", "OLNSA69", 156, {29}, kEntity + zeros(4), {33, 75, 105}, Empty::spaces_4},
      rekeyed({"Olnsa692", "OLNSA692", 369, {43}, long_key, {168}, Empty::never}, 228),
      rekeyed({"Olnsa549", "OLNSA549", 55, {35}, kEntity + spaces(30), {4}, Empty::never}, 60),
      {"Olnsa236", "OLNSA236", 110, {}, short_key, {29, 59}, Empty::spaces_4},
      {"Olnsa245", "OLNSA245", 609, {}, short_key,
       {11, 41, 71, 131, 162, 192, 222, 257, 287, 317, 352, 382, 412, 443, 473, 503, 534, 564},
       Empty::spaces_4},
      {"Olnsa270", "OLNSA270", 494, {39, 24}, kEntity + zeros(10), {57, 87}, Empty::spaces_4},
      {"Olnsa70", "OLNSA70", 229, {}, kEntity + zeros(24), {28, 58, 88, 118, 148, 178},
       Empty::spaces_4},
      {"Olnsa690", "OLNSA690", 468, {44}, kEntity + zeros(40), {423}, Empty::spaces_30},
  };
}

// All sixteen, each with its files in the order of the run.
inline const std::vector<Conversion>& conversions() {
  // Built on the first call and kept to the end of the program, so the references that module_file
  // hands out stay valid.
  static const std::vector<Conversion> all = {
      {FMVTR86, "FMVTR86", "Padron Clientes", clients()},
      {FMVTR87, "Fmvtr87", "Creditos y Micro Credito", credit_portfolio()},
      {FMVTR88, "Fmvtr88", "Operaciones y Contra cuentas contables", operations()},
      {FMVTR89, "Fmvtr89", "Compra Venta Moneda Extranjera", foreign_exchange()},
      {FMVTR90, "Fmvtr90", "Contabilidad", accounting()},
      {FMVTR91, "Fmvtr91", "Presupuesto",
       {{"Fbgta05", "FBGTA05", 84, {34}, kEntity + spaces(30), {34}}}},
      {FMVTR92, "Fmvtr92", "Ctas. Ctes. Aportaciones",
       {{"Octba01", "Octba01", 272, {}, kEntity + zeros(3), {80, 110, 140}}}},
      {FMVTR93, "Fmvtr93", "Prevision Social",
       {{"Oscwa01", "Oscwa01", 137, {}, kEntity + zeros(7), {60}}}},
      {FMVTR94, "Fmvtr94", "Abastecimiento", procurement()},
      {FMVTR95, "Fmvtr95", "Giros",
       {{"Ormta01", "ORMTA01", 1287, {}, kEntity + zeros(6), {10, 40, 70, 100}}}},
      {FMVTR96, "Fmvtr96", "Personal", personnel()},
      {FMVTR97, "Fmvtr97", "Conciliacion Bancaria (Tesoreria)", bank_reconciliation()},
      {FMVTR98, "Fmvtr98", "Cuentas de Deposito",
       {{"Osvga01", "OSVGA01", 2155, {10}, kEntity + zeros(6), {1823, 1853, 1883, 1913}}}},
      {FMVTR101, "Fmvtr101", "Activo Fijo", fixed_assets()},
      {FMVTR102, "Fmvtr102", "Administracion KUVA Net", administration()},
      {FMVTR103, "Fmvtr103", "Administracion KUVA Net", administration()},
  };
  return all;
}
// clang-format on

}  // namespace kuva::test
