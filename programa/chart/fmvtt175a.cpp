// The book of the new chart: one listing, printed into the spool and into a text copy.
#include <string_view>

#include "copys/entry_programs.hpp"
#include "copys/program_frame.hpp"
#include "copys/run_log.hpp"
#include "programa/chart/book_listing.hpp"
#include "programa/chart/book_spool.hpp"
#include "programa/chart/book_text_copy.hpp"

namespace kuva {
namespace chart {
namespace {

struct BookSettings {
  const char* name{};
  std::string_view run_log_name{};
};
constexpr BookSettings kSettings{.name = "FMVTT175A", .run_log_name = "fmvtt175a"};

class Book {
 public:
  explicit Book(const BookSettings& settings) : settings_(settings) { locate_odbc_library(); }

  std::int32_t main(CommonArea& common) {
    suite_.bind(common);
    run_log_.start_run_log(settings_.run_log_name, suite_.items().operation_code);
    common.current_program = kBookProgram;
    list_new_chart();
    return run_log_.finish_run_log();
  }

 private:
  // An output that cannot be set up is lost on its own: the book is printed all the same.
  void list_new_chart() {
    text_copy_.build_text_copy_path();
    spool_.open_spool_files(text_copy_.name());
    listing_.print_accounts();
    spool_.finish_spool_header();
    spool_.close_report_files();
    text_copy_.close();
  }

  void print_line(std::string_view carriage_code, std::string_view line) {
    spool_.print_line(carriage_code, line);
    text_copy_.print_line(line);
  }

  const BookSettings& settings_;
  Suite suite_;
  RunLog run_log_{suite_};
  BookSpool spool_{suite_, kBookWidth};
  BookTextCopy text_copy_{suite_};
  BookListing listing_{suite_, [this](auto code, auto line) { print_line(code, line); }};
};

}  // namespace
}  // namespace chart

std::int32_t FMVTT175A(CommonArea* common) {
  return Program<chart::Book, chart::kSettings>::program_entry(*common);
}

}  // namespace kuva
