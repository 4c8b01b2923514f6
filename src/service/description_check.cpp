#include "service/description_check.h"

#include "context/parse.h"
#include "platform/error.h"
#include "store/connect_string.h"

namespace velmora {

std::vector<DescriptionFault> ConversionDescriptionFaults(const std::string& dsn) {
  std::vector<DescriptionFault> faults;
  CParse parse;
  bool parsed = false;
  try {
    parsed = parse.ParseString(dsn);
  } catch (...) {
    faults.push_back(
        {errc::kDuplicateKey, "the connection description gives the key \"" + parse.DuplicateKey() +
                                  "\" twice (letter case ignored): give each key once"});
  }
  try {
    const std::string connect_string = store::ConnectStringOf(dsn);
    if (connect_string.find('{') != std::string::npos) {
      faults.push_back(
          {errc::kInvalidCall,
           "the connection string (\"ConnectString\") holds a \"{\": its braced value ends at "
           "the first \"}\", so a braced value inside it is cut short; write the driver's name "
           "without braces (Driver=PostgreSQL Unicode, not Driver={PostgreSQL Unicode})"});
    }
  } catch (...) {
    faults.push_back({errc::kInvalidCall,
                      "the connection description has no connection string: give it as "
                      "\"ConnectString={...}\", before any other \"{\""});
  }
  if (parsed) {
    try {
      parse.LanguageID();
    } catch (...) {
      faults.push_back({errc::kInvalidCall,
                        "the connection description has no \"Language\": add Language=ENG "
                        "(English), CHS (Simplified Chinese) or CHT (Traditional Chinese)"});
    }
  }
  return faults;
}

void RequireConversionDescription(const std::string& dsn) {
  const std::vector<DescriptionFault> faults = ConversionDescriptionFaults(dsn);
  if (!faults.empty()) throw Error(faults.front().number, "Velmora", faults.front().text);
}

}  // namespace velmora
