// CProcess: creation, context and the conversion pipeline.
#include "velmora/process.h"

#include <cstdint>
#include <cstdio>

#include "context/data_source.h"
#include "context/parse.h"
#include "env/sys_path.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/variant.h"

namespace velmora {

namespace {
constexpr const char* kFinished = "Finished";
constexpr int kNameAttempts = 16;
}  // namespace

CProcess::CProcess() : m_sSysPath(GetSysPath()) {}

CProcess::~CProcess() {
  m_oDataSource.reset();
  m_oParse.reset();
}

void CProcess::InitDsnContext(const std::string& sDsn) {
  m_oParse = std::make_shared<CParse>();
  m_oParse->ParseString(sDsn);
  m_oDataSource = std::make_shared<CDataSource>();
  m_oDataSource->SetParseObject(m_oParse);
  m_sLanguageID = m_oDataSource->ParseObject()->LanguageID();
}

std::string CProcess::MakeStagedName(const std::string& sRptType) {
  LocalTime t = CurrentFactory().Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  // The time alone repeats within a second. A random part keeps conversions apart across
  // threads, processes and hosts; where the staging folder exists already, the name is also
  // reserved there by an exclusive create, and a clash draws another.
  const std::string folder = sys::JoinFolder(m_sSysPath, "tmpDoc");
  const bool reserve = fs::FolderExists(folder);
  std::string name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::uint32_t random[2];
    sys::RandomBytes(random, sizeof random);
    char unique[24];
    std::snprintf(unique, sizeof unique, "_%08x%08x", static_cast<unsigned>(random[0]),
                  static_cast<unsigned>(random[1]));
    name = std::string("rpt") + stamp + unique + "." + sRptType;
    if (!reserve || fs::CreateNewFile(folder + name)) break;
  }
  return name;
}

std::string CProcess::ProcessAll(const std::string& sDsn, const std::string& sName) {
  InitDsnContext(sDsn);

  std::string type;
  std::int32_t size = 0;
  std::vector<Variant> chunks;
  std::string result = EISBinaryRead(sDsn, sName, type, size, chunks);
  if (!result.empty()) return result == kFinished ? "" : result;

  const std::string staged = MakeStagedName(type);
  if (!(result = PutDoc(staged, size, chunks)).empty()) return result;
  chunks.clear();  // the document now lives in the staging file
  chunks.shrink_to_fit();
  if (!(result = DocToHtml(staged)).empty()) return result;
  if (!(result = DeleteDoc(staged)).empty()) return result;
  if (!(result = EISUpdImgAndPath(sDsn, sName, staged)).empty()) return result;
  return "";
}

}  // namespace velmora
