#include "text/xml.h"
#include "text/utf8.h"

namespace text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Valid UTF-8 with U+FFFD in place of every character that XML 1.0 does not allow in a document
// (C0 controls other than tab, line feed and carriage return; U+FFFE and U+FFFF): a reader
// refuses a document holding one, even as a character reference.
std::string xml_text_of(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += kReplacement;
    } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out += kReplacement;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string xml_attribute(std::string_view text) {
  std::string out;
  for (const char c : xml_text_of(text)) {
    switch (c) {
      case '&': out += "&#x26;"; break;
      case '<': out += "&#x3C;"; break;
      case '"': out += "&#x22;"; break;
      case '\n': out += "&#xA;"; break;
      // A reader turns a literal carriage return or tab in an attribute into a space.
      case '\r': out += "&#xD;"; break;
      case '\t': out += "&#x9;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_cdata_block(std::string_view bytes) {
  const std::string text = xml_text_of(bytes);
  std::string out;
  std::string section;
  // The first and the last section are written even when empty, so that the block is never
  // empty; an empty one between two line ends is left out.
  const auto close = [&out, &section](bool even_empty) {
    if (even_empty || !section.empty()) out += "<![CDATA[" + section + "]]>";
    section.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with("]]>")) {
      section += "]]";
      close(true);
      section = ">";
      i += 2;
    } else if (rest.starts_with("<?")) {
      section += "<";
      close(true);
      section = "?";
      i += 1;
    } else if (text[i] == '\n' || text[i] == '\r') {
      // A reader would read a literal carriage return as a line feed; a reference stays as it is.
      close(out.empty());
      out += text[i] == '\n' ? "&#xA;" : "&#xD;";
    } else {
      section += text[i];
    }
  }
  close(true);
  return out;
}

}  // namespace text
