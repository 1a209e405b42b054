// Reading compiled capability entries made byte by byte here.
#include "text/term_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/term_entry.h"

namespace text {
namespace {

using namespace std::string_literals;
using namespace testing_support::term_positions;
using testing_support::colour_entry;
using testing_support::EntryBytes;

// Overwrites the header field `index` (0 magic ... 5 table size).
std::string with_header(std::string bytes, std::size_t index, std::int16_t value) {
  // Header fields are 16-bit and little-endian, so field n sits at byte 2n: octal 0433, which is
  // 0x011B, goes in as 1B 01, and -2 as FE FF. The string must already hold the full 12-byte
  // header, since indexing does not extend it.
  bytes[index * 2] = static_cast<char>(value & 0xFF);
  bytes[index * 2 + 1] = static_cast<char>((value >> 8) & 0xFF);
  return bytes;
}

// The maps are compared whole, so a capability that the reader reports without being asked for
// fails the test just as a missing one does. Booleans come back as the positions of the flags that
// are set, not as a list of true and false.
TEST(TermEntryReader, ReadsTheConsultedCapabilities) {
  const std::optional<TermEntry> entry = parse_term_entry(colour_entry().bytes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->names, (std::vector<std::string>{"test", "a test terminal"}));
  EXPECT_EQ(entry->booleans, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(entry->numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"colors", 8}}));
  EXPECT_EQ(entry->strings,
            (std::map<std::string, std::string, std::less<>>{{"sgr0", "\x1b[m"},
                                                             {"setaf", "\x1b[3%p1%dm"},
                                                             {"setab", "\x1b[4%p1%dm"},
                                                             {"op", "\x1b[39;49m"}}));
}

TEST(TermEntryReader, AbsentAndCancelledValues) {
  EntryBytes bytes = colour_entry();
  // The two markers differ in what the caller sees: an absent string gives a null pointer, a
  // cancelled one a pointer to an empty string. That is why the pointer is checked before it is
  // followed.
  bytes.offset(kSgr0, kAbsent);
  bytes.offset(kSgr, kCancelled);
  bytes.number(kColors, 0xFFFE);  // -2 is no absence in a number; it is kept as it is
  std::optional<TermEntry> entry = parse_term_entry(bytes.bytes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->string("sgr0"), nullptr);
  ASSERT_NE(entry->string("sgr"), nullptr);
  EXPECT_EQ(*entry->string("sgr"), "");
  EXPECT_EQ(entry->number("colors"), 0xFFFEu);

  // With all 16 bits set the number counts as missing, one step above the 0xFFFE that was just
  // read as a plain value.
  bytes.number(kColors, 0xFFFF);
  entry = parse_term_entry(bytes.bytes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number("colors"), std::nullopt);
}

TEST(TermEntryReader, ThirtyTwoBitNumbers) {
  EntryBytes bytes = colour_entry();
  // Octal 01036 is 0x021E, the magic number under which each number takes four bytes instead of
  // two.
  bytes.magic = 01036;
  bytes.numbers.assign(bytes.numbers.size(), 0xFFFFFFFF);
  // This is 2 to the power of 24. Its low 16 bits are zero, so a reader that took only two bytes
  // would report 0.
  bytes.number(kColors, 0x1000000);
  bytes.number(0, 0xFFFF);  // absent only with all 32 bits set
  std::optional<TermEntry> entry = parse_term_entry(bytes.bytes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number("colors"), 0x1000000u);
  // The strings lie behind the numbers, so this value comes out right only if the reader stepped
  // over four bytes for each number.
  EXPECT_EQ(*entry->string("setaf"), "\x1b[3%p1%dm");

  bytes.number(kColors, 0xFFFFFFFF);
  entry = parse_term_entry(bytes.bytes());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->number("colors"), std::nullopt);
}

// The 12-byte header is even, so names and booleans alone decide whether a filler byte follows.
// For "ab" without booleans they take 3 bytes, and the numbers start one byte later, at 16 instead
// of 15.
TEST(TermEntryReader, PadsToAnEvenOffsetBeforeTheNumbers) {
  // names size (with its 0) + booleans: odd+0, even+1, odd+1, even+0.
  const std::vector<std::pair<std::string, std::size_t>> layouts = {
      {"ab", 0}, {"abc", 1}, {"ab", 1}, {"abc", 0}};
  for (const auto& [names, booleans] : layouts) {
    SCOPED_TRACE(names + " with " + std::to_string(booleans) + " booleans");
    EntryBytes bytes = colour_entry();
    bytes.names = names;
    bytes.booleans.assign(booleans, 1);
    const std::optional<TermEntry> entry = parse_term_entry(bytes.bytes());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->number("colors"), 8u);
    // String offsets and table come after the numbers, so a wrong step over the filler byte would
    // shift them as well.
    EXPECT_EQ(*entry->string("op"), "\x1b[39;49m");
  }
}

TEST(TermEntryReader, LimitsAndMinusOneSizesAreAccepted) {
  EntryBytes bytes = colour_entry();
  // These are the largest counts accepted: 44 booleans, 39 numbers (the last at index 38) and 414
  // strings (the last at index 413). The rejection test goes one past each of them.
  bytes.booleans.assign(44, 1);
  bytes.number(38, 1);
  bytes.offset(413, kAbsent);
  const std::optional<TermEntry> full = parse_term_entry(bytes.bytes());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->booleans.size(), 44u);

  // No booleans, numbers, strings or table, each count written as -1.
  EntryBytes bare;
  std::string raw = bare.bytes();
  // Fields 2 to 5 are the counts of booleans, numbers and strings and the table size. A -1 there
  // reads as 0, whereas -2 is refused in the next test. Field 1, the size of the names, keeps its
  // value because an entry needs names.
  for (std::size_t field = 2; field <= 5; ++field) raw = with_header(raw, field, -1);
  const std::optional<TermEntry> entry = parse_term_entry(raw);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->numbers.empty());
  EXPECT_TRUE(entry->strings.empty());
}

// Each bad entry is a good one with a single fault, so that a refusal can have only one cause.
TEST(TermEntryReader, RejectsWhatBreaksTheFormat) {
  const std::string good = colour_entry().bytes();
  EntryBytes past_end = colour_entry();
  // Valid offsets end at the table size minus one; this is the first one outside.
  past_end.offset(kSgr, static_cast<std::uint16_t>(past_end.table.size()));
  EntryBytes unterminated = colour_entry();
  unterminated.table.pop_back();  // the last string has no 0 after it
  EntryBytes negative_offset = colour_entry();
  // As a signed value this is -3, which is neither the absent nor the cancelled marker, so it must
  // be refused and not taken for a missing string.
  negative_offset.offset(kSgr, 0xFFFD);
  EntryBytes no_utf8 = colour_entry();
  no_utf8.names = "bad\xff|name";
  std::string names_unterminated = good;
  // The names start right behind the 12 header bytes, so this index is the 0 that ends them.
  names_unterminated[12 + colour_entry().names.size()] = 'x';
  EntryBytes too_many_booleans = colour_entry();
  too_many_booleans.booleans.assign(45, 0);
  EntryBytes too_many_numbers = colour_entry();
  too_many_numbers.number(39, 1);
  EntryBytes too_many_strings = colour_entry();
  too_many_strings.offset(414, kAbsent);
  // An entry laid out for 32-bit numbers, so that only its magic number can refuse it.
  EntryBytes wide = colour_entry();
  wide.magic = 01036;
  const std::string good_wide = wide.bytes();

  // The accepted magic numbers are 0x011A and 0x021E. The mixed cases keep the low byte and change
  // only the high one: 0x021A, for example, joins the low byte of the first to the high byte of
  // the second, and a reader that compares only low bytes would let it through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"other magic", with_header(good, 0, 0433)},
      {"magic in the other byte order", with_header(good, 0, 0x1A01)},
      // The right low byte under a wrong high byte, for each width of numbers.
      {"16-bit magic with another high byte", with_header(good, 0, 0x021A)},
      {"16-bit magic with the high byte set",
       with_header(good, 0, static_cast<std::int16_t>(0xFF1A))},
      {"32-bit magic with another high byte", with_header(good_wide, 0, 0x011E)},
      {"32-bit magic with the high byte set",
       with_header(good_wide, 0, static_cast<std::int16_t>(0xFF1E))},
      {"names size 0", with_header(good, 1, 0)},
      {"names size -2", with_header(good, 1, -2)},
      {"booleans count -2", with_header(good, 2, -2)},
      {"numbers count -2", with_header(good, 3, -2)},
      {"string count -2", with_header(good, 4, -2)},
      {"table size -2", with_header(good, 5, -2)},
      {"45 booleans", too_many_booleans.bytes()},
      {"40 numbers", too_many_numbers.bytes()},
      {"415 strings", too_many_strings.bytes()},
      {"names not UTF-8", no_utf8.bytes()},
      {"names not followed by 0", names_unterminated},
      {"offset at the end of the table", past_end.bytes()},
      {"offset beyond the table", negative_offset.bytes()},
      {"string without a 0", unterminated.bytes()},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(parse_term_entry(bytes)) << what;
  }
}

TEST(TermEntryReader, RejectsEveryTruncationAndIgnoresWhatFollowsTheTable) {
  // The loop stops one byte short of the full size, so even the loss of the last byte must be
  // refused.
  const std::string good = colour_entry().bytes();
  for (std::size_t length = 0; length < good.size(); ++length)
    EXPECT_FALSE(parse_term_entry(std::string_view(good).substr(0, length))) << length << " bytes";
  // Extended capabilities after the table are not read, whatever they hold.
  EXPECT_TRUE(parse_term_entry(good + "\x01\x02garbage"s));
}

// The 8 KiB buffer, fed by a source that answers in short and uneven pieces.
TEST(TermEntryReader, ReadsLargeEntriesInPieces) {
  EntryBytes bytes = colour_entry();
  // The 20000 letters and their 0 go in front of the table, so each string moves back by 20001
  // bytes and its offset must grow by as much. The absent marker is no position and has to stay as
  // it is.
  bytes.table.insert(0, std::string(20000, 'x') + '\0');
  for (std::uint16_t& offset : bytes.offsets) {
    if (offset != kAbsent) offset = static_cast<std::uint16_t>(offset + 20001);
  }
  const std::string data = bytes.bytes();
  std::size_t pos = 0;
  std::size_t calls = 0;
  // The source copies at most the requested size and returns how much it wrote; once the data is
  // used up it returns 0.
  const std::optional<TermEntry> entry = parse_term_entry([&](char* buffer, std::size_t size) {
    // The pieces may be 1, 2, 3 and so on bytes long, back to 1 after 4093. As 1 to 199 add up to
    // only 19900, the reader needs at least 200 calls here.
    const std::size_t count = std::min({size, data.size() - pos, std::size_t{1} + calls++ % 4093});
    std::copy_n(data.data() + pos, count, buffer);
    pos += count;
    return count;
  });
  ASSERT_TRUE(entry);
  // This string lies more than 20000 bytes in, so it is found only after the buffer has been
  // refilled.
  EXPECT_EQ(*entry->string("setab"), "\x1b[4%p1%dm");
  EXPECT_EQ(entry->number("colors"), 8u);
}

// Every single-byte change of a good entry is read or refused, never more (run under the
// sanitizers, this finds reads past the data).
TEST(TermEntryReader, SurvivesEveryByteChange) {
  const std::string good = colour_entry().bytes();
  for (std::size_t at = 0; at < good.size(); ++at) {
    // Read as signed bytes these are 0, 1, 127, -128, -2 and -1, so the counts and offsets in the
    // entry turn zero, large, negative or into a marker.
    for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(value);
      const std::optional<TermEntry> entry = parse_term_entry(bytes);
      if (entry) {
        // A changed entry may still be readable, but whatever is accepted has at least one name.
        EXPECT_FALSE(entry->names.empty());
      }
    }
  }
}

}  // namespace
}  // namespace text
