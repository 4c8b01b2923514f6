// CProcess: the web page made from a staged report document by its office application.
#include <memory>
#include <string>

#include "env/globals.h"
#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/office/office_application.h"
#include "platform/system.h"
#include "platform/text.h"
#include "velmora/process.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora";
constexpr const char* kIncludeLine = "<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->";

// The page folder, from a fresh look-up of the web path.
std::string PageFolder() {
  return sys::JoinFolder(GetWebPath(), "M_Eis");
}

// The staged file name less its last four characters (".DOC"), followed by ".asp".
std::string PageName(const std::string& staged_name) {
  if (staged_name.size() < 4) throw Error(errc::kInvalidCall, kSource);
  return staged_name.substr(0, staged_name.size() - 4) + ".asp";
}

// The last three characters, upper-cased.
std::string DocumentType(const std::string& staged_name) {
  return UpperAscii(staged_name.size() <= 3 ? staged_name
                                            : staged_name.substr(staged_name.size() - 3));
}

}  // namespace

std::string CProcess::DocToHtml(const std::string& sRptFile) {
  std::shared_ptr<OfficeApplication> app;
  try {
    if (!fs::FolderExists(PageFolder())) fs::CreateFolder(PageFolder());

    const std::string type = DocumentType(sRptFile);
    const char* prog_id = nullptr;
    std::int16_t file_format = 0;
    if (type == "DOC") {
      prog_id = "Word.Application";
      file_format = 8;
    } else if (type == "XLS") {
      prog_id = "Excel.Application";
      file_format = 44;
    } else {
      return LocalizeText("文件格式错误！", m_sLanguageID);
    }

    app = CurrentFactory().CreateOfficeApplication(prog_id);
    app->Open(sys::JoinFolder(m_sSysPath, "tmpDoc") + TrimCopy(sRptFile));
    app->SaveAs(PageFolder() + PageName(sRptFile), file_format);
    app->Close(0);
    app.reset();

    fs::AppendTextStream page(PageFolder() + PageName(sRptFile));
    page.WriteBlankLines(1);
    page.WriteLine(kIncludeLine);
    page.Close();
    return "";
  } catch (...) {
    app.reset();
    std::string description = DescribeCurrentFailure();
    return LocalizeText("DocToHtml错误描述：", m_sLanguageID) + description;
  }
}

}  // namespace velmora
