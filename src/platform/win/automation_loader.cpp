// The message loader on Windows: the product's own automation object "R8RESLOADER.Loader",
// created by ProgID and driven by member name.
#include "platform/win/automation.h"
// windows.h names LoadStringW LoadString; the loader's own LoadString is meant below.
#undef LoadString

#include <memory>
#include <string>

#include "platform/factory.h"
#include "platform/resource_loader.h"

namespace velmora {

namespace {

class AutomationLoader final : public ResourceLoader {
 public:
  AutomationLoader() : loader_(win::Dispatch::Create("R8RESLOADER.Loader")) {}

  void Unload() override { loader_.Call(L"Unload"); }
  void SetResFileBaseName(const std::string& name) override {
    loader_.Put(L"ResFileBaseName", *win::ComVariant::Text(name).get());
  }
  void SetLanguageID(const std::string& language_id) override {
    loader_.Put(L"LanguageID", *win::ComVariant::Text(language_id).get());
  }
  Variant LoadString(std::string& key) override {
    // The key goes by reference, as the loader declares it.
    win::ComVariant text = win::ComVariant::Text(key);
    VARIANT by_ref;
    VariantInit(&by_ref);
    by_ref.vt = VT_BYREF | VT_BSTR;
    by_ref.pbstrVal = &text.get()->bstrVal;
    win::ComVariant result = loader_.Call(L"LoadString", {&by_ref});
    return win::FromComVariant(*result.get());
  }

 private:
  win::Dispatch loader_;
};

}  // namespace

std::shared_ptr<ResourceLoader> CreateAutomationLoader() {
  return std::make_shared<AutomationLoader>();
}

}  // namespace velmora
