// The plain-text copy of a book. It is a convenience: no failure here is reported or stops
// anything.
#pragma once

#include <string_view>

#include "copys/handler_file.hpp"
#include "copys/suite.hpp"

namespace kuva::chart {

class BookTextCopy {
 public:
  using Name = Text<200>;

  explicit BookTextCopy(Suite& suite);

  // Names the copy, makes its folder and opens it, unless the caller wants none.
  void build_text_copy_path();
  void print_line(std::string_view line);
  void close();

  // Blank when this run makes no copy.
  const Name& name() const { return text_copy_name_; }

 private:
  bool is_wanted() const { return suite_.common().text_copy_switch != "N"; }

  Suite& suite_;
  Name text_copy_name_;
  Text<500> record_;
  HandlerFile file_{FileOrganisation::line_sequential};
};

}  // namespace kuva::chart
