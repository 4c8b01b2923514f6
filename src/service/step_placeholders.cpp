// Temporary stand-ins for pipeline steps still being written; each real definition
// overrides its weak one here. This file goes once every step has landed.
#include "platform/error.h"
#include "platform/variant.h"
#include "velmora/process.h"

namespace velmora {

__attribute__((weak)) std::string CProcess::EISBinaryRead(const std::string&, const std::string&,
                                                          std::string&, std::int32_t&,
                                                          std::vector<Variant>&) {
  return "EISBinaryRead: not built yet";
}

__attribute__((weak)) std::string CProcess::EISUpdImgAndPath(const std::string&, const std::string&,
                                                             const std::string&) {
  return "EISUpdImgAndPath: not built yet";
}

__attribute__((weak)) std::string CProcess::DocToHtml(const std::string&) {
  return "DocToHtml: not built yet";
}

}  // namespace velmora
