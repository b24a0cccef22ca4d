#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kuva {

// A short list that needs no heap, so that it can stand in a constexpr row of settings. A row with
// too many items does not compile.
template <class Item, std::size_t Capacity>
class FixedList {
 public:
  constexpr FixedList() = default;
  constexpr FixedList(std::initializer_list<Item> items) {
    for (const Item& item : items) push_back(item);
  }

  constexpr void push_back(const Item& item) { items_.at(size_++) = item; }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const Item* data() const { return items_.data(); }
  constexpr const Item* begin() const { return data(); }
  constexpr const Item* end() const { return data() + size_; }

 private:
  std::array<Item, Capacity> items_{};
  std::size_t size_ = 0;
};

}  // namespace kuva
