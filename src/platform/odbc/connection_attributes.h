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

// The databases whose ways the component knows.
enum class DbmsKind { kSqlite, kPostgresql, kOther };

// Which database a driver's name (a connection string's Driver, or a data source's driver)
// leads to. This is the rule before a connection is made; once it is open,
// Connection::Kind() tells from the database itself (KindOfDbmsName).
DbmsKind KindOfDriver(const std::string& driver);

// Which database an open connection's "DBMS Name" names.
DbmsKind KindOfDbmsName(const std::string& dbms_name);

}  // namespace velmora::odbc
