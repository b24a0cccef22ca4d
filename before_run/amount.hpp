// The amounts that a sum adds: digits in a field of any width, in the suite's signed form where the
// field is signed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kuva::before_run {

struct AmountField {
  std::size_t offset = 0;  // from 0
  std::size_t width = 0;
  bool is_signed = false;  // its last character carries the sign: "p" to "y" for -0 to -9
};

// Exact, whatever the number of digits.
class Amount {
 public:
  // Empty if the field holds anything but digits, or a sign where it has none.
  static std::optional<Amount> read(const AmountField& field, std::string_view text);

  void add(const Amount& other);
  // Empty if it does not fit the field.
  std::optional<std::string> written(const AmountField& field) const;
  // As a person reads it: "-122".
  std::string shown() const;

 private:
  bool negative_ = false;
  std::string digits_ = "0";  // the first one nonzero, unless the amount is 0
};

}  // namespace kuva::before_run
