/*
 * Stores a report in three spool files, numbering it from a control record kept for its data mode.
 * open_spool_files takes a number, inserts the header and the link under it, and creates a line
 * file named after that number; print_line then fills that file and counts what it accepts.
 * finish_spool_header writes the totals into the header, and close_report_files ends the report,
 * in that order. header_ is the record area for both the control record and the report's own
 * header, so what it holds depends on the step that ran last.
 */
#include "programa/chart/book_spool.hpp"

#include <algorithm>
#include <utility>

namespace kuva::chart {
namespace {

using SpoolFileName = decltype(SpoolHeaderRecord::line_file_name);

constexpr std::string_view kNumberedDataModes[] = {"1", "2"};

// A line file is named as the header file, with the report's number and mode in place of this.
constexpr std::string_view kHeaderFileName = "SRVWA01.DAT";
// A line file's name adds 10 characters to the prefix, so it comes to 39 at most and fits the 42
// of the header's field.
constexpr std::size_t kLongestPrefix = 29;

constexpr std::string_view kNewPage = "99";
constexpr std::string_view kNoAdvance = "00";
constexpr std::uint32_t kLastLineNumber = 99;

constexpr Segment kReportKey{1, sizeof(ReportKey)};
// Page, line and sequence, 12 characters. print_line leaves the sequence at "0000", so lines
// printed without an advance have equal keys, and the key must allow duplicates.
constexpr Segment kLineKey{1, offsetof(SpoolLineRecord, carriage_code)};
// The spool module's own key of the header file; the book never reads by it.
constexpr KeySegments kSpoolModuleKey{{1, 3}, {143, 8}, {4, 8}};

// A control record made from this has last number 0 and width "001", so its first report gets
// number 1.
SpoolHeaderRecord new_header_record(const ReportKey& key) {
  SpoolHeaderRecord record;
  record.report_key = key;
  record.page_total.set(0);
  record.line_total.set(0);
  record.report_date.set(0);
  record.report_time.set(0);
  record.header_identifier_2.set(0);
  record.header_identifier_1.set(0);
  return record;
}

ReportKey control_key(std::string_view data_mode) { return {.spool_mode = Text<1>{data_mode}}; }

// How much of the header file's name its line files share; npos if the name has another form.
std::size_t find_spool_prefix(std::string_view header_file_name) {
  // The offset found is the prefix's length: "X:/SPOOL/SRVWA01.DAT" gives 9. Cutting at 29 + 11 =
  // 40 characters first rules out a longer prefix.
  return header_file_name.substr(0, kLongestPrefix + kHeaderFileName.size()).find(kHeaderFileName);
}

}  // namespace

bool SpoolFile::locate(FileLocator& locator) {
  const Status status = locator.locate(label_, suite_.items(), record_.size());
  if (status == Status::file_not_found || !check(Operation::open, status)) return false;

  const FileLocation& location = locator.location();
  set_name(location.file_name);
  file_.data_length = location.record_length.value();
  page_size_ = location.page_size.value();
  return true;
}

void SpoolFile::set_name(std::string_view name) { file_.name.text = SpoolFileName{name}.view(); }

bool SpoolFile::open(int mode) { return check(Operation::open, file_.open(record_.data(), mode)); }

void SpoolFile::close() { check(Operation::close, file_.close(record_.data())); }

// Any status but ok is reported and counts as a failure, so callers sort out those they expect,
// such as duplicate_key or file_exists, beforehand.
bool SpoolFile::check(Operation operation, Status status) {
  if (status != Status::ok) suite_.report(label_, operation, status);
  return status == Status::ok;
}

void BookSpool::open_spool_files(std::string_view text_copy_name) {
  line_ = {};
  // True means that the file holds this report's header, which finish_spool_header asks before its
  // update. A failure further down does not undo it.
  header_stored_ = locate_spool_files() && header_file_.open() && store_report_header();
  if (!header_stored_ || !store_link(text_copy_name)) return;

  // This positions the file for the update at the end.
  if (!header_file_.perform(Operation::get_equal)) return;
  // Once the header is stored the number belongs to this report, so a file left under the same
  // name can be replaced.
  create_spool_line_file();
  if (line_file_.open(kOpenAccelerated)) choose_print_settings();
}

bool BookSpool::locate_spool_files() {
  if (!line_file_.locate(locator_) || !header_file_.locate(locator_)) return false;
  if (!header_file_.exists()) create_spool_header_file();
  if (!link_file_.locate(locator_)) return false;
  if (!link_file_.exists()) create_spool_third_file();
  return true;
}

// Another user may have created a shared file since it was found missing. It must not be wiped.
void BookSpool::create_spool_header_file() {
  FileSpecBuffer spec = header_file_.spec();
  spec.add_key({kReportKey}, Duplicates::no).add_key(kSpoolModuleKey, Duplicates::yes);
  const Status status = header_file_.create(spec, kCreateOnlyNew);
  if (status == Status::file_exists || !header_file_.check(Operation::create, status)) return;
  if (header_file_.open() && store_control_records()) header_file_.close();
}

void BookSpool::create_spool_third_file() {
  FileSpecBuffer spec = link_file_.spec();
  spec.add_key({kReportKey}, Duplicates::yes);
  const Status status = link_file_.create(spec, kCreateOnlyNew);
  if (status != Status::file_exists) link_file_.check(Operation::create, status);
}

void BookSpool::create_spool_line_file() {
  FileSpecBuffer spec = line_file_.spec();
  spec.add_key({kLineKey}, Duplicates::yes);
  line_file_.check(Operation::create, line_file_.create(spec, kCreateOrReplace));
}

// A duplicate means that another user has just stored the record.
bool BookSpool::store_control_records() {
  return std::ranges::all_of(kNumberedDataModes, [this](std::string_view data_mode) {
    // This overwrites header_, so the control record has to be read again afterwards, as
    // read_control_record does.
    header_ = new_header_record(control_key(data_mode));
    const Status status = header_file_.send(Operation::insert);
    return status == Status::duplicate_key || header_file_.check(Operation::insert, status);
  });
}

// A number that is in use already is passed over.
bool BookSpool::store_report_header() {
  // Numbering may restart at 1 on the first try alone. The control record keeps its width "000",
  // so if number 1 is in use, a second restart would give 1 again without end; instead the next
  // try gives 2.
  for (bool is_first_try = true; take_report_number(is_first_try); is_first_try = false) {
    ReportKey key = header_.report_key;
    key.report_number.set(header_.last_report_number().value());
    if (!name_line_file(key)) return false;

    fill_report_header(key);
    const Status status = header_file_.send(Operation::insert);
    if (status != Status::duplicate_key) return header_file_.check(Operation::insert, status);
  }
  return false;
}

// A conflict means that another book took the number between the read and the update.
bool BookSpool::take_report_number(bool is_first_try) {
  Status status = Status::conflict;
  while (status == Status::conflict) {
    // The record is read again on each turn: if two books read 41 and the other writes 42, the
    // update here conflicts, and the next turn reads 42 and takes 43.
    if (!read_control_record()) return false;
    const bool starts_again = is_first_try && header_.report_width == "000";
    Packed<5>& number = header_.last_report_number();
    number.set(starts_again ? 1 : number.value() + 1);
    status = header_file_.send(Operation::update);
  }
  // The number is used up once the update goes through, even if a later step fails, so the
  // numbering can have gaps.
  return header_file_.check(Operation::update, status) && header_file_.perform(Operation::unlock);
}

bool BookSpool::read_control_record() {
  const std::string_view data_mode = suite_.common().data_mode;
  Status status = get_control_record();
  if (status == Status::key_not_found && std::ranges::count(kNumberedDataModes, data_mode) != 0) {
    // Whoever created the file has not stored them yet, and may never do so.
    if (!store_control_records()) return false;
    status = get_control_record();
  }
  return header_file_.check(Operation::get_equal, status);
}

Status BookSpool::get_control_record() {
  header_.report_key = control_key(suite_.common().data_mode);
  Status status = Status::locked;
  while (status == Status::locked) status = header_file_.send(Operation::get_equal);
  return status;
}

bool BookSpool::name_line_file(const ReportKey& key) {
  const std::size_t prefix_length = find_spool_prefix(header_file_.name());
  if (prefix_length == std::string_view::npos) return false;

  SpoolFileName name{header_file_.name().substr(0, prefix_length)};
  // Positions count from 1, so writing starts one past the prefix. Prefix "X:/SPOOL/", report 27
  // and mode "1" give "X:/SPOOL/00000027.1".
  std::size_t position = prefix_length + 1;
  for (const char digit : key.report_number.view()) name.at(position++) = digit;
  name.at(position++) = '.';
  name.at(position) = key.spool_mode.view().front();
  line_file_.set_name(name);
  return true;
}

void BookSpool::fill_report_header(const ReportKey& key) {
  const CommonArea& common = suite_.common();
  const Moment moment = now();
  const Digits<4> hours_and_minutes{moment.time.view()};

  // A fresh record also drops the last number given, which the control record keeps in the field
  // that is the date here.
  header_ = new_header_record(key);
  header_.report_title = common.option_title;
  header_.report_date.set(moment.date.view());
  header_.report_time.set(hours_and_minutes.view());
  header_.header_identifier_2.set(common.identifier_2.view());
  header_.header_identifier_1.set(common.identifier_1.view());
  header_.entry_flag = "1";
  header_.entry_digits = "01";
  header_.spool_header_code = common.spool_header_code;
  header_.line_file_name = line_file_.name();
  header_.format_code = "15";
  header_.report_width.set(report_width_);
  header_.report_program = "FMVTT175";
}

bool BookSpool::store_link(std::string_view text_copy_name) {
  if (!link_file_.open()) return false;
  link_.report_key = header_.report_key;
  link_.text_copy_name = text_copy_name;
  return link_file_.perform(Operation::insert);
}

void BookSpool::choose_print_settings() {
  CommonArea& common = suite_.common();
  Digits<4> width;
  width.set(report_width_);
  // For a width of 179, a limit of "0132" chooses the wide settings and "0200" the narrow ones; a
  // limit equal to the width is still narrow.
  const bool is_narrow = common.narrow_width_limit.view() >= width.view();
  common.print_setting = is_narrow ? common.narrow_print_setting : common.wide_print_setting;
  common.lines_per_page = is_narrow ? common.narrow_lines_per_page : common.wide_lines_per_page;
}

// Codes other than "99" and "00" add one to the line number, even "02", so it counts printed lines
// and not places on the page. Lines that come before the first new page are not stored.
void BookSpool::print_line(std::string_view carriage_code, std::string_view line) {
  const bool is_new_page = carriage_code == kNewPage;
  if (is_new_page) {
    line_.spool_page.set(++page_number_);
    line_.spool_line.set(1);
  } else if (carriage_code != kNoAdvance) {
    // Wrapping would sort a long page's end before its start. Equal keys keep their order.
    line_.spool_line.set(std::min(line_.spool_line.value().value_or(0) + 1, kLastLineNumber));
  }

  // Lines after a hole would pass for a whole book, and each would report the same cause again.
  if (page_number_ != 0 && !line_refused_) {
    line_.carriage_code = carriage_code;
    line_.line_text = line;
    line_refused_ = !line_file_.perform(Operation::insert);
    if (!line_refused_) {
      ++line_total_;
      if (is_new_page) ++page_total_;
    }
  }
  suite_.common().report_work_area = "";
}

void BookSpool::finish_spool_header() {
  // Clearing the flag limits the update to one for each stored header; a second call does nothing.
  if (!std::exchange(header_stored_, false)) return;
  header_.page_total.set(page_total_);
  header_.line_total.set(line_total_);
  header_file_.perform(Operation::update);
}

// Runs after finish_spool_header, which needs the header file open and the totals not yet cleared.
// The resets let the same object take another report, with its pages counted from 1 again.
void BookSpool::close_report_files() {
  header_file_.close();
  line_file_.close();
  link_file_.close();
  page_number_ = 0;
  line_refused_ = false;
  page_total_ = 0;
  line_total_ = 0;
}

}  // namespace kuva::chart
