// The message loader over gettext catalogues:
//   <locale dir>/<LanguageID>/LC_MESSAGES/<ResFileBaseName>.mo
// The locale dir is the registry value "LocalePath" of the product key, else
// share/velmora/locale of the installation the library (or the command) belongs to.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/mo_catalogue.h"
#include "platform/registry.h"
#include "platform/resource_loader.h"
#include "platform/system.h"

namespace velmora {

namespace {

constexpr const char* kSource = "R8RESLOADER.Loader";

// The installed layout puts the catalogues at share/velmora/locale of the prefix; the code
// runs from the library (in the libdir, which may be multiarch: lib/x86_64-linux-gnu) or
// linked into the command (in bin/, one level down, like the build tree's lib/ and bin/).
std::string LocaleDir() {
  std::string configured = ReadProductSetting("LocalePath", "");
  if (!configured.empty()) return configured;
  const std::string dir = sys::ModuleFolder();
  const std::string beside = dir + "/../share/velmora/locale";
#ifdef VELMORA_LIBDIR_TO_LOCALE
  const std::string from_libdir = dir + "/" VELMORA_LIBDIR_TO_LOCALE;
  std::error_code ec;
  if (!std::filesystem::is_directory(beside, ec) &&
      std::filesystem::is_directory(from_libdir, ec)) {
    return from_libdir;
  }
#endif
  return beside;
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
    auto catalogue = ReadMoCatalogue(path);
    if (!catalogue) throw Error(errc::kFileNotFound, kSource, "no message catalogue: " + path);
    catalogue_ = std::make_unique<MoCatalogue>(std::move(*catalogue));
  }

  std::string base_name_;
  std::string language_id_;
  std::unique_ptr<MoCatalogue> catalogue_;
};

}  // namespace

std::shared_ptr<ResourceLoader> CreateGettextLoader() {
  return std::make_shared<GettextLoader>();
}

}  // namespace velmora
