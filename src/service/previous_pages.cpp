// The page a report had before its new conversion, and its removal once the new one is
// recorded.
#include "service/previous_pages.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/odbc/recordset.h"
#include "platform/private_folder.h"
#include "platform/text.h"
#include "service/leftovers.h"
#include "service/page_name.h"

namespace velmora::previous_pages {

namespace {

constexpr const char* kSelectPages =
    "SELECT FPath FROM t_RPT_EISDOC WHERE FName = ? AND FBinaryImg = ?";
constexpr const char* kCountNamers =
    "SELECT (SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FPath = ?) + "
    "(SELECT COUNT(*) FROM t_Zq_RptGroup WHERE FAspPage = ?)";
constexpr std::string_view kReferencePrefix = "Doc/";
constexpr std::string_view kPageSuffix = ".asp";

// The rows of a query's first column, as text ("" for Null), on a connection that is not
// owned: the recordset holds it only for the query.
std::vector<std::string> FirstColumn(odbc::Connection& connection, const char* sql,
                                     const std::vector<Variant>& params) {
  std::shared_ptr<odbc::Connection> borrowed(&connection, [](odbc::Connection*) {});
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(borrowed);
  rs->Open(sql, params);
  std::vector<std::string> values;
  for (; !rs->Eof(); rs->MoveNext()) {
    const Variant value = rs->Fields(std::size_t{0}).Value();
    values.push_back(value.type() == Variant::Type::Null ? std::string() : value.ToString());
  }
  return values;
}

// The page name of a reference of the shape a conversion records ("Doc/" and a plain file
// name ending ".asp", nothing around it), "" for any other.
std::string PageOf(const std::string& reference) {
  if (!reference.starts_with(kReferencePrefix)) return "";
  const std::string page = reference.substr(kReferencePrefix.size());
  if (page.size() <= kPageSuffix.size() || !page.ends_with(kPageSuffix) || page.front() == '.' ||
      !WhyNoStagedName(page).empty()) {
    return "";
  }
  return page;
}

// Whether name in the page folder is one of the page's own files.
bool OwnedBy(const std::string& page, const std::string& name) {
  const std::string base = page.substr(0, page.size() - kPageSuffix.size());
  return name == page || name == base + "_files" || name.starts_with(base + "_asp_");
}

}  // namespace

std::vector<std::string> Read(odbc::Connection& connection, const std::string& name,
                              const Variant& document) {
  std::vector<std::string> pages;
  for (std::string& page : FirstColumn(connection, kSelectPages, {Variant(name), document})) {
    if (!page.empty() && std::find(pages.begin(), pages.end(), page) == pages.end()) {
      pages.push_back(std::move(page));
    }
  }
  return pages;
}

std::vector<std::string> Unnamed(odbc::Connection& connection,
                                 const std::vector<std::string>& references) {
  std::vector<std::string> unnamed;
  for (const std::string& reference : references) {
    const std::vector<std::string> count =
        FirstColumn(connection, kCountNamers, {Variant(reference), Variant(reference)});
    if (!count.empty() && Trim(count.front()) == "0") unnamed.push_back(reference);
  }
  return unnamed;
}

std::string Remove(const std::vector<std::string>& references, const std::string& current) {
  std::string warning;
  auto warn = [&](const std::string& what) {
    warning += (warning.empty() ? "the page it had before was not removed: " : "; ") + what;
  };
  try {
    const std::string current_page = PageOf(current);
    std::vector<std::string> pages;
    for (const std::string& reference : references) {
      const std::string page = PageOf(reference);
      if (!page.empty() && reference != current) pages.push_back(page);
    }
    if (pages.empty()) return "";
    const std::string folder = PageFolder();
    std::vector<std::string> names;
    for (const fs::FolderEntry& entry : fs::ListFolder(folder)) {
      if (!current_page.empty() && OwnedBy(current_page, entry.name)) continue;
      for (const std::string& page : pages) {
        if (OwnedBy(page, entry.name)) {
          names.push_back(entry.name);
          break;
        }
      }
    }
    if (names.empty()) return "";
    leftovers::Hold hold(folder, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder removed(folder, hold.tag());
    hold.Track(removed.name());
    for (const std::string& name : names) {
      try {
        removed.MoveIn(name);
      } catch (const Error& e) {
        // Gone meanwhile is what was wanted.
        if (e.number() != errc::kFileNotFound) warn(e.description());
      }
    }
  } catch (...) {
    warn(ErrorOfCurrentException().description());
  }
  return warning;
}

}  // namespace velmora::previous_pages
