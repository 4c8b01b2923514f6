// CParse: reads a connection description ("key=value;key={braced;value};...") into pairs
// looked up by key, letter case ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

class CParse {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  // GetProperty("Language").
  std::string LanguageID() const;
  // The text last given to ParseString, unchanged ("" before).
  std::string PropsString() const;
  // GetProperty("UserName").
  std::string UserName() const;
  // GetProperty("UserID") as a 32-bit number: spaces around it allowed, a fraction rounds
  // half to even; Error 13 for no number (an empty value too), 6 outside 32 bits.
  std::int32_t UserID() const;
  // GetProperty("DBMS Name").
  std::string ConDBMSName() const;
  // GetProperty("DBMS Version").
  std::string ConDBMSVersion() const;
  // GetProperty("ConnectString").
  std::string ConStr() const;
  // The value stored under sPropName, letter case ignored; Error 5 when absent, Error 91
  // before the first parse.
  std::string GetProperty(const std::string& sPropName) const;
  // Parses sToParse, replacing the earlier pairs; true whenever it returns. A key that
  // occurs twice (letter case ignored) throws Error 457, keeping the pairs before it.
  bool ParseString(const std::string& sToParse);
  // Whether the value of "AcctType" in upper case is "GY"; Error 5 when absent.
  bool IsIndustry() const;

  // The pairs of the last parse in the order read (empty before the first parse).
  const Pairs& StoredPairs() const;
  // The key, as written, that the last parse found a second time ("" when it found none).
  const std::string& DuplicateKey() const { return m_sDuplicateKey; }

 private:
  // Each takes the text that remains to be read and consumes it from the front; text is a
  // view into the description, so that reading it costs time in proportion to its length.
  //
  // Cuts text at the first delimiter (letter case ignored): returns the head, leaves the
  // rest in text; no delimiter: the whole text, text becomes "".
  std::string_view SplitHead(std::string_view& text, std::string_view delimiter);
  std::string_view NextKey(std::string_view& text);
  std::string_view NextValue(std::string_view& text);

  std::optional<Pairs> m_colProps;
  // Position of each stored key in m_colProps, by its upper-cased form.
  std::unordered_map<std::string, std::size_t> m_index;
  std::string m_sPropsString;
  std::string m_sDuplicateKey;
};

}  // namespace velmora
