// The message loader: strings of the product's message catalogues by key.
#pragma once

#include <string>

#include "platform/variant.h"

namespace velmora {

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;

  // Lets go of the catalogue it holds; configuring it again loads anew.
  virtual void Unload() = 0;
  // Names the set of catalogues ("Mossgrove").
  virtual void SetResFileBaseName(const std::string& name) = 0;
  // Selects the language of the strings (the folder of the catalogue).
  virtual void SetLanguageID(const std::string& language_id) = 0;
  // The string stored under key, or the key itself when the catalogue lacks it. Throws
  // Error 53 when the catalogue of the configured base name and language is missing.
  virtual Variant LoadString(std::string& key) = 0;
};

}  // namespace velmora
