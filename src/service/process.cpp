// CProcess: the public class, a firewall over the conversion service. Here the service's
// outcomes leave the library as result text: each is localized once, in the language of
// the context the call built (or the last one before it, when it could build none).
#include "velmora/process.h"

#include "service/conversion_service.h"

namespace velmora {

struct CProcess::Impl {
  ConversionService service;

  std::string Text(const service::Outcome& outcome) const {
    return outcome.Localize(service.LanguageID());
  }
};

CProcess::CProcess() : impl_(std::make_unique<Impl>()) {}

CProcess::~CProcess() = default;

std::string CProcess::ProcessAll(const std::string& sDsn, const std::string& sName) {
  return impl_->Text(impl_->service.ProcessAll(sDsn, sName));
}

std::string CProcess::DeleteDoc(const std::string& sRptFile) {
  return impl_->Text(impl_->service.DeleteDoc(sRptFile));
}

std::string CProcess::EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
                                    std::string& sRptType, std::int32_t& lngSize,
                                    std::vector<Variant>& varDoc) {
  return impl_->Text(impl_->service.EISBinaryRead(sDsn, sRptName, sRptType, lngSize, varDoc));
}

std::string CProcess::EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                                       const std::string& sRptFile) {
  return impl_->Text(impl_->service.EISUpdImgAndPath(sDsn, sRptName, sRptFile));
}

const std::string& CProcess::SysPath() const {
  return impl_->service.SysPath();
}

const std::string& CProcess::LanguageID() const {
  return impl_->service.LanguageID();
}

}  // namespace velmora
