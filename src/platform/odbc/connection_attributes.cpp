/*
 * Picks one attribute out of a connection string in a left-to-right scan, and sorts driver and
 * DBMS names into the known databases. The scan keeps nothing between calls, so each lookup starts
 * from the beginning.
 */
#include "platform/odbc/connection_attributes.h"

#include <string_view>

#include "platform/text.h"

namespace velmora::odbc {

std::optional<std::string> AttributeOf(const std::string& text, const std::string& key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t equals = text.find('=', pos);
    if (equals == std::string::npos) return std::nullopt;
    const std::size_t semicolon = text.find(';', pos);
    // A piece without an equals sign, such as "A" in "A;B=1", is skipped so that it does not
    // become part of the next key.
    if (semicolon != std::string::npos && semicolon < equals) {
      pos = semicolon + 1;
      continue;
    }
    const bool wanted = EqualsNoCase(Trim(std::string_view(text).substr(pos, equals - pos)), key);
    std::string value;
    pos = equals + 1;
    if (pos < text.size() && text[pos] == '{') {
      // A braced value runs to its closing brace ("}}" stands for one brace).
      for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '}') {
          if (pos + 1 >= text.size() || text[pos + 1] != '}') break;
          ++pos;
        }
        value += text[pos];
      }
      // Text between the closing brace and the next semicolon is dropped; an unclosed brace takes
      // the rest of the string.
      pos = text.find(';', pos);
    } else {
      const std::size_t end = text.find(';', pos);
      value = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end;
    }
    // The first match wins; later duplicates are not looked at.
    if (wanted) return TrimCopy(value);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  return std::nullopt;
}

DbmsKind KindOfDriver(const std::string& driver) {
  // A part of the name is enough here, whereas KindOfDbmsName compares the whole name.
  if (FindNoCase(driver, "sqlite") != std::string::npos) return DbmsKind::kSqlite;
  if (FindNoCase(driver, "postgres") != std::string::npos) return DbmsKind::kPostgresql;
  return DbmsKind::kOther;
}

DbmsKind KindOfDbmsName(const std::string& dbms_name) {
  if (EqualsNoCase(dbms_name, "SQLite")) return DbmsKind::kSqlite;
  if (EqualsNoCase(dbms_name, "PostgreSQL")) return DbmsKind::kPostgresql;
  return DbmsKind::kOther;
}

}  // namespace velmora::odbc
