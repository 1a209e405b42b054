#include "text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {
namespace {

constexpr std::string_view kR = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  std::string_view name;
  std::string input;
  std::string expected;
};

std::string r(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kR;
  return text;
}

TEST(Utf8, DecodesLossilyByMaximalSubparts) {
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"ascii", "plain text\n", "plain text\n"},
      {"valid two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + r(1) + "b"},
      {"lone continuation",
       "\x80"
       "a",
       r(1) + "a"},
      {"truncated four bytes at the end", "x\xF0\x9F\x98", "x" + r(1)},
      {"truncated three bytes before ascii",
       "\xE1\x80"
       "A",
       r(1) + "A"},
      {"truncated sequence before a new lead", "\xE2\x82\xC3\xA9", r(1) + "\xC3\xA9"},
      {"overlong two bytes", std::string("\xC0\x80", 2), r(2)},
      {"overlong three bytes", "\xE0\x80\xAF", r(3)},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", r(4)},
      {"surrogate", "\xED\xA0\x80", r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r(4)},
      {"lead bytes F5 and up", "\xF5\x80\xFE", r(3)},
      {"two truncated sequences", "\xF0\x9F\xE2\x82", r(2)},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.name;
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, KeepsNulBytes) {
  const std::string input("a\0b", 3);
  EXPECT_TRUE(is_utf8(input));
  EXPECT_EQ(utf8_lossy(input), input);
}

// The well-formed byte sequences, as ranges of each byte, one row per lead-byte range.
struct ByteRange {
  unsigned char low;
  unsigned char high;
};
struct WellFormed {
  std::size_t length;
  std::array<ByteRange, 4> bytes;
};
constexpr WellFormed kWellFormed[] = {
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, {0x80, 0xBF}}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}}},
    {3, {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}},
};

// A decoder written straight from the table: at each position the row of the lead byte gives
// how many bytes fit; all of them make a character, fewer a maximal subpart (one U+FFFD).
struct Reference {
  std::string text;
  std::size_t first_invalid;  // the input's size when there is none
};

Reference reference_lossy(std::string_view bytes) {
  Reference result{std::string(), bytes.size()};
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t fit = 0;
    std::size_t length = 1;
    for (const WellFormed& row : kWellFormed) {
      std::size_t k = 0;
      while (k < row.length && at + k < bytes.size() &&
             static_cast<unsigned char>(bytes[at + k]) >= row.bytes[k].low &&
             static_cast<unsigned char>(bytes[at + k]) <= row.bytes[k].high)
        ++k;
      if (k > 0) {
        fit = k;
        length = row.length;
        break;
      }
    }
    if (fit == length) {
      result.text.append(bytes.substr(at, fit));
    } else {
      result.text += kR;
      result.first_invalid = std::min(result.first_invalid, at);
    }
    at += fit == 0 ? 1 : fit;
  }
  return result;
}

// Every decoding entry agrees with the reference on one input.
void expect_like_reference(const std::string& input, const std::string& what) {
  const Reference expected = reference_lossy(input);
  EXPECT_EQ(utf8_lossy(input), expected.text) << what;
  EXPECT_EQ(utf8_lossy_after(input, expected.first_invalid), expected.text) << what;
  EXPECT_EQ(valid_utf8_prefix(input), expected.first_invalid) << what;
  EXPECT_EQ(is_utf8(input), expected.first_invalid == input.size()) << what;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    out += ' ';
    append_hex(out, static_cast<unsigned char>(c), true, 2);
  }
  return out;
}

// Runs of ASCII of every length that a word-wise scan can stop at, then each kind of tail, so
// that the first non-ASCII byte falls on and beside every word boundary.
TEST(Utf8, AsciiRunsOfEveryLengthBeforeEachKindOfTail) {
  const std::pair<std::string_view, std::string> tails[] = {
      {"nothing", ""},
      {"two bytes", "\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9F\x98\x80"},
      {"four bytes then ascii", "\xF0\x9F\x98\x80tail of ascii text"},
      {"stray FF", "\xFF"},
      {"lone continuation", "\x80"},
      {"truncated two bytes at the end", "\xC3"},
      {"truncated three bytes at the end", "\xE2\x82"},
      {"truncated four bytes at the end", "\xF0\x9F\x98"},
      {"truncated four bytes before ascii", "\xF0\x9F\x98zzzzzzzzzzzzzzzz"},
      {"overlong two bytes", std::string("\xC0\x80", 2)},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"invalid then valid", "\xFF\xC3\xA9" "abcdefghijklmnopq\xFE"},
  };
  for (std::size_t run = 0; run <= 70; ++run) {
    for (const auto& [name, tail] : tails) {
      const std::string input = std::string(run, 'a') + tail;
      expect_like_reference(input, std::to_string(run) + " ascii, " + std::string(name));
    }
  }
}

// Every byte as a lead, followed by the second and third bytes at the edges of the ranges that
// the table gives, once at the end of the input and once before more ASCII.
TEST(Utf8, EveryLeadByteWithTheFollowingBytesThatMatter) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (const unsigned char second : edges) {
      for (const unsigned char third : edges) {
        for (const std::string_view after : {std::string_view(""), std::string_view("\x80"),
                                            std::string_view("\x80 and more ascii")}) {
          std::string input = "prefix ";
          input += static_cast<char>(lead);
          input += static_cast<char>(second);
          input += static_cast<char>(third);
          input += after;
          expect_like_reference(input, hex(input));
        }
      }
    }
  }
}

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"a\xFF"
       "b",
       "a" + r(1) + "b"},
      {"\xF0\x9F\x98", r(1)},         // truncated four-byte sequence at the end
      {"\xF0\x9F\x98z", r(1) + "z"},  // truncated in the middle
      {"\xC0\x80", r(2)},             // overlong: C0 can never begin a sequence
      {"\xE0\x80\x80", r(3)},         // overlong three-byte form
      {"\xED\xA0\x80", r(3)},         // encoded surrogate
      {"\xF4\x90\x80\x80", r(4)},     // above U+10FFFF
      {"\xF5\x80", r(2)},
      {"\x80\xBF", r(2)},  // lone continuation bytes
      {"\xE2\x82", r(1)},
      {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(debug_quote_bytes(c.input));
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected);
  }
}

// The byte form, the default: each byte that is not UTF-8 shown as \xNN.
TEST(DebugQuote, EscapesQuotesBackslashesControlsAndInvalidBytes) {
  const LossyCase cases[] = {
      {"", R"("")"},
      {"C:\\Temp\\x", R"("C:\\Temp\\x")"},
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it's")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"a\xFF"
       "b",
       R"("a\xFFb")"},
      {"\xF0\x9F\x98", R"("\xF0\x9F\x98")"},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(debug_quote_bytes(c.input), c.expected);
  }
}

// The two diagnostic forms differ only in bytes that are not UTF-8 and in characters that would
// hide or move text; the byte form's own cases are in the test above.
TEST(DebugQuote, BytesAndTextForms) {
  struct Case {
    std::string input;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"a\"b\\c\td\r\n", R"("a\"b\\c\td\r\n")", R"("a\"b\\c\td\r\n")"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\0\u{1}\u{1b}\u{7f}")", R"("\0\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\"\\u{80}\\u{9f}\xC2\xA0\"", "\"\\u{80}\\u{9f}\xC2\xA0\""},
      {"caf\xC3\xA9 \xEF\xBF\xBD", "\"caf\xC3\xA9 \xEF\xBF\xBD\"", "\"caf\xC3\xA9 \xEF\xBF\xBD\""},
      // Soft hyphen, zero-width space, right-to-left mark, line separator, right-to-left
      // override, word joiner, byte order mark; the characters around them are kept.
      {"\xC2\xAD\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xA8\xE2\x80\xAE\xE2\x81\xA0\xEF\xBB\xBF",
       "\"\xC2\xAD\xE2\x80\x8B\xE2\x80\x8F\xE2\x80\xA8\xE2\x80\xAE\xE2\x81\xA0\xEF\xBB\xBF\"",
       R"("\u{ad}\u{200b}\u{200f}\u{2028}\u{202e}\u{2060}\u{feff}")"},
      {"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xB0",
       "\"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xB0\"",
       "\"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xB0\""},
      // One \xNN for each byte, one U+FFFD for each maximal invalid subpart.
      {"a\xFF"
       "b",
       R"("a\xFFb")", "\"a" + std::string(kR) + "b\""},
      {"\xF0\x9F\x98", R"("\xF0\x9F\x98")", "\"" + r(1) + "\""},
      {"\xC0\x80\xED\xA0\x80", R"("\xC0\x80\xED\xA0\x80")", "\"" + r(5) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(debug_quote_bytes(c.input), c.bytes);
    EXPECT_EQ(debug_quote_bytes(c.input, DebugQuote::Bytes), c.bytes);
    EXPECT_EQ(debug_quote_bytes(c.input, DebugQuote::Text), c.text);
  }
}

}  // namespace
}  // namespace text
