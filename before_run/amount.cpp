/*
 * Exact decimal arithmetic on strings of digits, with the sign kept apart from the magnitude. Text
 * is read into an amount without its leading zeros, amounts are added digit by digit from the
 * right, and the result is padded back to a field's width when written. Each step that makes a
 * magnitude strips its zeros, which lets compare go by length first, and a zero is never left
 * negative.
 */
#include "before_run/amount.hpp"

#include <algorithm>

namespace kuva::before_run {
namespace {

// A letter's index is its digit, for reading and writing alike: "r" stands at 2, so "0012r" is
// -122.
constexpr std::string_view kNegativeDigits = "pqrstuvwxy";

bool is_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Zeros alone, or no digits, give "0", so a magnitude is never an empty string.
std::string without_leading_zeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Of two magnitudes, -1, 0 or 1.
int compare(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger: "99" is below "100", though as text it
  // sorts after it.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string plus(const std::string& a, const std::string& b) {
  std::string sum;
  int carry = 0;
  // A carry left after the last digits makes one more turn: 95 + 7 gives 2, 0, 1, which reversed
  // is "102".
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    const int digit = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
                      (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    sum.push_back(static_cast<char>('0' + digit % 10));
    carry = digit / 10;
  }
  std::ranges::reverse(sum);
  return without_leading_zeros(sum);
}

// a - b, where a is not below b.
std::string minus(const std::string& a, const std::string& b) {
  std::string difference;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int digit = a[a.size() - 1 - i] - '0' - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    // 100 - 1 borrows twice and gives 9, 9, 0; reversed that is "099", hence the stripping.
    borrow = digit < 0 ? 1 : 0;
    digit += 10 * borrow;
    difference.push_back(static_cast<char>('0' + digit));
  }
  std::ranges::reverse(difference);
  return without_leading_zeros(difference);
}

}  // namespace

std::optional<Amount> Amount::read(const AmountField& field, std::string_view text) {
  std::string digits{text};
  Amount amount;
  if (field.is_signed && !digits.empty()) {
    const std::size_t negative = kNegativeDigits.find(digits.back());
    if (negative != std::string_view::npos) {
      digits.back() = static_cast<char>('0' + negative);
      amount.negative_ = true;
    }
  }
  // A sign letter in an unsigned field was not replaced above, so it is refused here.
  if (digits.empty() || !is_digits(digits)) return std::nullopt;
  amount.digits_ = without_leading_zeros(digits);
  if (amount.digits_ == "0") amount.negative_ = false;
  return amount;
}

void Amount::add(const Amount& other) {
  if (negative_ == other.negative_) {
    digits_ = plus(digits_, other.digits_);
  } else if (compare(digits_, other.digits_) >= 0) {
    digits_ = minus(digits_, other.digits_);
  } else {
    // The larger magnitude gives the sign: 5 and -122 make -117.
    digits_ = minus(other.digits_, digits_);
    negative_ = other.negative_;
  }
  if (digits_ == "0") negative_ = false;
}

std::optional<std::string> Amount::written(const AmountField& field) const {
  // The width is checked before the subtraction below, which is unsigned and would wrap.
  if (digits_.size() > field.width || (negative_ && !field.is_signed)) return std::nullopt;
  std::string text = std::string(field.width - digits_.size(), '0') + digits_;
  if (negative_) text.back() = kNegativeDigits[static_cast<std::size_t>(text.back() - '0')];
  return text;
}

std::string Amount::shown() const { return (negative_ ? "-" : "") + digits_; }

}  // namespace kuva::before_run
