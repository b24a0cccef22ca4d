/*
 * Holds the key layout of the files the creator can make, and writes the layout of one of them
 * into a file specification. The routine's name is looked up in a constant table, after a special
 * row that counts only in one file mode. Key 0 is then added from its length alone, followed by
 * the further keys in the order of the row. A name that is not listed yields false and adds
 * nothing.
 */
#include "programa/chart/key_table.hpp"

#include <algorithm>
#include <initializer_list>

namespace kuva::chart {
namespace {

constexpr Duplicates kUnique = Duplicates::no;
constexpr Duplicates kDuplicates = Duplicates::yes;

using Keys = std::initializer_list<KeySegments>;

// Routines whose files have the same layout share a row. The list of further keys only refers to
// its segments and does not own them, so rows are constants at namespace scope, where those
// segments last as long as the program.
struct KeyTableRow {
  std::string_view routine_names{};  // separated by spaces
  std::size_t key_0_length{};        // key 0 is always the start of the record
  Duplicates key_0_duplicates{};
  Keys further_keys{};  // keys 1 and up, as {position, length} segments; all allow duplicates
};

// clang-format off
constexpr Keys kFmvta03Keys = {
    {{1, 4}, {41, 3}, {11, 30}, {5, 3}, {8, 3}, {44, 4}},
    {{1, 4}, {11, 30}, {8, 3}, {5, 3}, {41, 7}},
    {{1, 4}, {5, 3}, {8, 3}, {44, 4}, {11, 33}},
    {{1, 7}, {8, 3}, {41, 3}, {11, 30}, {44, 4}},
    {{1, 40}, {41, 3}},
    {{1, 4}, {8, 3}, {5, 3}, {44, 4}, {11, 33}},
};

// Names are separated by exactly one space, also where a list runs on to another string: adjacent
// strings are joined as they stand, so without the space at the end of the first, two names would
// become one. The first row that lists a name wins, so a second mention further down would have no
// effect. The place of a further key in its row decides its number, so inserting one in the middle
// renumbers those after it.
constexpr KeyTableRow kKeyTable[] = {
    // Files with one key, by its length.
    {"FMVTA92", 2, kUnique},
    {"FMVTA64 FMVTA78 FMVTA81 FMVTA127 FMVTA133 FMVTA134 FMVTA146 FMVTA171 "
     "FMVTA172 FMVTA175 FMVTA193 FMVTA199 FMVTA201", 4, kUnique},
    {"FMVTA138 FMVTA185 FMVTA191", 4, kDuplicates},
    {"FMVTA93", 6, kUnique},
    {"FMVTA115", 7, kUnique},
    {"FMVTA24 FMVTA54 FMVTA59 FMVTA149 FMVTA153 FMVTA169 FMVTA173 FMVTA176 "
     "FMVTA179 FMVTA241", 8, kUnique},
    {"FMVTA25 FMVTA251", 9, kUnique},
    {"FMVTA17 FMVTA58 FMVTA63 FMVTA66", 10, kUnique},
    {"FMVTA145", 10, kDuplicates},
    {"FMVTA166 FMVTA195", 11, kUnique},
    {"FMVTA14 FMVTA105", 12, kUnique},
    {"FMVTA08", 14, kUnique},
    {"FMVTA16 FMVTA157 FMVTA162", 15, kUnique},
    {"FMVTA37 FMVTA89 FMVTA101 FMVTA128", 16, kUnique},
    {"FMVTA90 FMVTA90A FMVTA90B", 18, kUnique},
    {"FMVTA68 FMVTA74 FMVTA80 FMVTA112", 19, kUnique},
    {"FMVTA200", 20, kUnique},
    {"FMVTA43", 21, kUnique},
    {"FMVTA38 FMVTA196", 22, kUnique},
    {"FMVTA34", 25, kUnique},
    {"FMVTA174 FMVTA192", 30, kUnique},
    {"FMVTA50", 31, kUnique},
    {"FMVTA18 FMVTA21 FMVTA26 FMVTA27 FMVTA32 FMVTA36 FMVTA53 FMVTA55 "
     "FMVTA56 FMVTA57 FMVTA60 FMVTA61 FMVTA62 FMVTA69 FMVTA72 FMVTA75 "
     "FMVTA100 FMVTA106 FMVTA107 FMVTA108 FMVTA131 FMVTA135 FMVTA150 FMVTA151 "
     "FMVTA152 FMVTA154 FMVTA155 FMVTA156 FMVTA170 FMVTA177 FMVTA180 FMVTA181 "
     "FMVTA261", 34, kUnique},
    {"FMVTA35", 34, kDuplicates},
    {"FMVTA165", 35, kUnique},
    {"FMVTA96 FMVTA178", 37, kUnique},
    {"FMVTA05 FMVTA20", 40, kUnique},
    {"FMVTA52", 42, kDuplicates},
    {"FMVTA84 FMVTA85 FMVTA86 FMVTA97 FMVTA98 FMVTA143 FMVTA144", 45, kUnique},
    {"FMVTA12", 46, kUnique},
    {"FMVTA40", 47, kUnique},
    {"FMVTA11", 48, kUnique},
    {"FMVTA91", 49, kUnique},
    {"FMVTA95 FMVTA182", 50, kUnique},
    {"FMVTA41", 50, kDuplicates},
    {"FMVTA137", 51, kDuplicates},
    {"FMVTA147", 53, kUnique},
    {"FMVTA163", 55, kUnique},
    {"FMVTA09", 56, kUnique},
    {"FMVTA39", 60, kUnique},
    {"FMVTA22 FMVTA22A", 63, kDuplicates},
    {"FMVTA67 FMVTA132", 64, kUnique},
    {"FMVTA83", 64, kDuplicates},
    {"FMVTA87 FMVTA184", 68, kDuplicates},
    {"FMVTA168", 73, kDuplicates},
    {"FMVTA148", 81, kDuplicates},
    {"FMVTA51", 97, kDuplicates},
    {"FMVTA158", 123, kUnique},
    {"FMVTA28 FMVTA113", 137, kUnique},
    {"FMVTA164", 196, kUnique},
    {"FMVTA82", 397, kUnique},
    {"FMVTA88", 43, kUnique},

    // Files with several keys.
    {"FMVTA01 FMVTA01A FMVTA129 FMVTA160", 34, kUnique, {
        {{1, 4}, {78, 6}, {5, 30}},
        {{1, 4}, {84, 1}, {78, 6}, {5, 30}},
        {{1, 4}, {78, 6}, {162, 30}, {5, 30}, {85, 3}},
        {{1, 4}, {85, 3}, {78, 6}, {5, 30}},
    }},
    {"FMVTA02 FBKRA11 FMVTA021 FMVTA33 FMVTA99", 69, kDuplicates, {
        {{1, 7}, {11, 45}},
        {{1, 4}, {20, 8}, {8, 12}, {28, 41}, {5, 3}, {68, 1}},
        {{1, 4}, {20, 15}, {5, 6}, {14, 6}, {35, 35}},
        {{1, 7}, {11, 3}, {35, 30}, {8, 3}, {55, 4}, {20, 8}, {14, 6}, {28, 7}, {69, 1}},
        {{1, 7}, {11, 3}, {20, 8}, {28, 1}, {35, 34}, {8, 3}, {69, 1}},
        {{1, 10}, {20, 9}, {35, 30}, {26, 6}, {69, 1}, {14, 6}, {11, 3}},
    }},
    {"FMVTA03 FMVTA03B FMVTA65", 47, kUnique, kFmvta03Keys},
    {"FMVTA03A FMVTA94 FMVTA65B", 47, kDuplicates, kFmvta03Keys},
    {"FMVTA04", 106, kUnique, {
        {{1, 4}, {8, 33}, {5, 3}, {41, 62}},
        {{1, 4}, {11, 96}, {5, 6}},
    }},
    {"FMVTA06", 12, kUnique, {{{1, 4}, {12, 1}}}},
    {"FMVTA07 FMVTA071 FMVTA07A", 65, kDuplicates, {
        {{1, 4}, {44, 8}, {41, 3}, {11, 30}, {66, 4}, {5, 6}, {65, 1}},
        {{1, 4}, {11, 30}, {59, 6}, {5, 6}, {41, 17}, {58, 1}, {59, 1}},
        {{1, 4}, {8, 3}, {41, 3}, {44, 8}, {58, 7}},
        {{1, 40}, {44, 22}, {41, 3}},
        {{1, 4}, {41, 3}, {11, 30}, {5, 3}, {8, 3}, {66, 4}, {44, 22}},
        {{1, 4}, {11, 30}, {8, 3}, {5, 3}, {66, 4}, {44, 22}, {41, 3}},
        {{1, 7}, {41, 3}, {8, 3}, {51, 6}, {44, 8}, {58, 7}, {11, 30}, {65, 4}, {64, 1}},
        {{1, 4}, {41, 3}, {11, 30}, {5, 3}, {8, 3}, {44, 22}},
    }},
    {"FMVTA10", 48, kUnique, {
        {{1, 10}, {18, 30}, {11, 6}, {17, 1}, {48, 1}},
        {{1, 4}, {18, 30}, {5, 6}, {11, 6}, {17, 1}, {48, 1}},
    }},
    {"FMVTA13", 19, kDuplicates, {{{1, 4}, {9, 4}, {5, 4}, {13, 7}}}},
    {"FMVTA15 FMVTA124", 7, kDuplicates, {{{1, 4}, {8, 20}}}},
    {"FMVTA19", 7, kDuplicates, {{{1, 4}, {8, 45}}}},
    {"FMVTA23 FMVTA231", 8, kUnique, {{{1, 4}, {9, 25}}}},
    {"FMVTA49", 29, kUnique, {{{1, 7}, {161, 80}, {36, 16}}}},
    {"FMVTA70 FMVTA71 FMVTA76 FMVTA77 FMVTA79", 61, kUnique, {{{1, 4}, {32, 30}}}},
    {"FMVTA102", 8, kUnique, {{{1, 4}, {9, 25}}}},
    {"FMVTA103", 12, kUnique, {{{1, 4}, {13, 35}}}},
    {"FMVTA104", 43, kUnique, {{{1, 4}, {35, 8}, {5, 30}}}},
    {"FMVTA130", 34, kUnique, {{{1, 4}, {35, 30}}}},
    {"FMVTA167", 68, kUnique, {{{1, 7}, {120, 15}}}},
    {"FMVTA183", 85, kDuplicates, {
        {{1, 4}, {46, 40}},
        {{1, 4}, {86, 40}},
        {{1, 4}, {129, 31}},
        {{1, 4}, {126, 3}, {160, 8}, {5, 41}, {249, 30}},
        {{1, 4}, {377, 1}, {86, 40}, {28, 18}, {126, 3}, {160, 8}, {5, 23}},
        {{1, 4}, {168, 8}, {5, 41}},
        {{1, 4}, {28, 18}},
        {{1, 4}, {141, 8}, {5, 41}},
        {{1, 4}, {386, 8}, {427, 9}, {394, 33}},
    }},
    {"FMVTA198", 26, kUnique, {
        {{1, 4}, {8, 3}, {11, 3}, {21, 6}, {5, 3}, {14, 7}},
        {{1, 4}, {21, 6}, {11, 3}, {5, 3}, {14, 7}},
    }},
};
// clang-format on

// In file mode "F" this row goes before the table's.
constexpr KeyTableRow kShortKeyRow{"FMVTA88", 32, kUnique};
// In this mode key 0 of FMVTA88 has 32 characters instead of the 43 in the table.
constexpr std::string_view kShortKeyMode = "F";

// Compares whole names and not parts of the text, because some names begin with another: in
// "FMVTA22 FMVTA22A" a plain search for the first would also hit the second.
constexpr bool lists(const KeyTableRow& row, const Text<8>& routine_name) {
  std::string_view names = row.routine_names;
  while (!names.empty()) {
    // For the last name no space is found, and substr() then takes all that is left.
    const std::string_view name = names.substr(0, names.find(' '));
    if (routine_name == name) return true;
    // Drops the name and the space after it. With "FMVTA25 FMVTA251" the first step removes 8 of
    // 16 characters. The second would remove 9 of the remaining 8, which remove_prefix() does not
    // permit, so the smaller number is used and the loop ends on an empty text.
    names.remove_prefix(std::min(name.size() + 1, names.size()));
  }
  return false;
}

// The result points to a constant row and stays valid; nobody has to free it. It is null when the
// routine is not listed.
const KeyTableRow* find_row(const Text<8>& routine_name, const Text<1>& file_mode_flag) {
  // This has to come before the loop, since the table lists the same routine and would answer
  // first with the longer key.
  if (file_mode_flag == kShortKeyMode && lists(kShortKeyRow, routine_name)) return &kShortKeyRow;
  for (const KeyTableRow& row : kKeyTable) {
    if (lists(row, routine_name)) return &row;
  }
  return nullptr;
}

}  // namespace

// For FMVTA130 this adds key 0 as characters 1 to 34, unique, and then key 1 as characters 1 to 4
// followed by 35 to 64, with duplicates. The specification should hold no keys yet, because the
// first one added here is meant to be key 0.
bool add_keys_of(const Text<8>& routine_name, const Text<1>& file_mode_flag, FileSpecBuffer& spec) {
  const KeyTableRow* row = find_row(routine_name, file_mode_flag);
  // Leaving before the first add_key() keeps the specification as the caller made it.
  if (row == nullptr) return false;
  // Positions count from 1, so a single segment from 1 covers the start of the record. Only this
  // key takes its rule on duplicates from the row.
  spec.add_key({{1, row->key_0_length}}, row->key_0_duplicates);
  for (const KeySegments& key : row->further_keys) spec.add_key(key, kDuplicates);
  return true;
}

}  // namespace kuva::chart
