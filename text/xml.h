// Text for an XML 1.0 document: attribute values and character data that any reader accepts.
#pragma once

#include <string>
#include <string_view>

namespace text {

/// Text for an attribute value: read as UTF-8 (U+FFFD for what is not), U+FFFD for what XML 1.0
/// forbids, and & < " line feed, carriage return and tab as character references.
std::string xml_attribute(std::string_view text);

/// Bytes as CDATA sections: read as UTF-8, U+FFFD for what XML 1.0 forbids, "]]>" and "<?"
/// split across sections, each line feed as "&#xA;" and each carriage return as "&#xD;" between
/// sections, empty sections dropped,
/// all wrapped in "<![CDATA[" ... "]]>". The result holds no line end.
std::string xml_cdata_block(std::string_view bytes);

}  // namespace text
