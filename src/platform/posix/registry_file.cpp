// The registry of POSIX systems: a file in the registry editor's text format.
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/posix/posix_env.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace velmora::posix {

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/velmora/velmora.reg";
constexpr time_t kSettleSeconds = 2;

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

}  // namespace

// The registry file in use: VELMORA_REGISTRY, else /etc/velmora/velmora.reg.
std::string RegistryFilePath() {
  const char* path = std::getenv("VELMORA_REGISTRY");
  return (path && *path) ? path : kDefaultRegistryFile;
}

namespace {

// What tells one version of the file from another: any write changes its size or its
// change time, a replacement its inode.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The text of the registry file as it is now; nullptr when it cannot be read. A conversion
// reads a dozen settings: the file is read again only when it has changed since the last
// read (a stat instead of reading the file each time), so every read still sees the file as
// it is.
// The text of the file as last read, and which version of the file it was.
struct Cache {
  std::mutex mutex;
  std::string path;
  FileVersion version;
  std::shared_ptr<const std::string> text;
};

Cache& TheCache() {
  // Never destroyed: a conversion still running on another thread while the process exits
  // reads settings after static objects are torn down.
  static Cache* const cache = new Cache();
  return *cache;
}

std::shared_ptr<const std::string> CurrentText() {
  Cache* const cache = &TheCache();
  std::mutex& mutex = cache->mutex;
  std::string& cached_path = cache->path;
  FileVersion& cached_version = cache->version;
  std::shared_ptr<const std::string>& cached_text = cache->text;

  const std::string path = RegistryFilePath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  FileVersion version{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  // File times advance in coarse steps (a few milliseconds): two writes of the same size in
  // one step look alike. A file changed within the last seconds is therefore read each time.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool settled = now.tv_sec - st.st_ctim.tv_sec > kSettleSeconds;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (settled && cached_text && cached_path == path && cached_version == version) {
      return cached_text;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream content;
  content << in.rdbuf();
  auto text = std::make_shared<const std::string>(content.str());
  // Kept only when the file did not change while it was read.
  struct stat after;
  if (settled && ::stat(path.c_str(), &after) == 0 &&
      FileVersion{after.st_dev, after.st_ino, after.st_size, after.st_mtim, after.st_ctim} ==
          version) {
    std::lock_guard<std::mutex> lock(mutex);
    cached_path = path;
    cached_version = version;
    cached_text = text;
  }
  return text;
}

}  // namespace

void ForgetRegistryFileText() {
  Cache& cache = TheCache();
  std::shared_ptr<const std::string> text;
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.path.clear();
  cache.version = FileVersion{};
  text.swap(cache.text);
}

bool RegistryFileExists() {
  struct stat st;
  return ::stat(RegistryFilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Variant> ReadRegistryFile(const std::string& key, const std::string& value_name) {
  std::shared_ptr<const std::string> text = CurrentText();
  if (!text) return std::nullopt;
  std::istringstream in(*text);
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
  return found;
}

}  // namespace velmora::posix
