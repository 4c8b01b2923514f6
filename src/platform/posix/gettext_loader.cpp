// The message loader over gettext catalogues:
//   <locale dir>/<LanguageID>/LC_MESSAGES/<ResFileBaseName>.mo
// The locale dir is the registry value "LocalePath" of the product key, else
// share/velmora/locale beside the library's own folder.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/registry.h"
#include "platform/resource_loader.h"

namespace velmora {

namespace {

constexpr const char* kSource = "R8RESLOADER.Loader";

std::string LibraryDir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryDir), &info) && info.dli_fname) {
    std::error_code ec;
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return path.parent_path().string();
  }
  return ".";
}

std::string LocaleDir() {
  std::string configured = ReadProductSetting("LocalePath", "");
  if (!configured.empty()) return configured;
  return LibraryDir() + "/../share/velmora/locale";
}

// A compiled gettext catalogue (.mo), read whole into a map.
using Catalogue = std::unordered_map<std::string, std::string>;

std::optional<Catalogue> ReadMo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t off, bool swap) -> std::optional<std::uint32_t> {
    if (off + 4 > data.size()) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, data.data() + off, 4);
    if (swap) v = __builtin_bswap32(v);
    return v;
  };
  auto magic = u32(0, false);
  if (!magic) return std::nullopt;
  bool swap;
  if (*magic == 0x950412deU) {
    swap = false;
  } else if (*magic == 0xde120495U) {
    swap = true;
  } else {
    return std::nullopt;
  }
  auto count = u32(8, swap), originals = u32(12, swap), translations = u32(16, swap);
  if (!count || !originals || !translations) return std::nullopt;
  Catalogue catalogue;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto olen = u32(*originals + 8ull * i, swap), ooff = u32(*originals + 8ull * i + 4, swap);
    auto tlen = u32(*translations + 8ull * i, swap);
    auto toff = u32(*translations + 8ull * i + 4, swap);
    if (!olen || !ooff || !tlen || !toff) return std::nullopt;
    if (std::size_t(*ooff) + *olen > data.size() || std::size_t(*toff) + *tlen > data.size()) {
      return std::nullopt;
    }
    std::string key = data.substr(*ooff, *olen);
    if (key.empty()) continue;  // the header entry
    // A plural entry holds its forms separated by NUL; the first is the singular.
    std::string value = data.substr(*toff, *tlen);
    catalogue.emplace(key.substr(0, key.find('\0')), value.substr(0, value.find('\0')));
  }
  return catalogue;
}

class GettextLoader final : public ResourceLoader {
 public:
  void Unload() override { catalogue_.reset(); }
  void SetResFileBaseName(const std::string& name) override {
    base_name_ = name;
    catalogue_.reset();
  }
  void SetLanguageID(const std::string& language_id) override {
    language_id_ = language_id;
    catalogue_.reset();
  }
  Variant LoadString(std::string& key) override {
    if (!catalogue_) Load();
    auto it = catalogue_->find(key);
    return it == catalogue_->end() ? Variant(key) : Variant(it->second);
  }

 private:
  void Load() {
    // Language and base name become path components: refuse anything that could leave
    // the locale folder.
    auto unsafe = [](const std::string& s) {
      return s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
             s.find('\0') != std::string::npos;
    };
    std::string path = LocaleDir() + "/" + language_id_ + "/LC_MESSAGES/" + base_name_ + ".mo";
    if (unsafe(language_id_) || unsafe(base_name_)) {
      throw Error(errc::kFileNotFound, kSource, "no message catalogue: " + path);
    }
    auto catalogue = ReadMo(path);
    if (!catalogue) throw Error(errc::kFileNotFound, kSource, "no message catalogue: " + path);
    catalogue_ = std::make_unique<Catalogue>(std::move(*catalogue));
  }

  std::string base_name_;
  std::string language_id_;
  std::unique_ptr<Catalogue> catalogue_;
};

}  // namespace

std::shared_ptr<ResourceLoader> CreateGettextLoader() {
  return std::make_shared<GettextLoader>();
}

}  // namespace velmora
