/*
 * Cuts a script into statements in one pass over its characters, carrying only the quote that is
 * open and the text gathered so far.
 */
#include "platform/odbc/sql_script.h"

namespace velmora::odbc {

std::vector<std::string> SplitScript(const std::string& script) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;
  auto flush = [&] {
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (quote) {
      current += c;
      // A doubled quote, as in 'it''s; ok', closes and reopens at once, so the semicolon after it
      // still counts as quoted.
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      while (i < script.size() && script[i] != '\n') ++i;
      // The skip ends on the line break, which ++i then passes over; putting one back keeps the
      // words on either side apart.
      current += '\n';
    } else if (c == ';') {
      flush();
    } else {
      current += c;
    }
  }
  // The last statement may have no semicolon after it.
  flush();
  return statements;
}

}  // namespace velmora::odbc
