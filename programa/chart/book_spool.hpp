// A report in the suite's spool: a header, a link to its text copy, and a file of its lines.
// Failures are reported, and never stop the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "copys/btrieve_file.hpp"
#include "copys/file_spec.hpp"
#include "programa/chart/file_location.hpp"

namespace kuva::chart {

struct ReportKey {
  Text<2> record_class{"00"};
  Text<1> spool_mode;
  Digits<8> report_number{"00000000"};
};

// SRVWA01. Number zero is the control record, which numbers the reports of its data mode.
struct SpoolHeaderRecord {
  ReportKey report_key;
  Text<100> report_title;
  Packed<4> page_total;
  Packed<5> line_total;
  Packed<5> report_date;  // in a control record, the last number given
  Packed<3> report_time;
  Packed<5> header_identifier_2;
  Packed<5> header_identifier_1;
  Text<1> entry_flag{"0"};
  Digits<2> entry_digits{"00"};
  Text<4> spool_header_code;
  Text<42> line_file_name;
  Digits<2> format_code{"00"};
  Digits<3> report_width{"001"};  // in a control record, "000" numbers from 1 again
  Text<8> report_program;
  Digits<8> spare_digits{"00000000"};

  Packed<5>& last_report_number() { return report_date; }
};
static_assert(sizeof(SpoolHeaderRecord) == 208);

// SRVWA02, one file for each report.
struct SpoolLineRecord {
  Digits<6> spool_page{"000000"};
  Digits<2> spool_line{"00"};
  Digits<4> line_sequence{"0000"};
  Text<2> carriage_code{"00"};
  Text<300> line_text;
  Digits<4> spare_digits{"0000"};
};
static_assert(sizeof(SpoolLineRecord) == 318);

// SRVWA03.
struct SpoolLinkRecord {
  ReportKey report_key;
  Text<85> text_copy_name;
};
static_assert(sizeof(SpoolLinkRecord) == 96);

// One of the three files, with its record area. What answers false has reported why.
class SpoolFile {
 public:
  SpoolFile(Suite& suite, std::string_view label, Area record)
      : suite_(suite), label_(label), record_(record), file_(suite) {}

  // A file that nobody knows is the one failure that is not reported.
  bool locate(FileLocator& locator);
  std::string_view name() const { return file_.name.text; }
  void set_name(std::string_view name);
  bool exists() { return suite_.exists(file_.name); }

  FileSpecBuffer spec() const { return {file_.data_length, page_size_}; }
  Status create(FileSpecBuffer& spec, int mode) { return file_.create(spec.bytes(), mode); }
  bool open(int mode = kOpenNormal);
  void close();

  // On the record area, which begins with the key.
  Status send(Operation operation) { return file_.send(operation, record_.data(), record_.data()); }
  bool perform(Operation operation) { return check(operation, send(operation)); }
  bool check(Operation operation, Status status);

 private:
  Suite& suite_;
  std::string_view label_;
  Area record_;
  BtrieveFile file_;
  std::size_t page_size_ = 0;
};

class BookSpool {
 public:
  BookSpool(Suite& suite, std::size_t report_width) : suite_(suite), report_width_(report_width) {}

  // If all goes well, also sets the common area's print setting and page length for this width.
  void open_spool_files(std::string_view text_copy_name);
  // The line file takes the lines up to the first that it refuses, and no more.
  void print_line(std::string_view carriage_code, std::string_view line);
  void finish_spool_header();
  void close_report_files();

 private:
  bool locate_spool_files();
  void create_spool_header_file();
  void create_spool_line_file();
  void create_spool_third_file();
  bool store_control_records();

  bool store_report_header();
  bool take_report_number(bool is_first_try);
  bool read_control_record();
  Status get_control_record();
  bool name_line_file(const ReportKey& key);
  void fill_report_header(const ReportKey& key);
  bool store_link(std::string_view text_copy_name);
  void choose_print_settings();

  Suite& suite_;
  std::size_t report_width_;
  FileLocator locator_{suite_};
  SpoolHeaderRecord header_;
  SpoolLineRecord line_;
  SpoolLinkRecord link_;
  SpoolFile header_file_{suite_, "SRVWA01", bytes_of(header_)};
  SpoolFile line_file_{suite_, "SRVWA02", bytes_of(line_)};
  SpoolFile link_file_{suite_, "SRVWA03", bytes_of(link_)};

  bool header_stored_ = false;
  std::uint32_t page_number_ = 0;
  bool line_refused_ = false;
  // What the line file holds, which is what the header tells.
  std::uint32_t page_total_ = 0;
  std::uint32_t line_total_ = 0;
};

}  // namespace kuva::chart
