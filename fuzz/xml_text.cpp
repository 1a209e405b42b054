// The XML text of the JUnit report: attribute values and CDATA blocks hold only characters that
// XML 1.0 allows, keep their markup balanced, and read back as the text that was meant.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "text/utf8.h"
#include "text/xml.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a reader should get back: the bytes read as UTF-8, with U+FFFD for each character that
// XML 1.0 does not allow, worked out code point by code point.
std::string meant_text(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const text::Utf8Step step = text::decode_utf8(bytes, at);
    const char32_t c = step.code_point;
    const bool allowed = step.valid && (c == 0x9 || c == 0xA || c == 0xD ||
                                        (c >= 0x20 && c != 0xFFFE && c != 0xFFFF));
    if (allowed) {
      out.append(bytes.substr(at, step.length));
    } else {
      out += kReplacement;
    }
    at += step.length;
  }
  return out;
}

// Whether every character is one that XML 1.0 allows in a document.
bool only_allowed(std::string_view xml) {
  if (!text::is_utf8(xml)) return false;
  for (std::size_t at = 0; at < xml.size();) {
    const text::Utf8Step step = text::decode_utf8(xml, at);
    const char32_t c = step.code_point;
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    at += step.length;
  }
  return true;
}

// An attribute value as a reader sees it: the character references replaced. Nothing when
// the value holds a character that cannot stand in one literally, or a reference this
// writer does not use.
std::optional<std::string> read_attribute(std::string_view value) {
  std::string out;
  for (std::size_t at = 0; at < value.size();) {
    const char c = value[at];
    if (c == '<' || c == '"' || c == '\n' || c == '\r' || c == '\t') return std::nullopt;
    if (c != '&') {
      out += c;
      ++at;
      continue;
    }
    const std::size_t end = value.find(';', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view reference = value.substr(at, end + 1 - at);
    if (reference == "&#x26;")
      out += '&';
    else if (reference == "&#x3C;")
      out += '<';
    else if (reference == "&#x22;")
      out += '"';
    else if (reference == "&#xA;")
      out += '\n';
    else if (reference == "&#xD;")
      out += '\r';
    else if (reference == "&#x9;")
      out += '\t';
    else
      return std::nullopt;
    at = end + 1;
  }
  return out;
}

// A run of CDATA sections and line-end references as a reader sees it: in a section, a carriage
// return with or without a line feed after it reads as a line feed. Nothing when the block is
// not made of those alone.
std::optional<std::string> read_cdata_block(std::string_view block) {
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  constexpr std::string_view kLineFeed = "&#xA;";
  constexpr std::string_view kReturn = "&#xD;";
  std::string out;
  while (!block.empty()) {
    if (block.substr(0, kLineFeed.size()) == kLineFeed) {
      out += '\n';
      block.remove_prefix(kLineFeed.size());
      continue;
    }
    if (block.substr(0, kReturn.size()) == kReturn) {
      out += '\r';
      block.remove_prefix(kReturn.size());
      continue;
    }
    if (block.substr(0, kOpen.size()) != kOpen) return std::nullopt;
    block.remove_prefix(kOpen.size());
    const std::size_t close = block.find(kClose);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view section = block.substr(0, close);
    for (std::size_t i = 0; i < section.size(); ++i) {
      if (section[i] != '\r') {
        out += section[i];
      } else {
        out += '\n';
        if (i + 1 < section.size() && section[i + 1] == '\n') ++i;
      }
    }
    block.remove_prefix(close + kClose.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string meant = meant_text(bytes);

  const std::string attribute = text::xml_attribute(bytes);
  fuzz::require(only_allowed(attribute), "an attribute holds only characters XML allows");
  fuzz::require(read_attribute(attribute) == meant, "an attribute reads back as the text");

  const std::string block = text::xml_cdata_block(bytes);
  fuzz::require(only_allowed(block), "a CDATA block holds only characters XML allows");
  fuzz::require(block.find_first_of("\r\n") == std::string::npos,
                "a CDATA block holds no line end");
  fuzz::require(block.starts_with("<![CDATA[") && block.ends_with("]]>"),
                "a CDATA block is wrapped in a section");
  fuzz::require(read_cdata_block(block) == meant, "a CDATA block reads back as the text");
  return 0;
}
