#include "platform/registry.h"

namespace velmora {

std::shared_ptr<RegistryReader> CommonLibrary::GetRegistryReader() const {
  return std::make_shared<RegistryReader>();
}

std::string ReadProductSetting(const std::string& value_name, const std::string& fallback) {
  Variant v = RegistryReader().Read(kProductKey, value_name, Variant(fallback));
  return v.ToString();
}

}  // namespace velmora
