// CProcess: the public class, a firewall over the conversion service.
#include "velmora/process.h"

#include "service/conversion_service.h"

namespace velmora {

struct CProcess::Impl {
  ConversionService service;
};

CProcess::CProcess() : impl_(std::make_unique<Impl>()) {}

CProcess::~CProcess() = default;

std::string CProcess::ProcessAll(const std::string& sDsn, const std::string& sName) {
  return impl_->service.ProcessAll(sDsn, sName);
}

std::string CProcess::DeleteDoc(const std::string& sRptFile) {
  return impl_->service.DeleteDoc(sRptFile);
}

std::string CProcess::EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
                                    std::string& sRptType, std::int32_t& lngSize,
                                    std::vector<Variant>& varDoc) {
  return impl_->service.EISBinaryRead(sDsn, sRptName, sRptType, lngSize, varDoc);
}

std::string CProcess::EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                                       const std::string& sRptFile) {
  return impl_->service.EISUpdImgAndPath(sDsn, sRptName, sRptFile);
}

const std::string& CProcess::SysPath() const {
  return impl_->service.SysPath();
}

const std::string& CProcess::LanguageID() const {
  return impl_->service.LanguageID();
}

}  // namespace velmora
