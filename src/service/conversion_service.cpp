// The conversion service: creation, context and the conversion pipeline.
#include "service/conversion_service.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "context/data_source.h"
#include "context/parse.h"
#include "env/sys_path.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/variant.h"
#include "service/leftovers.h"
#include "service/page_name.h"
#include "service/previous_pages.h"

namespace velmora {

namespace {
using service::MessageKey;
using service::Outcome;

// The bytes of a chunk array in one array; the chunks are let go of on the way.
Bytes Joined(std::vector<Variant>& chunks) {
  std::size_t total = 0;
  for (const Variant& chunk : chunks) total += chunk.AsBytes().size();
  Bytes all;
  all.reserve(total);
  for (Variant& chunk : chunks) {
    const Bytes& bytes = chunk.AsBytes();
    all.insert(all.end(), bytes.begin(), bytes.end());
    chunk = Variant();
  }
  chunks.clear();
  chunks.shrink_to_fit();
  return all;
}
}  // namespace

ConversionService::ConversionService() : m_sSysPath(GetSysPath()) {}

ConversionService::~ConversionService() {
  m_oDataSource.reset();
  m_oParse.reset();
}

void ConversionService::InitDsnContext(const std::string& sDsn) {
  m_oParse = std::make_shared<CParse>();
  m_oParse->ParseString(sDsn);
  m_oDataSource = std::make_shared<CDataSource>();
  m_oDataSource->SetParseObject(m_oParse);
  m_sLanguageID = m_oDataSource->ParseObject()->LanguageID();
}

std::string ConversionService::MakeStagedName(const std::string& sRptType) {
  return MakeStagedName(sRptType, leftovers::Tag());
}

std::string ConversionService::MakeStagedName(const std::string& sRptType, const std::string& tag) {
  LocalTime t = CurrentEnv().Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  // The time alone repeats within a second. 64 random bits keep conversions apart across
  // threads, processes and hosts, and keep the name from being guessed beforehand. The
  // process's tag traces a staging file that outlives its process (killed) to it, for the
  // next process to remove; it is random too and tells nothing about the process.
  return std::string("rpt") + stamp + "_" + sys::RandomHex(8) + "_" + tag + "." + sRptType;
}

void ConversionService::SweepLeftovers() noexcept {
  leftovers::SweepWhenDue(sys::JoinFolder(m_sSysPath, "tmpDoc"), leftovers::Kind::kStagingFiles);
  try {
    leftovers::SweepWhenDue(sys::JoinFolder(GetWebPath(), "M_Eis"),
                            leftovers::Kind::kPrivateFolders);
    leftovers::SweepWhenDue(leftovers::TemporaryFolder(), leftovers::Kind::kPrivateFolders);
  } catch (...) {
    // No page folder or temporary folder to sweep: the conversion says why, if it needs one.
  }
}

Outcome ConversionService::ProcessAll(const std::string& sDsn, const std::string& sName) {
  return Convert(sDsn, sName, nullptr, nullptr);
}

Outcome ConversionService::Convert(const std::string& sDsn, const std::string& sName,
                                   bool* elsewhere, OfficeTurns* turns,
                                   const std::function<bool()>& still_claimed, bool* given_up) {
  // A report whose claim was lost (another converter may have it now) is given up before
  // each step that another converter's would repeat or contradict.
  auto lost = [&] {
    if (!still_claimed || still_claimed()) return false;
    if (given_up) *given_up = true;
    return true;
  };
  InitDsnContext(sDsn);
  // What killed processes left in this installation's folders goes: at the first
  // conversion of each process, then again from time to time.
  const std::string staging_folder = sys::JoinFolder(m_sSysPath, "tmpDoc");
  SweepLeftovers();

  std::string type;
  std::int32_t size = 0;
  std::vector<Variant> chunks;
  Outcome result = EISBinaryRead(sDsn, sName, type, size, chunks);
  if (result.key == MessageKey::kFinished) {
    if (elsewhere) *elsewhere = true;
    return Outcome::Success();
  }
  if (!result.ok()) return result;

  std::string staged;
  // The staging file is traced to this process until it is deleted.
  std::optional<leftovers::Hold> staging_hold;
  try {
    if (!fs::FolderExists(staging_folder)) fs::CreateFolder(staging_folder);
    staging_hold.emplace(staging_folder, leftovers::Kind::kStagingFiles);
    staged = MakeStagedName(type, staging_hold->tag());
    staging_hold->Track(staged);
  } catch (...) {
    // Building the staged name and keeping the document belong to the staging step.
    return Outcome::OfCurrentException(MessageKey::kPutDocFailed);
  }
  if (!(result = PutDoc(staged, size, chunks)).ok()) return result;

  // The document as read, for the write-back to check that it is still the one stored.
  Variant document;
  try {
    document = Variant(Joined(chunks));
  } catch (...) {
    Outcome failed = Outcome::OfCurrentException(MessageKey::kPutDocFailed);
    DeleteDoc(staged);
    return failed;
  }
  if (lost()) {
    DeleteDoc(staged);
    return Outcome::Success();
  }
  PlacedPage placed;
  if (!(result = MakePage(staged, &placed, turns)).ok()) {
    // The document is still in the database; its staging file would only pile up.
    DeleteDoc(staged);
    return result;
  }
  // From here on, a page that no row records is removed with everything placed for it:
  // nobody could ever open it, and nothing would ever remove it.
  if (!(result = DeleteDoc(staged)).ok()) {
    RemovePage(placed);
    return result;
  }
  if (lost()) {
    RemovePage(placed);
    return Outcome::Success();
  }
  PageRecord record = PageRecord::kNotRecorded;
  std::vector<std::string> replaced;
  result = RecordPage(sDsn, sName, staged, &document, &record, &replaced);
  switch (record) {
    case PageRecord::kRecorded:
      // The page it had before and its files: nothing refers to them any more. What stays
      // is a warning, never the conversion's failure.
      if (result.ok() && !replaced.empty()) {
        result.detail = previous_pages::Remove(replaced, "Doc/" + PageName(staged));
      }
      break;
    case PageRecord::kElsewhere:
      // Another conversion's page is the report's: this one is a copy nobody refers to.
      RemovePage(placed);
      if (elsewhere) *elsewhere = true;
      break;
    case PageRecord::kNotRecorded:
      RemovePage(placed);
      break;
    case PageRecord::kUnknown:
      // The row may record the page: removing it could leave the report pointing at nothing,
      // with its document cleared.
      break;
  }
  return result;
}

}  // namespace velmora
