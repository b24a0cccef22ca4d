/*
 * Lays out one block of 250542 bytes that the calling program and the routines it calls share by
 * address. The members are character arrays underneath, with alignment 1, so the compiler adds no
 * padding and an offset is simply the sum of the widths before it. Settings such as the audit
 * switches lie beside working storage such as the audit position block, so routines given the same
 * block also share that state. The assertions after the struct stop the build when a changed width
 * moves a field they name.
 */
#pragma once

#include <cstddef>

#include "copys/fields.hpp"
#include "platform/record_manager.hpp"

namespace kuva {

using PositionBlock = Text<kPositionBlockLength>;

// The run's context: owned by the calling program, and the first argument of every call. The
// fields named `suite_<offset>` belong to other modules and are never touched here.
struct CommonArea {
  // The number in such a name is the field's offset: suite_11 starts at 5 + 6 = 11. When a named
  // field is cut out of one of these, the widths must still add up to the same total.
  Text<5> suite_0;
  Digits<6> operation_save;
  Text<12> suite_11;
  Text<1> file_mode_flag;  // "|": read from the cache copies; "F": the short key of FMVTA88
  EntityCode entity_code;
  Text<70> suite_28;
  Digits<8> process_date;  // YYYYMMDD
  Text<16> suite_106;
  Text<1> data_mode;  // "1" real data, "2" practice
  Text<42> suite_123;
  Digits<8> identifier_1;
  Text<8> suite_173;
  Digits<8> identifier_2;
  Text<27> suite_189;
  Text<88> company_name;
  Text<74> suite_304;
  Text<100> option_title;
  Text<4> spool_header_code;
  Text<117> suite_482;
  // The audit writer tests the first three characters, one for each module that can have a second
  // copy; a space there means no copy.
  Text<50> audit_module_flags;
  Text<30> suite_649;
  Text<80> audit_copy_switch;
  Text<579> suite_759;
  Text<1> data_drive;
  Text<1> suite_1339;
  Digits<4> print_setting;
  Digits<4> lines_per_page;
  Digits<4> narrow_print_setting;
  Digits<4> narrow_lines_per_page;
  Digits<4> wide_print_setting;
  Digits<4> wide_lines_per_page;
  Digits<4> narrow_width_limit;
  Text<530> suite_1368;
  Text<35> current_program;
  Text<41> suite_1933;
  Text<16> local_currency_name;
  Text<69> suite_1990;
  Binary16 btrieve_extra_word;
  Text<15> btrieve_extra_area;
  Text<1> audit_switch;  // "1": write audit records
  Text<45> suite_2077;
  Text<1> error_flag;  // the caller sets "0"; FMVTR90 may set "1"
  Text<44> audit_file_path;
  // Must directly follow the path: the audit file's open passes the path as key buffer, and the
  // low byte of a zero stored here ends the name.
  SignedBinary16 audit_key_number;
  // A value above the size of the audit record makes the audit writer report an error and store
  // nothing.
  Binary16 audit_data_length;
  PositionBlock audit_position_block;
  Text<28> report_work_area;
  Text<1> suite_2327;
  Text<200> error_text;
  Text<269> suite_2528;
  Binary16 toupper_length;
  Binary<std::uint8_t> toupper_result;
  Text<81> suite_2800;
  Text<1> catalogue_error_flag;
  Text<90> suite_2882;
  Digits<4> lock_retry_limit;
  // Ends at 2976 + 246090 = 249066, the asserted offset of the next field.
  Text<246090> suite_2976;
  Text<1> text_copy_switch;  // "N": the book writes no text copy
  Text<135> suite_249067;
  Text<9> btrieve_owner;
  Text<72> suite_249211;
  Text<9> btrieve_owner_old;
  Text<1167> suite_249292;
  Text<18> run_stamp;
  Text<1> create_service_switch;  // "S": try the suite's own file creator first
  Digits<5> saved_operation;
  Digits<4> saved_key_number;
  Text<3> saved_open_mode;
  Text<52> dictionary_context;
};

static_assert(sizeof(CommonArea) == 250542);
static_assert(offsetof(CommonArea, operation_save) == 5);
static_assert(offsetof(CommonArea, file_mode_flag) == 23);
static_assert(offsetof(CommonArea, process_date) == 98);
static_assert(offsetof(CommonArea, data_mode) == 122);
static_assert(offsetof(CommonArea, identifier_1) == 165);
static_assert(offsetof(CommonArea, identifier_2) == 181);
static_assert(offsetof(CommonArea, company_name) == 216);
static_assert(offsetof(CommonArea, option_title) == 378);
static_assert(offsetof(CommonArea, audit_module_flags) == 599);
static_assert(offsetof(CommonArea, audit_copy_switch) == 679);
static_assert(offsetof(CommonArea, data_drive) == 1338);
static_assert(offsetof(CommonArea, print_setting) == 1340);
static_assert(offsetof(CommonArea, current_program) == 1898);
static_assert(offsetof(CommonArea, local_currency_name) == 1974);
static_assert(offsetof(CommonArea, btrieve_extra_word) == 2059);
static_assert(offsetof(CommonArea, error_flag) == 2122);
static_assert(offsetof(CommonArea, error_text) == 2328);
static_assert(offsetof(CommonArea, toupper_length) == 2797);
static_assert(offsetof(CommonArea, catalogue_error_flag) == 2881);
static_assert(offsetof(CommonArea, lock_retry_limit) == 2972);
static_assert(offsetof(CommonArea, text_copy_switch) == 249066);
static_assert(offsetof(CommonArea, btrieve_owner) == 249202);
static_assert(offsetof(CommonArea, btrieve_owner_old) == 249283);
static_assert(offsetof(CommonArea, run_stamp) == 250459);

}  // namespace kuva
