// Splitting an SQL script (the schema files) into its statements.
#pragma once

#include <string>
#include <vector>

namespace velmora::odbc {

// The statements of script, split at ";" outside quotes, with "--" comments dropped and
// blank statements left out.
std::vector<std::string> SplitScript(const std::string& script);

}  // namespace velmora::odbc
