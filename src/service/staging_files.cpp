// The conversion service: the staging file a document lives in between the database and the office.
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "service/conversion_service.h"

namespace velmora {

namespace {

constexpr std::int32_t kChunkSize = 1024;
constexpr const char* kSource = "Velmora";

// A staged file name must name a file directly in the staging folder.
void CheckPlainName(const std::string& name) {
  if (name.find_first_of("\\/:") != std::string::npos || name.find('\0') != std::string::npos) {
    throw Error(errc::kBadFileName, kSource, StandardErrorText(errc::kBadFileName) + ": " + name);
  }
}

}  // namespace

service::Outcome ConversionService::PutDoc(const std::string& sRptFile, std::int32_t lngSize,
                                           const std::vector<Variant>& varDoc) {
  std::unique_ptr<fs::BinaryFile> file;
  try {
    if (lngSize <= 0) return service::Outcome::Of(service::MessageKey::kNoDocument);
    const std::string folder = sys::JoinFolder(m_sSysPath, "tmpDoc");
    if (!fs::FolderExists(folder)) fs::CreateFolder(folder);
    const std::string name = TrimCopy(sRptFile);
    CheckPlainName(name);  // before anything of that name is made
    // A full copy of the document: readable by this user only.
    file = std::make_unique<fs::BinaryFile>(folder + name, /*owner_only=*/true);
    const std::int32_t q = lngSize / kChunkSize;
    for (std::int32_t k = 0; k <= q; ++k) {
      if (static_cast<std::size_t>(k) >= varDoc.size()) throw Error(errc::kSubscript, kSource);
      const Bytes& bytes = varDoc[static_cast<std::size_t>(k)].AsBytes();
      file->Write(bytes.data(), bytes.size());
    }
    file->Close();
    return service::Outcome::Success();
  } catch (...) {
    service::Outcome failed =
        service::Outcome::OfCurrentException(service::MessageKey::kPutDocFailed);
    // A staging file that does not hold the whole document is of no use to anyone, and on
    // a full disk it would keep the disk full for every later conversion.
    if (file) file->Discard();
    return failed;
  }
}

service::Outcome ConversionService::DeleteDoc(const std::string& sRptFile) {
  try {
    const std::string name = TrimCopy(sRptFile);
    CheckPlainName(name);
    const std::string path = sys::JoinFolder(m_sSysPath, "tmpDoc") + name;
    if (fs::FileExists(path)) fs::DeleteFile(path);
    return service::Outcome::Success();
  } catch (...) {
    return service::Outcome::OfCurrentException(service::MessageKey::kDeleteDocFailed);
  }
}

}  // namespace velmora
