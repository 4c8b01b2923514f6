// The registry of POSIX systems: a file in the registry editor's text format.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/registry.h"
#include "platform/text.h"

namespace velmora {

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/velmora/velmora.reg";

// Reads a quoted string starting at text[pos] == '"'; advances pos past the closing quote.
std::optional<std::string> ReadQuoted(const std::string& text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\\' && pos + 1 < text.size()) {
      out += text[++pos];
    } else if (c == '"') {
      ++pos;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;  // unterminated
}

// The value of one "Name"=... line when its name matches, else nullopt.
std::optional<Variant> ParseValueLine(const std::string& line, const std::string& value_name) {
  std::size_t pos = 0;
  std::string name;
  if (line.compare(0, 2, "@=") == 0) {
    name = "";  // the key's default value
    pos = 1;
  } else {
    auto quoted = ReadQuoted(line, pos);
    if (!quoted) return std::nullopt;
    name = *quoted;
  }
  if (!EqualsNoCase(name, value_name)) return std::nullopt;
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  ++pos;
  if (pos < line.size() && line[pos] == '"') {
    auto value = ReadQuoted(line, pos);
    if (!value) return std::nullopt;
    return Variant(*value);
  }
  std::string rest = line.substr(pos);
  if (rest.compare(0, 6, "dword:") == 0) {
    try {
      unsigned long v = std::stoul(rest.substr(6), nullptr, 16);
      return Variant(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;  // other value kinds are not read here
}

// The registry file in use: VELMORA_REGISTRY, else /etc/velmora/velmora.reg.
std::string RegistryFilePath() {
  const char* path = std::getenv("VELMORA_REGISTRY");
  return (path && *path) ? path : kDefaultRegistryFile;
}

}  // namespace

Variant RegistryReader::Read(const std::string& key, const std::string& value_name,
                             const Variant& default_value) const {
  std::ifstream in(RegistryFilePath(), std::ios::binary);
  if (!in) return default_value;
  std::string line;
  bool first = true;
  bool in_key = false;
  std::optional<Variant> found;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 mark
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      in_key = t.back() == ']' && EqualsNoCase(t.substr(1, t.size() - 2), key);
      continue;
    }
    if (!in_key) continue;
    if (auto value = ParseValueLine(std::string(t), value_name)) found = value;
  }
  return found ? *found : default_value;
}

}  // namespace velmora
