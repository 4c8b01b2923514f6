// The conversion service: the web page made from a staged report document by its office
// application.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/office_application.h"
#include "platform/private_folder.h"
#include "platform/system.h"
#include "platform/text.h"
#include "service/conversion_service.h"
#include "service/leftovers.h"
#include "service/office_turns.h"
#include "service/page_name.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora";
constexpr const char* kIncludeLine = "<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->";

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

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == ':' || c == '_' ||
         c == '-';
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char upper = AsciiUpper(c);
  return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

// The name of the file inside the page's folder that a reference in the page means ("/"
// between folders), or "" when it means none there: a URL with a scheme (http:, data:, file:,
// mailto:), a path from the root or out of the folder (what the document links elsewhere), a
// place in the page.
std::string LocalFile(std::string_view reference) {
  reference = Trim(reference);
  reference = reference.substr(0, std::min(reference.find('#'), reference.find('?')));
  const std::size_t colon = reference.find(':');
  if (reference.empty() || reference.front() == '/' || reference.front() == '\\' ||
      (colon != std::string_view::npos && colon < reference.find('/'))) {
    return "";
  }
  std::string name;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == '%' && i + 2 < reference.size() && HexValue(reference[i + 1]) >= 0 &&
        HexValue(reference[i + 2]) >= 0) {
      name.push_back(
          static_cast<char>(HexValue(reference[i + 1]) * 16 + HexValue(reference[i + 2])));
      i += 2;
    } else if (reference.substr(i).starts_with("&amp;")) {
      name.push_back('&');
      i += 4;
    } else {
      name.push_back(reference[i] == '\\' ? '/' : reference[i]);
    }
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = std::string_view(name).substr(start, end - start);
    if (segment == ".." || segment.empty()) return "";
    start = end + 1;
  }
  return name;
}

// The path of a file inside the folder, from its name in the page ("/" between folders).
std::string NativeName(std::string name) {
  for (char& c : name) {
    if (c == '/') c = sys::kPathSeparator;
  }
  return name;
}

// The files inside the page's folder that the page's tags load: every src="..." (pictures,
// frames, sheets, scripts, Word's VML picture data) and the href="..." of link tags (style
// sheets, Word's and Excel's list of files), in comments too (Word puts its pictures' VML
// there). Hyperlinks (<a href>) are not loaded by the page and may name documents that were
// never beside it. With picture_sources, also the source of each picture tag (<img src>) in
// the order of the page, as often as it comes, "" for one that names no file in the folder.
std::set<std::string> LinkedFiles(std::string_view page,
                                  std::vector<std::string>* picture_sources = nullptr) {
  std::set<std::string> files;
  std::size_t at = 0;
  while ((at = page.find('<', at)) != std::string_view::npos) {
    ++at;
    std::size_t end = at;
    while (end < page.size() && IsNameChar(page[end])) ++end;
    if (end == at) continue;
    const std::string_view tag = page.substr(at, end - at);
    const bool link = EqualsNoCase(tag, "link");
    const bool picture = EqualsNoCase(tag, "img");
    // A script's or style sheet's text is no markup, whatever "<" it holds.
    const char* text_end = EqualsNoCase(tag, "script")  ? "</script"
                           : EqualsNoCase(tag, "style") ? "</style"
                                                        : nullptr;
    at = end;
    // The attributes, up to the end of the tag.
    while (at < page.size() && page[at] != '>' && page[at] != '<') {
      if (IsHtmlSpace(page[at]) || page[at] == '/') {
        ++at;
        continue;
      }
      const std::size_t name_start = at;
      while (at < page.size() && !IsHtmlSpace(page[at]) && page[at] != '=' && page[at] != '>' &&
             page[at] != '<') {
        ++at;
      }
      const std::string_view attribute = page.substr(name_start, at - name_start);
      while (at < page.size() && IsHtmlSpace(page[at])) ++at;
      if (at >= page.size() || page[at] != '=') continue;
      ++at;
      while (at < page.size() && IsHtmlSpace(page[at])) ++at;
      std::string_view value;
      if (at < page.size() && (page[at] == '"' || page[at] == '\'')) {
        const char quote = page[at++];
        const std::size_t close = std::min(page.find(quote, at), page.size());
        value = page.substr(at, close - at);
        at = close + 1;
      } else {
        const std::size_t value_start = at;
        while (at < page.size() && !IsHtmlSpace(page[at]) && page[at] != '>') ++at;
        value = page.substr(value_start, at - value_start);
      }
      if (EqualsNoCase(attribute, "src") || (link && EqualsNoCase(attribute, "href"))) {
        std::string file = LocalFile(value);
        if (picture && picture_sources && EqualsNoCase(attribute, "src")) {
          picture_sources->push_back(file);
        }
        if (!file.empty()) files.insert(std::move(file));
      }
    }
    if (text_end) at = std::min(FindNoCase(page.substr(at), text_end), page.size() - at) + at;
  }
  return files;
}

// Whether the end of a file shows that all of it was written, where its format has a mark
// for its end: a PNG's last chunk IEND, a JPEG's end-of-image marker (a few bytes of other
// data may follow it), a GIF's trailer; an HTML file's end tag.
bool EndsWhole(const std::string& name, std::string_view tail) {
  const std::size_t dot = name.rfind('.');
  const std::string extension = UpperAscii(dot == std::string::npos ? "" : name.substr(dot + 1));
  if (extension == "PNG") return tail.find("IEND") != std::string_view::npos;
  if (extension == "JPG" || extension == "JPEG" || extension == "JPE") {
    return tail.find("\xFF\xD9") != std::string_view::npos;
  }
  if (extension == "GIF") return !tail.empty() && tail.back() == '\x3B';
  if (extension == "HTM" || extension == "HTML") {
    while (!tail.empty() && IsHtmlSpace(tail.back())) tail.remove_suffix(1);
    return tail.size() >= 7 && EqualsNoCase(tail.substr(tail.size() - 7), "</html>");
  }
  return true;
}

// Every file the page loads from beside it must be there and whole: an office whose disk
// fills up may leave out a picture, or a sheet, or stop one part of the way, and still
// report success. Only the end of each is read.
void CheckLinkedFiles(const fs::PrivateFolder& folder, const std::string& page_name) {
  const std::uint64_t page_size = folder.Size(page_name);
  const std::string page = folder.Read(page_name, 0, static_cast<std::size_t>(page_size));
  for (const std::string& file : LinkedFiles(page)) {
    std::uint64_t size = 0;
    try {
      size = folder.Size(NativeName(file));
    } catch (const Error&) {
      throw Error(errc::kInvalidCall, kSource,
                  "The office did not write the file " + file + " of the page " + page_name +
                      " (is the page folder's disk full?); the page was not kept");
    }
    // The end marks of PNG and JPEG lie in their last bytes (the PNG's last 12); a little
    // more is read for JPEGs with a few bytes behind theirs.
    constexpr std::size_t kTail = 64;
    const std::string tail = folder.Read(NativeName(file), size > kTail ? size - kTail : 0, kTail);
    if (size == 0 || !EndsWhole(file, tail)) {
      throw Error(errc::kInvalidCall, kSource,
                  "The office did not write the whole file " + file + " of the page " + page_name +
                      " (" + std::to_string(size) +
                      " bytes, cut short; is the page folder's disk full?); the page was not kept");
    }
  }
}

// What the office's save wrote is all there as the office left it, and the page shows every
// picture the office counted through a tag of its own whose source is one of those files
// (the office writes a picture's tag only once its file was written whole, and leaves out,
// tag and all, a picture whose file it could not write). Only the files the save wrote are
// the page's: a source naming any other file is the document's own link (to a picture beside
// the document, or never there), not a file of the page that went missing. Whether a file
// is whole is what the office tells, never what its last bytes look like: a picture holds
// the bytes the document holds, however they end. Returns false when the office did not
// tell of the page itself, and the page's files are checked as they end instead.
bool CheckSavedFiles(const fs::PrivateFolder& folder, const std::string& page_name,
                     const SavedPage& saved) {
  std::set<std::string> written;
  for (const SavedPage::File& file : saved.files) written.insert(file.name);
  if (written.count(page_name) == 0) return false;
  for (const SavedPage::File& file : saved.files) {
    std::uint64_t size = 0;
    try {
      size = folder.Size(NativeName(file.name));
    } catch (const Error&) {
      throw Error(errc::kInvalidCall, kSource,
                  "The office did not write the file " + file.name + " of the page " + page_name +
                      " (is the page folder's disk full?); the page was not kept");
    }
    if (size != file.size) {
      throw Error(errc::kInvalidCall, kSource,
                  "The office did not write the whole file " + file.name + " of the page " +
                      page_name + " (" + std::to_string(size) +
                      " bytes, cut short; is the page folder's disk full?); the page was not kept");
    }
  }
  const std::uint64_t page_size = folder.Size(page_name);
  const std::string page = folder.Read(page_name, 0, static_cast<std::size_t>(page_size));
  std::vector<std::string> sources;
  LinkedFiles(page, &sources);
  const auto shown = std::count_if(sources.begin(), sources.end(), [&](const std::string& file) {
    return file != page_name && written.count(file) != 0;
  });
  if (shown < saved.pictures) {
    throw Error(errc::kInvalidCall, kSource,
                "The office failed in SaveAs: the page could not be written (is the page folder "
                "full or not writable?)");
  }
  return true;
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
service::Outcome ConversionService::DocToHtml(const std::string& sRptFile) {
  return MakePage(sRptFile, nullptr, nullptr);
}

service::Outcome ConversionService::MakePage(const std::string& sRptFile, PlacedPage* placed,
                                             OfficeTurns* turns) {
  // Released in this order on every path: an office may keep its document open until it
  // goes, and an open file cannot be removed everywhere. The holds trace the private
  // folders to this process for as long as they are there (service/leftovers.h).
  std::optional<leftovers::Hold> page_hold, temporary_hold;
  std::unique_ptr<fs::PrivateFolder> document;
  std::optional<OfficeTurns::Turn> turn;  // given back after the office it was taken for
  std::shared_ptr<OfficeApplication> app;
  // What was moved into the page folder so far, taken back when the page does not follow.
  PlacedPage moved;
  try {
    if (!fs::FolderExists(PageFolder())) {
      fs::CreateFolder(PageFolder());
      // The folder's own name must outlast a crash as the pages put in it do.
      fs::SyncFolder(GetWebPath());
    }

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
      return service::Outcome::Of(service::MessageKey::kWrongFormat);
    }

    const std::string staging_folder = sys::JoinFolder(m_sSysPath, "tmpDoc");
    RefuseLinkedFolder(staging_folder);
    const std::string page_name = PageName(sRptFile);
    const std::string page_folder = PageFolder();
    page_hold.emplace(page_folder, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder scratch(page_folder, page_hold->tag());
    page_hold->Track(scratch.name());

    // The office opens its document by name, and anyone who may write to the staging
    // folder could put another file (a link to a document only this service may read)
    // under the staging file's name once it is written. So the office reads a copy in a
    // folder of our own, taken through one open of a plain file that nothing links to. That
    // folder is in the system's temporary folder, where nobody else may rename it or put
    // something in its place (in the page folder, whoever may write there could).
    const std::string staged_name = TrimCopy(sRptFile);
    const std::string temporary_folder = leftovers::TemporaryFolder();
    temporary_hold.emplace(temporary_folder, leftovers::Kind::kPrivateFolders);
    document = std::make_unique<fs::PrivateFolder>(temporary_folder, temporary_hold->tag());
    temporary_hold->Track(document->name());
    const std::string document_path = document->CopyIn(staging_folder + staged_name, staged_name);

    if (turns) turn.emplace(*turns);
    app = CurrentFactory().CreateOfficeApplication(prog_id);
    // Open, SaveAs and Close(0), in one call to the office.
    app->ConvertToPage(document_path, scratch.PathOf(page_name), file_format);
    const std::optional<SavedPage> saved = app->LastSaved();
    app.reset();
    turn.reset();
    document.reset();

    CheckCompletePage(scratch, page_name);
    if (!saved || !CheckSavedFiles(scratch, page_name, *saved))
      CheckLinkedFiles(scratch, page_name);
    // The write-back that follows clears the report's document: by then the page and
    // everything beside it must survive a crash of the system. So each file is synced
    // (whether the office synced what it wrote is not known), the page once it has its
    // include line, and the page folder's entries once everything is moved in.
    fs::AppendTextStream page(scratch.PathOf(page_name));
    page.WriteBlankLines(1);
    page.WriteLine(kIncludeLine);
    page.Sync();
    page.Close();

    moved.folder = page_folder;
    for (const std::string& file : scratch.Files()) {
      if (file == page_name) continue;
      scratch.Sync(file);
      scratch.MoveOut(file);
      moved.names.push_back(file);
    }
    scratch.MoveOut(page_name);
    moved.names.push_back(page_name);
    fs::SyncFolder(page_folder);
    if (placed) *placed = std::move(moved);
    return service::Outcome::Success();
  } catch (...) {
    app.reset();
    turn.reset();
    document.reset();
    service::Outcome outcome =
        service::Outcome::OfCurrentException(service::MessageKey::kDocToHtmlFailed);
    RemovePage(moved);
    return outcome;
  }
}

// Each name is taken back into a private folder, whose removal never follows a link.
void ConversionService::RemovePage(const PlacedPage& placed) noexcept {
  if (placed.names.empty()) return;
  try {
    leftovers::Hold hold(placed.folder, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder removed(placed.folder, hold.tag());
    hold.Track(removed.name());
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
