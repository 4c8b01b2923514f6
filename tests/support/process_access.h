// Reaches the private steps of CProcess from the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/variant.h"
#include "velmora/process.h"

namespace velmora {

class CProcessTestAccess {
 public:
  static void InitDsnContext(CProcess& p, const std::string& dsn) { p.InitDsnContext(dsn); }
  static std::string PutDoc(CProcess& p, const std::string& file, std::int32_t size,
                            const std::vector<Variant>& doc) {
    return p.PutDoc(file, size, doc);
  }
  static std::string DocToHtml(CProcess& p, const std::string& file) { return p.DocToHtml(file); }
  static std::string MakeStagedName(CProcess& p, const std::string& type) {
    return p.MakeStagedName(type);
  }
};

}  // namespace velmora
