// The registry readers of platform/registry.h, written once over the raw read of the Env in
// use.
#include "platform/registry.h"

#include "platform/env.h"

namespace velmora {

Variant RegistryReader::Read(const std::string& key, const std::string& value_name,
                             const Variant& default_value) const {
  std::optional<Variant> value = CurrentEnv().ReadRegistryValue(key, value_name);
  return value ? *value : default_value;
}

std::shared_ptr<RegistryReader> CommonLibrary::GetRegistryReader() const {
  return std::make_shared<RegistryReader>();
}

std::string SettingsSource() {
  return CurrentEnv().SettingsSource();
}

bool SettingsSourceExists() {
  return CurrentEnv().SettingsSourceExists();
}

std::string ReadProductSetting(const std::string& value_name, const std::string& fallback) {
  Variant v = RegistryReader().Read(kProductKey, value_name, Variant(fallback));
  return v.ToString();
}

}  // namespace velmora
