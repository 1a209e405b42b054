// Text composed in fixed buffers, for code that must not allocate: signal and exception
// handlers, and the report of memory running out.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace text {

/// A number in decimal, without allocating.
class Decimal {
 public:
  explicit Decimal(std::uint64_t number) {
    size_ = static_cast<std::size_t>(
        std::to_chars(digits_.data(), digits_.data() + digits_.size(), number).ptr -
        digits_.data());
  }
  std::string_view text() const { return {digits_.data(), size_}; }

 private:
  std::array<char, 24> digits_{};
  std::size_t size_;
};

/// A line of at most `Capacity` bytes. What does not fit is dropped, and the line says so.
template <std::size_t Capacity>
class FixedLine {
 public:
  void add(std::string_view text) {
    const std::size_t room = Capacity - size_;
    if (text.size() > room) overflowed_ = true;
    const std::size_t taken = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < taken; ++i) data_[size_++] = text[i];
  }
  void add(const char* text, std::size_t size) { add(std::string_view(text, size)); }
  void add_decimal(std::uint64_t value) { add(Decimal(value).text()); }

  bool overflowed() const { return overflowed_; }
  std::string_view text() const { return {data_.data(), size_}; }

 private:
  std::array<char, Capacity> data_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace text
