#include "text/search.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

// Every string of up to `length` bytes over `alphabet`.
std::vector<std::string> all_strings(std::string_view alphabet, std::size_t length) {
  std::vector<std::string> strings = {""};
  for (std::size_t i = 0, first = 0; i < length; ++i) {
    const std::size_t last = strings.size();
    for (std::size_t j = first; j < last; ++j) {
      for (const char c : alphabet) strings.push_back(strings[j] + c);
    }
    first = last;
  }
  return strings;
}

// The alphabet mixes bytes of every kind of commonness, so that each needle position serves as
// the anchor somewhere; the answer must always be the one of std::string_view::find.
TEST(FindText, AgreesWithFindOnEverySmallCase) {
  const std::vector<std::string> haystacks = all_strings("e-A", 6);
  const std::vector<std::string> needles = all_strings("e-A", 3);
  for (const std::string& haystack : haystacks) {
    for (const std::string& needle : needles) {
      ASSERT_EQ(find_text(haystack, needle), std::string_view(haystack).find(needle))
          << '"' << haystack << "\" / \"" << needle << '"';
    }
  }
}

// The needles of the checks in a megabyte of prose, at its start, inside it, at its very end and
// nowhere.
TEST(FindText, FindsTheChecksNeedlesInLargeText) {
  std::string prose;
  while (prose.size() < (1u << 20))
    prose += "filler line of the benchmark hook, nothing to see here.\n";
  for (const std::string_view needle :
       {"hookSpecificOutput", "auto-pick", "<mox-live-auto-pick>", "\"hookEventName\""}) {
    const std::string needle_text(needle);
    for (const std::string& haystack :
         {needle_text + prose, prose.substr(0, 12345) + needle_text + prose, prose + needle_text,
          prose}) {
      EXPECT_EQ(find_text(haystack, needle), std::string_view(haystack).find(needle)) << needle;
    }
  }
}

}  // namespace
}  // namespace text
