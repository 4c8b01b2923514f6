/*
 * Cuts the connection string out of a description with two brace searches and a substring,
 * ignoring whatever surrounds them.
 */
#include "store/connect_string.h"

#include "platform/error.h"

namespace velmora::store {

std::string ConnectStringOf(const std::string& sDsn) {
  const std::size_t open = sDsn.find('{');
  const std::size_t close = sDsn.find('}');
  if (close == std::string::npos) throw Error(errc::kInvalidCall, "Velmora");
  if (open == std::string::npos) return sDsn.substr(0, close);
  if (close < open) throw Error(errc::kInvalidCall, "Velmora");
  // For "a{bc}", open is 1 and close is 4: two characters from index 2, "bc". "{}" gives an empty
  // string.
  return sDsn.substr(open + 1, close - open - 1);
}

}  // namespace velmora::store
