// CProcess: the web page made from a staged report document by its office application.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env/globals.h"
#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/office/office_application.h"
#include "platform/private_folder.h"
#include "platform/system.h"
#include "platform/text.h"
#include "service/leftovers.h"
#include "service/page_name.h"
#include "velmora/process.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora";
constexpr const char* kIncludeLine = "<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->";

// The page folder, from a fresh look-up of the web path.
std::string PageFolder() {
  return sys::JoinFolder(GetWebPath(), "M_Eis");
}

// The last three characters, upper-cased.
std::string DocumentType(const std::string& staged_name) {
  return UpperAscii(staged_name.size() <= 3 ? staged_name
                                            : staged_name.substr(staged_name.size() - 3));
}

bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// A page is taken only when the office really wrote it: a file that is not empty and holds
// a whole HTML document, from its start tag or document type to its end tag. An office
// whose disk fills up may write nothing, or stop part of the way, and still report success.
void CheckCompletePage(const fs::PrivateFolder& folder, const std::string& page_name) {
  const std::vector<std::string> files = folder.Files();
  if (std::find(files.begin(), files.end(), page_name) == files.end()) {
    throw Error(errc::kInvalidCall, kSource, "The office wrote no page " + page_name);
  }
  const std::uint64_t size = folder.Size(page_name);
  if (size == 0) {
    throw Error(errc::kInvalidCall, kSource,
                "The office wrote an empty page " + page_name +
                    " (is the page folder's disk full?); the page was not kept");
  }
  constexpr std::size_t kEdge = 1024;
  const std::string head_bytes = folder.Read(page_name, 0, kEdge);
  std::string_view head = head_bytes;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && IsHtmlSpace(head.front())) head.remove_prefix(1);
  const std::string start = UpperAscii(head.substr(0, 14));
  const std::string tail_bytes =
      folder.Read(page_name, size > kEdge ? size - kEdge : 0, static_cast<std::size_t>(kEdge));
  std::string_view tail = tail_bytes;
  while (!tail.empty() && IsHtmlSpace(tail.back())) tail.remove_suffix(1);
  const bool starts = start.starts_with("<!DOCTYPE HTML") || start.starts_with("<HTML");
  const bool ends = tail.size() >= 7 && EqualsNoCase(tail.substr(tail.size() - 7), "</html>");
  if (!starts || !ends) {
    throw Error(errc::kInvalidCall, kSource,
                "The office did not write the whole page " + page_name + " (" +
                    std::to_string(size) +
                    " bytes, cut short; is the page folder's disk full?); the page was not kept");
  }
}

// A folder where another could put a symbolic link in its place is not used.
void RefuseLinkedFolder(const std::string& folder) {
  if (fs::IsSymbolicLink(folder)) {
    throw Error(errc::kPermissionDenied, kSource,
                "The folder " + folder + " is a symbolic link, which is not followed");
  }
}

}  // namespace

// The office reads a private copy of the staging file and saves the page into a private
// folder inside the page folder; only a complete page, with the include line appended, is
// moved into place, the pictures it links first. Nothing that someone planted at the page's
// path is written through, and a failed conversion leaves no page of its own behind.
std::string CProcess::DocToHtml(const std::string& sRptFile) {
  return MakePage(sRptFile, nullptr);
}

std::string CProcess::MakePage(const std::string& sRptFile, PlacedPage* placed) {
  // Released in this order on every path: an office may keep its document open until it
  // goes, and an open file cannot be removed everywhere. The holds trace the private
  // folders to this process for as long as they are there (service/leftovers.h).
  std::optional<leftovers::Hold> page_hold, temporary_hold;
  std::unique_ptr<fs::PrivateFolder> document;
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

    const std::string staging_folder = sys::JoinFolder(m_sSysPath, "tmpDoc");
    RefuseLinkedFolder(staging_folder);
    const std::string page_name = PageName(sRptFile);
    const std::string page_folder = PageFolder();
    page_hold.emplace(page_folder, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder scratch(page_folder, leftovers::Tag());

    // The office opens its document by name, and anyone who may write to the staging
    // folder could put another file (a link to a document only this service may read)
    // under the staging file's name once it is written. So the office reads a copy in a
    // folder of our own, taken through one open of a plain file that nothing links to. That
    // folder is in the system's temporary folder, where nobody else may rename it or put
    // something in its place (in the page folder, whoever may write there could).
    const std::string staged_name = TrimCopy(sRptFile);
    const std::string temporary_folder = leftovers::TemporaryFolder();
    temporary_hold.emplace(temporary_folder, leftovers::Kind::kPrivateFolders);
    document = std::make_unique<fs::PrivateFolder>(temporary_folder, leftovers::Tag());
    const std::string document_path = document->CopyIn(staging_folder + staged_name, staged_name);

    app = CurrentFactory().CreateOfficeApplication(prog_id);
    // Open, SaveAs and Close(0), in one call to the office.
    app->ConvertToPage(document_path, scratch.PathOf(page_name), file_format);
    app.reset();
    document.reset();

    CheckCompletePage(scratch, page_name);
    fs::AppendTextStream page(scratch.PathOf(page_name));
    page.WriteBlankLines(1);
    page.WriteLine(kIncludeLine);
    page.Close();

    PlacedPage moved{page_folder, {}};
    for (const std::string& file : scratch.Files()) {
      if (file == page_name) continue;
      scratch.MoveOut(file);
      moved.names.push_back(file);
    }
    scratch.MoveOut(page_name);
    moved.names.push_back(page_name);
    if (placed) *placed = std::move(moved);
    return "";
  } catch (...) {
    app.reset();
    document.reset();
    std::string description = DescribeCurrentFailure();
    return LocalizeText("DocToHtml错误描述：", m_sLanguageID) + description;
  }
}

// Each name is taken back into a private folder, whose removal never follows a link.
void CProcess::RemovePage(const PlacedPage& placed) noexcept {
  if (placed.names.empty()) return;
  try {
    leftovers::Hold hold(placed.folder, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder removed(placed.folder, leftovers::Tag());
    for (const std::string& name : placed.names) {
      try {
        removed.MoveIn(name);
      } catch (...) {
        // Gone already, or not ours to take: it stays.
      }
    }
  } catch (...) {
    // No folder to remove it through: the page stays, as after any failed write-back.
  }
}

}  // namespace velmora
