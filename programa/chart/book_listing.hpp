// What the book of the new chart says, line by line, and where its pages break.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "copys/account_display.hpp"
#include "copys/records.hpp"
#include "copys/suite.hpp"

namespace kuva::chart {

inline constexpr std::size_t kBookWidth = 179;
inline constexpr std::string_view kBookProgram = "Fmvtt175a";

class BookListing {
 public:
  using LinePrinter = std::function<void(std::string_view carriage_code, std::string_view line)>;

  BookListing(Suite& suite, LinePrinter print_line)
      : suite_(suite), print_line_(std::move(print_line)) {}

  // Prints the accounts of the common area's entity. Without accounts there is not even a heading.
  void print_accounts();

 private:
  static constexpr const char* kChart = "FMVTA01";
  static constexpr const char* kSubgroups = "FMVTA24";

  struct ReportParameters {
    EntityCode entity_code;
    Text<133> unused_4;
    Text<2> listing_order_code;
    Text<19> unused_139;
  };
  static_assert(sizeof(ReportParameters) == 158);

  struct CurrencyRecord {
    EntityCode entity_code;
    Text<3> currency_code;
    Text<16> currency_name;
    Text<33> unused_23;
  };
  static_assert(sizeof(CurrencyRecord) == 56);

  void read_report_parameters();
  void start_listing();
  bool read_account(Operation operation);
  void report_if_not_located(std::string_view routine, Operation operation, Status status);

  // These two answer false when the subgroups cannot be read, which ends the book.
  bool print_code_headings();
  bool print_subgroup_heading();
  void print_group_heading();
  void print_group_line(std::string_view code, std::string_view description);

  void print_detail_line();
  void fill_currency_name(Text<16>& name);
  unsigned advance_code();

  void print_page_heading();
  void count_lines(unsigned lines);

  Suite& suite_;
  LinePrinter print_line_;
  AccountDisplayCall display_{suite_, ""};
  Routine chart_{kChart};
  Routine groups_{"FMVTA19"};
  Routine subgroups_{kSubgroups};
  Routine currencies_{routine_name::kCurrencies};
  Routine report_parameters_{routine_name::kReportParameters};

  ReportParameters parameters_;
  ChartAccountRecord account_;
  ChartKeyArea key_area_;
  ChartShortKeyArea short_key_area_;
  GroupRecord group_;
  GroupKeyArea group_key_area_;
  SubgroupRecord subgroup_;
  CurrencyRecord currency_;
  Text<24> currency_key_area_;

  unsigned page_number_ = 0;
  unsigned line_count_ = 0;
  bool heading_due_ = true;
  AccountNumber spacing_field_;
};

}  // namespace kuva::chart
