// The steps of the conversion service, as the tests call them one by one; their outcomes
// as the text that the class's callers would be given (localized as CProcess does it).
#pragma once

#include <string>
#include <vector>

#include "platform/variant.h"
#include "service/conversion_service.h"

namespace velmora {

class CProcessTestAccess {
 public:
  static void InitDsnContext(ConversionService& p, const std::string& dsn) {
    p.InitDsnContext(dsn);
  }
  static std::string PutDoc(ConversionService& p, const std::string& file, std::int32_t size,
                            const std::vector<Variant>& doc) {
    return p.PutDoc(file, size, doc).Localize(p.LanguageID());
  }
  static std::string DocToHtml(ConversionService& p, const std::string& file) {
    return p.DocToHtml(file).Localize(p.LanguageID());
  }
  static std::string DeleteDoc(ConversionService& p, const std::string& file) {
    return p.DeleteDoc(file).Localize(p.LanguageID());
  }
  static std::string MakeStagedName(ConversionService& p, const std::string& type) {
    return p.MakeStagedName(type);
  }
};

}  // namespace velmora
