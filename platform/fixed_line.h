// A line composed in a fixed buffer, for code that must not allocate (signal and exception
// handlers). Text past the buffer's end is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class FixedLine {
 public:
  void add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && size_ < sizeof data_; ++i) data_[size_++] = text[i];
  }
  void add(std::string_view text) { add(text.data(), text.size()); }
  void add_decimal(std::uint64_t value) {
    char digits[24];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) add(&digits[--count], 1);
  }
  std::string_view text() const { return {data_, size_}; }

 private:
  char data_[256];
  std::size_t size_ = 0;
};

}  // namespace platform
