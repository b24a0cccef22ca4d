#include "programa/chart/book_text_copy.hpp"

#include <cstddef>

#include "copys/new_file.hpp"

namespace kuva::chart {
namespace {

using Name = BookTextCopy::Name;

struct Path {
  Text<1> drive;
  Text<14> directory{R"(:\KUVA\TEXTOS\)"};
  Text<8> identifier;
  Text<1> separator{"\\"};
  Text<61> title;
};
static_assert(sizeof(Path) == 85);

// Counted from 1. The drive is left alone: a blank one would become "_" and lose the copy.
constexpr std::size_t kFirstCleanedPosition = offsetof(Path, directory) + 1;
constexpr std::size_t kLastCleanedPosition = 66;

constexpr std::string_view kEndOfName = "   ";

// The identifier and the title are the caller's, and must not steer the path.
void replace_path_characters(Area text) {
  for (char& c : text) {
    if (c == '\\' || c == '/' || c == ':' || is_control(c)) c = '_';
  }
}

// Joins the words, except before a word of one character.
void clean_title_characters(Name& name, std::size_t position) {
  char& c = name.at(position);
  const bool joins_words = c == ' ' && name.at(position + 1) != ' ' && name.at(position + 2) != ' ';
  if (joins_words || c == '.') c = '_';
}

Name clean_name(const CommonArea& common) {
  Path path;
  path.drive = common.data_drive;
  path.identifier = common.identifier_1.view();
  path.title = common.option_title.view();
  replace_path_characters(path.identifier.area());
  replace_path_characters(path.title.area());

  Name name{view(bytes_of(path))};
  for (std::size_t position = kFirstCleanedPosition; position <= kLastCleanedPosition; ++position) {
    clean_title_characters(name, position);
  }
  return name;
}

// Taken from the cleaned name, so that the two agree. The folder is usually there already.
void make_folder(const Name& name) {
  const std::string_view head = name.view().substr(0, offsetof(Path, separator));
  FileName<Name::size()> folder;
  folder.text = head.substr(0, head.find(kEndOfName));
  CBL_CREATE_DIR(folder.c_str());
}

// "_DD_MM_YYYY_hh_mm_ss_cc" and three spaces.
Text<26> date_time_stamp(Moment moment) {
  struct Parts {
    Text<4> year;
    Text<2> month, day, hours, minutes, seconds, hundredths;
  };
  static_assert(sizeof(Parts) == sizeof(Moment));
  const auto& at = as<Parts>(bytes_of(moment));

  Text<26> stamp;
  std::size_t position = 1;
  for (const std::string_view part :
       {at.day.view(), at.month.view(), at.year.view(), at.hours.view(), at.minutes.view(),
        at.seconds.view(), at.hundredths.view()}) {
    stamp.at(position++) = '_';
    for (const char digit : part) stamp.at(position++) = digit;
  }
  return stamp;
}

// The stamp goes over the first run of three spaces. There is one after the title at the latest.
void append_date_time_suffix(Name& name, Moment moment) {
  const Text<26> stamp = date_time_stamp(moment);
  std::size_t position = name.view().find(kEndOfName) + 1;
  for (const char c : stamp.view()) name.at(position++) = c;
}

}  // namespace

BookTextCopy::BookTextCopy(Suite& suite) : suite_(suite) {
  file_.set_fcd_addresses(text_copy_name_, record_.area());
}

void BookTextCopy::build_text_copy_path() {
  text_copy_name_ = "";
  if (!is_wanted()) return;

  const Name unstamped = clean_name(suite_.common());
  make_folder(unstamped);
  const FileStatus status = open_new_file(file_, [&](Moment moment) {
    text_copy_name_ = unstamped;
    append_date_time_suffix(text_copy_name_, moment);
  });
  // The link must not name a copy that was never begun, or that is another book's.
  if (status != FileStatus::ok) text_copy_name_ = "";
}

void BookTextCopy::print_line(std::string_view line) {
  if (!is_wanted()) return;
  record_ = line;
  file_.send(FileOperation::write);
}

void BookTextCopy::close() {
  if (is_wanted()) file_.close();
}

}  // namespace kuva::chart
