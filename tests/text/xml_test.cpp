// Text for XML documents: what a reader would refuse is replaced, and what a reader would change
// is written as a reference.
#include "text/xml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xef\xbf\xbd";

struct XmlCase {
  std::string bytes;
  std::string xml;
};

TEST(XmlAttribute, ReferencesWhatAReaderWouldChangeAndReplacesWhatItRefuses) {
  const XmlCase cases[] = {
      {"", ""},
      {R"(a&b<c>d"e'f)", "a&#x26;b&#x3C;c>d&#x22;e'f"},
      {"\n\r\t", "&#xA;&#xD;&#x9;"},
      {"\0\x01\x1f"s, kFffd + kFffd + kFffd},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xef\xbf\xbd", "caf\xc3\xa9 \xef\xbf\xbd"},
      {"\xef\xbf\xbe\xef\xbf\xbf", kFffd + kFffd},  // U+FFFE and U+FFFF are no characters
      {"a\xff"
       "b\xf0\x9f\x98",
       "a" + kFffd + "b" + kFffd},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(xml_attribute(c.bytes), c.xml);
  }
}

TEST(XmlCdataBlock, SplitsWhatWouldEndASectionAndPutsLineEndsBetweenSections) {
  const XmlCase cases[] = {
      {"", "<![CDATA[]]>"},
      {"a<b>&\"c\"\td", "<![CDATA[a<b>&\"c\"\td]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"]]]>>", "<![CDATA[]]]]]><![CDATA[>>]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"a\n\nb\n", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>&#xA;<![CDATA[]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"\x01\xff"
       "a",
       "<![CDATA[" + kFffd + kFffd + "a]]>"},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(xml_cdata_block(c.bytes), c.xml);
  }
}

// What a reader makes of a block: the sections' text and the line ends between them; nothing
// when the block is not sections and references alone.
std::optional<std::string> read_cdata_block(std::string_view xml) {
  constexpr std::string_view kOpen = "<![CDATA[";
  std::string text;
  while (!xml.empty()) {
    if (xml.starts_with("&#xA;") || xml.starts_with("&#xD;")) {
      text += xml[3] == 'A' ? '\n' : '\r';
      xml.remove_prefix(5);
      continue;
    }
    if (!xml.starts_with(kOpen)) return std::nullopt;
    xml.remove_prefix(kOpen.size());
    const std::size_t end = xml.find("]]>");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view section = xml.substr(0, end);
    // A processing instruction's opening inside a section trips some readers.
    if (section.find("<?") != std::string_view::npos) return std::nullopt;
    text += section;
    xml.remove_prefix(end + 3);
  }
  return text;
}

// Every short text over the bytes that matter reads back as itself, in one line.
TEST(XmlCdataBlock, EveryShortTextReadsBack) {
  std::vector<std::string> texts = {""};
  for (std::size_t i = 0, first = 0; i < 6; ++i) {
    const std::size_t last = texts.size();
    for (std::size_t j = first; j < last; ++j) {
      for (const char c : std::string_view("]>?<\n\rx")) texts.push_back(texts[j] + c);
    }
    first = last;
  }
  for (const std::string& text : texts) {
    const std::string block = xml_cdata_block(text);
    ASSERT_EQ(block.find_first_of("\n\r"), std::string::npos) << testing::PrintToString(text);
    ASSERT_EQ(read_cdata_block(block), text) << testing::PrintToString(text) << " as " << block;
  }
}

}  // namespace
}  // namespace text
