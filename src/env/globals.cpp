#include "env/globals.h"

#include <memory>
#include <optional>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/resource_loader.h"
#include "platform/text.h"

namespace velmora {

namespace {

// The thread's cached loader and the language it was configured for.
struct LoaderCache {
  std::shared_ptr<ResourceLoader> loader;
  std::string language;
};

LoaderCache& ThreadCache() {
  thread_local LoaderCache cache;
  return cache;
}

}  // namespace

std::string LocalizeText(std::string text, std::string language_id) {
  // Keep the caller's pending failure, to be put back whatever happens here.
  std::optional<ErrorRecord> saved;
  if (ThreadErrorRecord().number != 0) saved = ThreadErrorRecord();

  std::string result;
  try {
    if (Trim(text).empty()) {
      result = "";
    } else if (UpperAscii(language_id) == "CHS") {
      result = text;
    } else {
      text = TrimCopy(text);
      LoaderCache& cache = ThreadCache();
      if (!cache.loader || cache.language != language_id) {
        if (cache.loader) {
          cache.loader->Unload();
          cache.loader.reset();
        }
        cache.loader = CurrentFactory().CreateResourceLoader();
        cache.loader->SetResFileBaseName("Mossgrove");
        cache.loader->SetLanguageID(language_id);
        cache.language = language_id;
      }
      result = cache.loader->LoadString(text).ToString();
    }
  } catch (...) {
    result = text;  // trimmed once the lookup began, as passed before
  }

  if (saved) ThreadErrorRecord() = *saved;
  return result;
}

}  // namespace velmora
