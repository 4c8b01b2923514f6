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
  for (const auto& [key, value] : *m_colProps) {
    if (EqualsNoCase(key, sPropName)) return value;
  }
  throw Error(errc::kInvalidCall, kSource);
}

bool CParse::ParseString(const std::string& sToParse) {
  m_sPropsString = sToParse;
  m_colProps.emplace();
  std::string text = sToParse;
  for (;;) {
    std::string key = NextKey(text);
    std::string value = NextValue(text);  // read even for an empty key, then dropped
    if (key.empty()) break;
    for (const auto& stored : *m_colProps) {
      if (EqualsNoCase(stored.first, key)) throw Error(errc::kDuplicateKey, kSource);
    }
    m_colProps->emplace_back(std::move(key), std::move(value));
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

std::string CParse::SplitHead(std::string& text, const std::string& delimiter) {
  try {
    if (text.empty()) return "";
    std::size_t at = FindNoCase(text, delimiter);
    if (delimiter.empty() || at == std::string::npos) {
      std::string head;
      head.swap(text);
      return head;
    }
    std::string head = text.substr(0, at);
    text.erase(0, at + delimiter.size());
    return head;
  } catch (...) {
    text.clear();
    return "";
  }
}

std::string CParse::NextKey(std::string& text) {
  return TrimCopy(SplitHead(text, "="));
}

std::string CParse::NextValue(std::string& text) {
  text = TrimCopy(text);
  if (text.empty() || text.front() != '{') return TrimCopy(SplitHead(text, ";"));
  text.erase(0, 1);
  std::string value = SplitHead(text, "}");
  SplitHead(text, ";");
  return TrimCopy(value);
}

}  // namespace velmora
