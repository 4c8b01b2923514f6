// The capability values a database provider reports, as the data-source group keeps them.
#pragma once

#include <functional>
#include <string>

#include "platform/variant.h"

namespace velmora {

class SharedPropertyGroup;

// Reads one provider information property by its display name ("DBMS Name", ...); may
// throw, or give Null or Empty when the provider has no value.
using ProviderPropertyReader = std::function<Variant(const std::string& provider_property)>;

// Writes the provider's values into the data-source group, in this order:
//   "DBMSName", "DBMSVersion"   the provider's "DBMS Name" / "DBMS Version", else ""
//   "MultipleResults"           "Multiple Results", else False
//   "LikeEscapeClause"          whether "Like Escape Clause" is exactly "Y" (else "N": False)
//   "IEF"                       "Integrity Enhancement Facility", else False
//   "NumericFunctions", "StringFunctions", "SystemFunctions", "DateTimeFunctions"
//                               "Numeric Functions", "String Functions", "System Functions",
//                               "Time/Date Functions" exactly as read, Null and Empty
//                               included; when the read fails nothing is written.
// "else" is the default taken when the read fails or gives Null or Empty. Nothing here
// fails: a value that cannot be read or stored is passed over, and the next one is done.
void StoreProviderValues(SharedPropertyGroup& group, const ProviderPropertyReader& read);

}  // namespace velmora
