// The attributes of an ODBC connection string ("KEY=value;KEY={value};..."), as the driver
// manager reads them.
#pragma once

#include <optional>
#include <string>

namespace velmora::odbc {

// The value of the connection string's attribute key (ASCII case ignored, spaces around it
// trimmed; a braced value runs to its closing brace, "}}" standing for one, and is given
// without its braces); nullopt when there is none.
std::optional<std::string> AttributeOf(const std::string& text, const std::string& key);

}  // namespace velmora::odbc
