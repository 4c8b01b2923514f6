#include "context/parse.h"

#include "platform/error.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace velmora {

namespace {
constexpr const char* kSource = "Velmora";
}

std::string CParse::LanguageID() const {
  return GetProperty("Language");
}
std::string CParse::PropsString() const {
  return m_sPropsString;
}
std::string CParse::UserName() const {
  return GetProperty("UserName");
}
std::int32_t CParse::UserID() const {
  return RoundToLong(ParseNumber(GetProperty("UserID")));
}
std::string CParse::ConDBMSName() const {
  return GetProperty("DBMS Name");
}
std::string CParse::ConDBMSVersion() const {
  return GetProperty("DBMS Version");
}
std::string CParse::ConStr() const {
  return GetProperty("ConnectString");
}

std::string CParse::GetProperty(const std::string& sPropName) const {
  if (!m_colProps) throw Error(errc::kObjectNotSet, kSource);
  auto found = m_index.find(UpperAscii(sPropName));
  if (found == m_index.end()) throw Error(errc::kInvalidCall, kSource);
  return (*m_colProps)[found->second].second;
}

bool CParse::ParseString(const std::string& sToParse) {
  m_sPropsString = sToParse;
  m_colProps.emplace();
  m_index.clear();
  m_sDuplicateKey.clear();
  std::string_view text = m_sPropsString;
  for (;;) {
    std::string_view key = NextKey(text);
    std::string_view value = NextValue(text);  // read even for an empty key, then dropped
    if (key.empty()) break;
    if (!m_index.emplace(UpperAscii(key), m_colProps->size()).second) {
      m_sDuplicateKey = std::string(key);
      throw Error(errc::kDuplicateKey, kSource);
    }
    m_colProps->emplace_back(std::string(key), std::string(value));
  }
  return true;
}

bool CParse::IsIndustry() const {
  return UpperAscii(GetProperty("AcctType")) == "GY";
}

const CParse::Pairs& CParse::StoredPairs() const {
  static const Pairs kNone;
  return m_colProps ? *m_colProps : kNone;
}

std::string_view CParse::SplitHead(std::string_view& text, std::string_view delimiter) {
  try {
    if (text.empty()) return {};
    std::size_t at = delimiter.empty() ? std::string_view::npos : FindNoCase(text, delimiter);
    std::string_view head = text;
    if (at == std::string_view::npos) {
      text = {};
      return head;
    }
    head = text.substr(0, at);
    text.remove_prefix(at + delimiter.size());
    return head;
  } catch (...) {
    text = {};
    return {};
  }
}

std::string_view CParse::NextKey(std::string_view& text) {
  // Without "=" the whole rest is the key, so a final "b" is stored with an empty value.
  return Trim(SplitHead(text, "="));
}

std::string_view CParse::NextValue(std::string_view& text) {
  text = Trim(text);
  if (text.empty() || text.front() != '{') return Trim(SplitHead(text, ";"));
  text.remove_prefix(1);
  std::string_view value = SplitHead(text, "}");
  // Drops whatever stands between the brace and the next ";": "{a;b} x;c=1" gives "a;b" and leaves
  // "c=1".
  SplitHead(text, ";");
  return Trim(value);
}

}  // namespace velmora
