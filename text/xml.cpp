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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos;) {
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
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

std::string xml_cdata_block(std::string_view captured) {
  std::string text = xml_text_of(captured);
  // Each step works on the whole result of the one before.
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  replace_all(text, "<?", "<]]><![CDATA[?");
  replace_all(text, "\n", "]]>&#xA;<![CDATA[");
  // A reader turns a carriage return in character data into a line feed; as a reference it stays.
  replace_all(text, "\r", "]]>&#xD;<![CDATA[");
  replace_all(text, "<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

}  // namespace text
