/*
 * Prints one entity's chart of accounts as a paged book, reading the chart in key order and
 * passing finished lines to the printer callback. An account that is read goes first through the
 * group and subgroup headings, which print where a code changes, and then becomes one detail line.
 * Group and detail lines add to a shared line count; when it passes the page length, heading_due_
 * is set, and the next line to be printed puts the page heading before itself. The report
 * parameters and start_listing must come before the first read, since they choose the key and set
 * its starting values.
 */
#include "programa/chart/book_listing.hpp"

#include <array>
#include <initializer_list>

namespace kuva::chart {
namespace {

constexpr std::string_view kNewPage = "99";
constexpr std::string_view kNextLine = "01";
constexpr std::string_view kSkipALine = "02";

// The sum of the advances in print_page_heading, and it has to change with them: 1 for the new
// page, then 1 + 2 + 2 + 1 + 1 + 1 + 1.
constexpr unsigned kHeadingLines = 10;
constexpr unsigned kGroupLines = 2;
constexpr unsigned kLineCountModulus = 100;  // two digits: a page of 99 lines or more never ends

// The listing order code chooses the chart's key, and the field whose change leaves a space.
constexpr std::string_view kFirstOrderByAccount = "40";
constexpr std::string_view kLastOrderSpacedByOrderingAccount = "30";
constexpr unsigned kKeyByAccount = 1;
constexpr unsigned kKeyByOrderingAccount = 3;

constexpr std::string_view kNoCode = "000";  // no group, no subgroup, or the local currency
constexpr std::size_t kMainAccountLength = 4;

using Line = Text<kBookWidth>;

struct GroupLine {
  Text<2> margin;
  Text<2> code;
  Text<45> description;
};

// The field order is the column order: the name fills columns 37 to 68, and the parallel accounts
// begin at 109 and 145. The captions in print_page_heading have fixed columns of their own and do
// not follow a change made here.
struct DetailLine {
  AccountDisplayForm account;
  Text<1> gap_36;
  Text<32> name;
  Text<1> gap_69;
  Text<10> nature;
  Text<16> currency;
  Text<1> gap_96;
  Text<12> auxiliary;
  AccountDisplayForm parallel_account_1;
  Text<1> separator;
  AccountDisplayForm parallel_account_2;
};
static_assert(sizeof(DetailLine) == kBookWidth);

struct CompanyName {
  Text<44> first_line;
  Text<44> second_line;
};
static_assert(sizeof(CompanyName) == sizeof(CommonArea::company_name));

struct CalendarDate {
  Text<4> year;
  Text<2> month;
  Text<2> day;
};

struct PrintedDate {
  Text<2> day;
  char first_slash = '/';
  Text<2> month;
  char second_slash = '/';
  Text<4> year;
};

struct Caption {
  std::size_t column;  // counted from 1
  std::string_view text;
};

// A caption has to end by column 179, as the four-digit page number at column 176 just does.
Line line_of(std::initializer_list<Caption> captions) {
  Line line;
  for (const Caption& caption : captions) {
    std::size_t column = caption.column;
    for (const char c : caption.text) line.at(column++) = c;
  }
  return line;
}

Line rule() {
  Line line;
  for (char& c : line.area()) c = '-';
  return line;
}

// Stops at the first character other than zero, so "0012" becomes "  12", while a value of zeros
// alone ends up entirely blank.
void blank_leading_zeros(Area digits) {
  for (char& c : digits) {
    if (c != '0') return;
    c = ' ';
  }
}

PrintedDate printed_date(Digits<8> digits) {
  const auto& date = as<CalendarDate>(digits.area());
  PrintedDate printed{.day = date.day, .month = date.month, .year = date.year};
  blank_leading_zeros(printed.day.area().first(1));
  return printed;
}

// The subgroups' table is keyed by four digits, and the chart holds the last three.
Text<4> subgroup_number_of(const ChartAccountRecord& account) {
  Text<4> number{"0"};
  put(number.area().last(sizeof account.subgroup_code), account.subgroup_code);
  return number;
}

void fill_auxiliary_label(Text<12>& label, const Digits<2>& auxiliary_type) {
  constexpr std::array<std::string_view, 8> kLabels{"",      "BANCOS",  "PROVEEDOR",   "PERSONAL",
                                                    "OTROS", "COMPRAS", "ACTIVO FIJO", "VENTAS"};
  // A type that is not a number counts as 0, whose label is blank; a type from 8 up is blank too.
  const std::size_t type = auxiliary_type.value().value_or(0);
  label = type < kLabels.size() ? kLabels[type] : "";
}

}  // namespace

void BookListing::print_accounts() {
  read_report_parameters();
  start_listing();
  Operation read = Operation::get_greater_or_equal;
  while (read_account(read) && print_code_headings()) {
    print_detail_line();
    read = Operation::get_next;
  }
}

// An entity need not have parameters, so the status does not matter.
void BookListing::read_report_parameters() {
  parameters_.entity_code = suite_.common().entity_code;
  suite_.look_up(report_parameters_, parameters_);
}

// The starting codes are those of an account with neither group nor subgroup. Such accounts at the
// front of the book therefore print no code headings, and the page heading comes from
// print_detail_line.
void BookListing::start_listing() {
  page_number_ = 0;
  heading_due_ = true;
  spacing_field_ = "";
  group_.entity_code = "0000";
  group_.group_code = kNoCode;
  subgroup_.entity_code = "0000";
  subgroup_.subgroup_number = "0000";

  const EntityCode& entity = suite_.common().entity_code;
  const Text<6> first_codes{"000000"};
  // Both key areas start at the entity's lowest codes, because the listing order decides later
  // which key the read uses.
  key_area_ = {entity, first_codes, {}, {}, Text<3>{kNoCode}};
  short_key_area_ = {entity, first_codes, {}};
}

// False at the end of the entity's accounts, and after a failure.
bool BookListing::read_account(Operation operation) {
  const bool by_account = parameters_.listing_order_code.view() >= kFirstOrderByAccount;
  const std::array<void*, 3> areas{&account_, &key_area_, &short_key_area_};
  const Status status = suite_.send(chart_, operation, areas, kReadOnlyMode,
                                    by_account ? kKeyByAccount : kKeyByOrderingAccount);
  report_if_not_located(kChart, operation, status);
  // The key runs on into the next entity's accounts, so the entity is checked after every read.
  return status == Status::ok && account_.entity_code == suite_.common().entity_code;
}

// The access programs report their other failures themselves.
void BookListing::report_if_not_located(std::string_view routine, Operation operation,
                                        Status status) {
  if (status == Status::file_not_found) suite_.report(routine, operation, status);
}

bool BookListing::print_code_headings() {
  if (account_.group_code != group_.group_code) {
    print_group_heading();
  } else if (subgroup_number_of(account_) == subgroup_.subgroup_number) {
    return true;
  }
  // A group change leads here as well, so a subgroup line follows the group line even when the
  // subgroup's number is the same as before.
  return print_subgroup_heading();
}

void BookListing::print_group_heading() {
  group_.entity_code = account_.entity_code;
  group_.group_code = account_.group_code;
  // No failure here ends the book: the code stands in for the name. The subgroup lookup is
  // stricter and goes on without a name only when the record is absent.
  if (suite_.look_up(groups_, group_, group_key_area_) != Status::ok) {
    group_.group_description = account_.group_code.view();
  }
  print_group_line(group_.group_code, group_.group_description);
  if (heading_due_) print_page_heading();
}

bool BookListing::print_subgroup_heading() {
  subgroup_.entity_code = account_.entity_code;
  subgroup_.subgroup_number = subgroup_number_of(account_);
  // Code "000" is not looked up. Its number "0000" is cut to "00" in print_group_line and then
  // blanked, so no code shows either.
  if (account_.subgroup_code == kNoCode) {
    // A blank line, or these accounts would stand under the previous subgroup's name.
    subgroup_.subgroup_description = "";
  } else if (const Status status = suite_.look_up(subgroups_, subgroup_); is_absent(status)) {
    subgroup_.subgroup_description = account_.subgroup_code.view();
  } else if (status != Status::ok) {
    report_if_not_located(kSubgroups, Operation::get_equal, status);
    return false;
  }
  print_group_line(subgroup_.subgroup_number, subgroup_.subgroup_description);
  return true;
}

void BookListing::print_group_line(std::string_view code, std::string_view description) {
  GroupLine line;
  // The last two characters are printed: "0012" gives "12", and "0105" gives " 5". A code shorter
  // than two characters would make the start wrap around and substr throw.
  line.code = code.substr(code.size() - sizeof line.code);
  blank_leading_zeros(line.code.area());
  line.description = description;

  if (heading_due_) print_page_heading();
  print_line_(kNextLine, view(bytes_of(line)));
  count_lines(kGroupLines);
}

void BookListing::print_detail_line() {
  DetailLine line;
  line.account = display_.format_account(account_.chart_account);
  line.name = account_.account_name.view();
  line.nature = account_.nature == "1" ? " DEUDOR" : "ACREEDOR";
  fill_currency_name(line.currency);
  if (account_.auxiliary_flag == "1") fill_auxiliary_label(line.auxiliary, account_.auxiliary_type);

  // The heading waits for a line to follow it, so a book whose last account fills the page does
  // not end with an empty one.
  if (heading_due_) print_page_heading();
  line.parallel_account_1 = display_.format_account(account_.parallel_account_1);
  line.parallel_account_2 = display_.format_account(account_.parallel_account_2);
  if (!is_blank(account_.parallel_account_1.view().substr(0, kMainAccountLength))) {
    line.separator = "/";
  }
  print_line_(kNextLine, view(bytes_of(line)));
  count_lines(advance_code());
}

void BookListing::fill_currency_name(Text<16>& name) {
  if (account_.currency_code == kNoCode) {
    name = suite_.common().local_currency_name;
    return;
  }
  currency_.entity_code = account_.entity_code;
  currency_.currency_code = account_.currency_code;
  const bool found = suite_.look_up(currencies_, currency_, currency_key_area_) == Status::ok;
  name = found ? currency_.currency_name.view() : account_.currency_code.view();
}

// How many lines the account takes from the page. It is printed on the next line all the same.
unsigned BookListing::advance_code() {
  // This is not the exact opposite of the test in read_account: code "35" reads by ordering
  // account but is spaced by changes in the chart account.
  const bool by_ordering_account =
      parameters_.listing_order_code.view() <= kLastOrderSpacedByOrderingAccount;
  const AccountNumber& value =
      by_ordering_account ? account_.ordering_account : account_.chart_account;
  // The exchange stores this account's value and gives back the previous one, so this must run
  // once for each account. Equal values take 1 line and a change takes 2.
  return std::exchange(spacing_field_, value) == value ? 1 : 2;
}

void BookListing::print_page_heading() {
  CommonArea& common = suite_.common();
  const auto& company = as<CompanyName>(common.company_name.area());
  const std::string_view practice = common.data_mode == "2" ? "PRACTICAS" : "";
  PrintedDate date = printed_date(common.process_date);
  Digits<4> page;
  page.set(++page_number_);
  blank_leading_zeros(page.area());

  print_line_(
      kNewPage,
      line_of({{1, company.first_line}, {116, kBookProgram}, {163, "PAGINA.-"}, {176, page}}));
  print_line_(kNextLine, line_of({{1, company.second_line},
                                  {114, practice},
                                  {161, "FECHA.-"},
                                  {170, view(bytes_of(date))}}));
  print_line_(kSkipALine, line_of({{74, "NUEVO  PLAN  GENERAL  DE  CUENTAS"}}));
  print_line_(kSkipALine, rule());
  print_line_(kNextLine, line_of({{95, "LIBRO"}, {145, "CUENTAS  PARALELAS"}}));
  print_line_(kNextLine, line_of({{11, "C  U  E  N  T  A"},
                                  {48, "NOMBRE DE LA CUENTA"},
                                  {81, "SALDO"},
                                  {96, "MONEDA"},
                                  {131, "AUXILIAR"}}));
  print_line_(kNextLine, line_of({{124, "CTA. SUB ANALITICA"}, {162, "CTA. SUB ANALITICA"}}));
  print_line_(kNextLine, rule());

  line_count_ = kHeadingLines;
  heading_due_ = false;
}

// The line that passes the page's length still goes on that page.
void BookListing::count_lines(unsigned lines) {
  line_count_ = (line_count_ + lines) % kLineCountModulus;
  // The comparison is of text, so the count is first put into four digits. With a page length of
  // "0060", a count of 59 plus 2 gives "0061", and the next line starts a new page.
  Digits<4> used;
  used.set(line_count_);
  heading_due_ = used.view() > suite_.common().lines_per_page.view();
}

}  // namespace kuva::chart
