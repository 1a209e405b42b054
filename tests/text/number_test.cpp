// Decimal numbers and the reason given for text that is not one.
#include "text/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace text {
namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalid = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";

TEST(ReadNumber, ValuesAndReasons) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
    std::string_view reason;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+7", 7, ""},
      {"00012", 12, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"+018446744073709551615", UINT64_MAX, ""},
      {"", std::nullopt, kEmpty},
      {"+", std::nullopt, kInvalid},  // a sign alone is not empty text
      {"-1", std::nullopt, kInvalid},
      {"++1", std::nullopt, kInvalid},
      {" 1", std::nullopt, kInvalid},
      {"1 ", std::nullopt, kInvalid},
      {"0x10", std::nullopt, kInvalid},
      {"1_000", std::nullopt, kInvalid},
      {"\xd9\xa1", std::nullopt, kInvalid},  // a digit of another script
      {"18446744073709551616", std::nullopt, kTooLarge},
      {"99999999999999999999999", std::nullopt, kTooLarge},
      // Read left to right: the first problem gives the reason.
      {"99999999999999999999x", std::nullopt, kTooLarge},
      {"1x99999999999999999999", std::nullopt, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const NumberReading reading = read_number(c.text);
    EXPECT_EQ(reading.value, c.value);
    EXPECT_EQ(reading.reason, c.reason);
  }
}

// Signs and leading zeros among the numbers taken; the reason for each text refused.
TEST(ReadNumber, GivesTheReaderReasons) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> good[] = {
      {"0", 0}, {"+0", 0}, {"007", 7}, {"+42", 42}, {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& [input, value] : good) {
    EXPECT_EQ(read_number(input).value, value) << input;
    EXPECT_EQ(read_number(input).reason, "") << input;
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", kEmpty},
      {"+", kInvalid},
      {"-", kInvalid},
      {"-0", kInvalid},
      {"++1", kInvalid},
      {" 1", kInvalid},
      {"1 ", kInvalid},
      {"0x10", kInvalid},
      {"18446744073709551616", kTooLarge},
      {"99999999999999999999x", kTooLarge},
      {"1x99999999999999999999", kInvalid},
  };
  for (const auto& [input, reason] : bad) {
    EXPECT_FALSE(read_number(input).value) << input;
    EXPECT_EQ(read_number(input).reason, reason) << input;
  }
}

}  // namespace
}  // namespace text
