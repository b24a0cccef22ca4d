// The field types of fixed-width records. All have alignment 1 and start as spaces, so a struct
// made of them is the record, byte for byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/runtime.hpp"

namespace kuva {

// Somebody's characters, of a length known only at run time.
using Area = std::span<char>;

constexpr std::string_view view(Area area) { return {area.data(), area.size()}; }

// Moves a text into an area, padded with spaces or cut.
constexpr void put(Area area, std::string_view text) {
  const std::size_t length = std::min(area.size(), text.size());
  std::copy_n(text.begin(), length, area.begin());
  std::fill_n(area.data() + length, area.size() - length, ' ');
}

constexpr bool is_all(std::string_view text, char c) {
  return text.find_first_not_of(c) == std::string_view::npos;
}
constexpr bool is_blank(std::string_view text) { return is_all(text, ' '); }
constexpr std::string_view trimmed(std::string_view text) {
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// ASCII only: stored bytes must not depend on the caller's locale.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_control(char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr bool is_letter(char c) { return to_upper(c) != to_lower(c); }

template <class Record>
Area bytes_of(Record& record) {
  static_assert(alignof(Record) == 1 && std::is_trivially_copyable_v<Record>);
  return {reinterpret_cast<char*>(&record), sizeof(Record)};
}

// The characters of an area seen as the record that they begin with.
template <class Record>
Record& as(Area area) {
  static_assert(alignof(Record) == 1 && std::is_trivially_copyable_v<Record>);
  return *reinterpret_cast<Record*>(area.first(sizeof(Record)).data());
}

[[noreturn]] inline void subscript_error(const char* file, int line) {
  constexpr int kSubscriptOutOfRange = 153;
  kuva_runtime_error(kSubscriptOutOfRange, file, line);
  __builtin_unreachable();
}

// Space-padded text. Assigning pads or cuts; comparing ignores the padding.
template <std::size_t N>
class Text {
 public:
  constexpr Text() { chars_.fill(' '); }
  constexpr explicit Text(std::string_view text) { put(chars_, text); }

  constexpr Text& operator=(std::string_view text) {
    put(chars_, text);
    return *this;
  }
  constexpr operator std::string_view() const { return view(); }

  constexpr bool operator==(std::string_view text) const {
    const std::size_t shared = std::min(N, text.size());
    return view().substr(0, shared) == text.substr(0, shared) && is_blank(view().substr(shared)) &&
           is_blank(text.substr(shared));
  }
  template <std::size_t M>
  constexpr bool operator==(const Text<M>& other) const {
    return *this == other.view();
  }

  static constexpr std::size_t size() { return N; }
  constexpr std::string_view view() const { return {chars_.data(), N}; }
  constexpr Area area() { return chars_; }
  constexpr char* data() { return chars_.data(); }

  // The character at a computed position, counted from 1. Outside the field, the run unit ends.
  char& at(std::size_t position, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (position < 1 || position > N) subscript_error(file, line);
    return chars_[position - 1];
  }

 private:
  std::array<char, N> chars_;
};

// Unsigned zoned decimal. It comes from outside, so it may hold anything.
template <std::size_t N>
class Digits : public Text<N> {
 public:
  using Text<N>::Text;
  using Text<N>::operator=;

  // Keeps the last N digits.
  constexpr void set(std::uint64_t number) {
    for (std::size_t i = N; i > 0; --i, number /= 10) {
      this->area()[i - 1] = static_cast<char>('0' + number % 10);
    }
  }

  constexpr std::optional<std::uint32_t> value() const {
    static_assert(N <= 9);
    std::uint32_t number = 0;
    for (const char c : this->view()) {
      if (!is_digit(c)) return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
  }
};

// Unsigned packed decimal in N bytes: 2N - 1 digits and the sign half-byte F.
template <std::size_t N>
class Packed {
 public:
  constexpr void set(std::uint64_t number) {
    std::uint64_t low = 0xF;
    for (std::size_t i = N; i > 0; --i, number /= 100) {
      bytes_.area()[i - 1] = static_cast<char>((number % 10) << 4U | low);
      low = number / 10 % 10;
    }
  }

  // A character that is not a digit counts as zero.
  constexpr void set(std::string_view digits) {
    std::uint64_t number = 0;
    for (const char c : digits) {
      number = number * 10 + static_cast<std::uint64_t>(is_digit(c) ? c - '0' : 0);
    }
    set(number);
  }

  constexpr std::uint64_t value() const {
    std::uint64_t number = 0;
    for (std::size_t half = 0; half < 2 * N - 1; ++half) {
      const unsigned byte = static_cast<unsigned char>(bytes_.view()[half / 2]);
      number = number * 10 + (half % 2 == 0 ? byte >> 4U : byte & 0xFU);
    }
    return number;
  }

 private:
  Text<N> bytes_;
};

// An integer stored low byte first.
template <class Integer>
class Binary {
 public:
  constexpr Binary() = default;
  template <class Number>
  constexpr explicit Binary(Number number) {
    set(number);
  }

  template <class Number>
  constexpr void set(Number number) {
    auto bits = static_cast<std::uint64_t>(number);
    for (char& byte : bytes_.area()) {
      byte = static_cast<char>(bits & 0xFFU);
      bits >>= 8U;
    }
  }

  constexpr Integer value() const {
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(Integer); i > 0; --i) {
      bits = bits << 8U | static_cast<unsigned char>(bytes_.view()[i - 1]);
    }
    return static_cast<Integer>(bits);
  }

 private:
  Text<sizeof(Integer)> bytes_;
};

using Binary16 = Binary<std::uint16_t>;
using SignedBinary16 = Binary<std::int16_t>;
using Binary32 = Binary<std::uint32_t>;

// A name as the platform takes it, whatever its field's length: padded, then a zero byte.
template <std::size_t N>
struct FileName {
  Text<N> text{};
  char terminator = '\0';

  char* c_str() { return bytes_of(*this).data(); }
};

using EntityCode = Text<4>;
using AccountNumber = Text<30>;

}  // namespace kuva
