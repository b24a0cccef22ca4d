// The records that cross from one program to another.
#pragma once

#include <cstddef>

#include "copys/fields.hpp"

namespace kuva {

// FMVTA130. Key 0: entity and old account. Key 1: entity and new account, with duplicates.
struct EquivalenceRecord {
  EntityCode entity_code;
  AccountNumber old_account;
  AccountNumber new_account;
  Text<20> equivalence_rest;
};
static_assert(sizeof(EquivalenceRecord) == 84);

struct EquivalenceKeyArea {
  EntityCode entity_code;
  AccountNumber new_account;
};
static_assert(sizeof(EquivalenceKeyArea) == 34);

// FMVTA01. Key 0: entity and account.
struct ChartAccountRecord {
  EntityCode entity_code;
  AccountNumber chart_account;
  Text<40> account_name;
  Text<3> unused_74;
  Text<3> group_code;
  Text<3> subgroup_code;
  Text<1> nature;         // "1" debit, anything else credit
  Text<3> currency_code;  // "000" is the local currency
  Text<1> auxiliary_flag;
  Digits<2> auxiliary_type;
  Text<1> unused_90;
  AccountNumber parallel_account_1;
  AccountNumber parallel_account_2;
  Text<10> unused_151;
  AccountNumber ordering_account;
  Text<22> unused_191;
};
static_assert(sizeof(ChartAccountRecord) == 213);

// Key 3 of the chart.
struct ChartKeyArea {
  EntityCode entity_code;
  Text<6> group_and_subgroup;
  AccountNumber ordering_account;
  AccountNumber chart_account;
  Text<3> currency_code;
};
static_assert(sizeof(ChartKeyArea) == 73);

// Key 1 of the chart.
struct ChartShortKeyArea {
  EntityCode entity_code;
  Text<6> group_and_subgroup;
  AccountNumber chart_account;
};
static_assert(sizeof(ChartShortKeyArea) == 40);

// FMVTA19, code table A. Key 0: entity and code, with duplicates.
struct GroupRecord {
  EntityCode entity_code;
  Text<3> group_code;
  Text<45> group_description;
  Text<25> group_text;
  Text<22> unused_77;
};
static_assert(sizeof(GroupRecord) == 99);

struct GroupKeyArea {
  EntityCode entity_code;
  Text<45> group_description;
};
static_assert(sizeof(GroupKeyArea) == 49);

// FMVTA24, code table B. Key 0: entity and number.
struct SubgroupRecord {
  EntityCode entity_code;
  Text<4> subgroup_number;  // "0" followed by the chart's subgroup code
  Text<45> subgroup_description;
  Text<25> subgroup_text;
  Text<20> unused_78;
};
static_assert(sizeof(SubgroupRecord) == 98);

// Of these three the library knows no more than what is named.
struct Fmvta02Record {
  Text<65> key_item;
  Text<35> text;
  Text<41> rest;
};
static_assert(sizeof(Fmvta02Record) == 141);

struct Fmvta32Record {
  Text<34> key_item;
  Text<60> rest;
};
static_assert(sizeof(Fmvta32Record) == 94);

struct Fmvta900Record {
  Text<4> key_item;
  Text<21> rest;
};
static_assert(sizeof(Fmvta900Record) == 25);

// SLDGA02: where a routine's file is.
struct CatalogueEntry {
  Text<8> catalogue_key;
  Text<44> file_path;
  Text<44> second_path;
  Text<65> routine_description;
  Text<5> unused_161;
  Digits<4> record_length;
  Digits<4> page_size;
};
static_assert(sizeof(CatalogueEntry) == 174);

// One for every call of every entry program.
struct RunLogRecord {
  Text<18> run_stamp;
  Digits<8> identifier_1;
  Digits<8> start_date;
  Digits<8> start_time;
  Digits<8> end_date;
  Digits<8> end_time;
  Text<100> option_title;
  Text<100> blank_158;
  EntityCode entity_code;
  Text<20> program_name;
  Digits<8> identifier_2;
  Digits<9> zeros_290{"000000000"};
  Text<4> blank_299;
  Digits<7> insert_count;
  Digits<7> update_count;
  Digits<7> delete_count;
  Text<1> data_mode;
};
static_assert(sizeof(RunLogRecord) == 325);

// A line of the work file TEMPORAL. Its key is unique, so each outcome is listed once.
struct ConversionLine {
  Text<60> module_label;
  Text<25> routine_id;
  Text<35> old_account_display;
  Text<35> new_account_display;  // blank when there is no equivalent
  Text<65> routine_description;
  Text<250> message;
};
static_assert(sizeof(ConversionLine) == 470);
inline constexpr std::size_t kConversionLineKeyLength =
    offsetof(ConversionLine, routine_description);

using WorkFileName = Text<42>;

// One for every record that a conversion rewrites, deletes or inserts.
struct AuditRecord {
  Text<18> run_stamp;
  Text<10> routine_id;
  Digits<8> audit_date;
  Digits<8> audit_time;
  Text<2> audit_operation;
  Digits<5> audit_sequence;
  Text<10> program_id;
  Text<3500> record_image;
  Packed<5> packed_identifier_1;
  Packed<5> packed_identifier_2;
};
static_assert(sizeof(AuditRecord) == 3571);
inline constexpr std::size_t kAuditKeyLength = offsetof(AuditRecord, record_image);

}  // namespace kuva
