/*
 * Puts report documents into t_RPT_EISDOC, lists them, and makes the SQLite file a store lives in.
 * PutReport and ListReports each open a connection of their own through OpenStore, which adds the
 * missing folder to the error when that is why a SQLite open failed. CreateStoreFile has to run
 * before them when the database file is not there yet, and the tables must exist too, since the
 * statements here only read and write rows.
 */
#include "store/report_documents.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/connection_attributes.h"
#include "platform/odbc/recordset.h"
#include "platform/text.h"

namespace velmora::store {

namespace {

// The parameters run document, type, name here but name, document, type in kInsertDocument, so the
// two value lists in PutReport differ in order.
constexpr const char* kReplaceDocument =
    "UPDATE t_RPT_EISDOC SET FBinaryImg = ?, FType = ?, FChecked = 0 WHERE FName = ?";
constexpr const char* kInsertDocument =
    "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?, ?, ?, 0)";
constexpr const char* kCountGroups =
    "SELECT COUNT(*) FROM t_Zq_RptGroup WHERE FRptGroupName = ? AND FRptStyle = 1";
constexpr const char* kInsertGroup =
    "INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, 1)";
constexpr const char* kSelectReports =
    "SELECT FName, FType, FChecked, FPath, FBinaryImg FROM t_RPT_EISDOC ORDER BY FName";

std::string TextOf(const Variant& value) {
  return value.IsNull() ? "" : value.ToString();
}

}  // namespace

// The connect string is taken apart only after a failed open, to see whether a missing folder
// explains it; number and source of the error stay the same.
std::shared_ptr<odbc::Connection> OpenStore(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  try {
    connection->Open(connect_string);
  } catch (const Error& e) {
    const std::string database = odbc::AttributeOf(connect_string, "Database").value_or("");
    const std::size_t slash = database.find_last_of('/');
    // A slash at 0 means the root folder and no slash the current one, so neither is looked up.
    // For /var/velmora/store.db the last slash is at 12 and the folder tested is /var/velmora.
    if (odbc::KindOfDriver(odbc::AttributeOf(connect_string, "Driver").value_or("")) ==
            odbc::DbmsKind::kSqlite &&
        slash != std::string::npos && slash > 0 && !fs::FolderExists(database.substr(0, slash))) {
      throw Error(e.number(), e.source(),
                  e.description() + ": the database's folder " + database.substr(0, slash) +
                      " does not exist");
    }
    throw;
  }
  return connection;
}

void CreateStoreFile(const std::string& connect_string) {
  if (odbc::KindOfDriver(odbc::AttributeOf(connect_string, "Driver").value_or("")) !=
      odbc::DbmsKind::kSqlite) {
    return;
  }
  const std::string database = odbc::AttributeOf(connect_string, "Database").value_or("");
  // These names are no plain paths to SQLite: an in-memory database and a URI. Creating a file
  // under such a name would leave a stray file.
  if (database.empty() || database == ":memory:" || database.rfind("file:", 0) == 0) return;
  if (fs::FileExists(database) || fs::FolderExists(database)) return;
  const std::size_t slash = database.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !fs::FolderExists(database.substr(0, slash))) {
    return;
  }
  // An empty file is an empty SQLite database; made exclusively, so a file that appeared
  // meanwhile stays as it is.
  fs::CreateNewFileWith(database, "");
}

void PutReport(const std::string& connect_string, const std::string& name, const std::string& type,
               const Variant& document) {
  auto connection = OpenStore(connect_string);
  connection->BeginTrans();
  // The update comes first because its row count tells whether the name exists; only a count of 0
  // or less leads to the insert. Where several rows share the name, all of them get the document.
  const std::int64_t replaced =
      connection->Execute(kReplaceDocument, {document, Variant(type), Variant(name)});
  if (replaced <= 0) {
    connection->Execute(kInsertDocument, {Variant(name), document, Variant(type)});
  }
  odbc::Recordset groups;
  groups.Open(kCountGroups, connection, 0, 1, 1, {Variant(name)});
  const bool has_group = groups.Fields(std::size_t{0}).Value().ToDouble() > 0;
  // The count is read and closed before the next statement runs on the same connection.
  groups.Close();
  if (!has_group) connection->Execute(kInsertGroup, {Variant(name)});
  connection->CommitTrans();
}

// Gives one entry per row, so a name with two rows is listed twice. cause and reason keep their
// empty defaults, as the query does not touch velmora_failures.
std::vector<StoredReport> ListReports(const std::string& connect_string) {
  auto connection = OpenStore(connect_string);
  odbc::Recordset rows;
  rows.Open(kSelectReports, connection, 0, 1, 1);
  std::vector<StoredReport> reports;
  for (; !rows.Eof(); rows.MoveNext()) {
    StoredReport report;
    report.name = TextOf(rows.Fields("FName").Value());
    const Variant checked = rows.Fields("FChecked").Value();
    // The state is compared as trimmed text, so a padded 1 still counts as converted, while NULL
    // and any other value do not.
    report.converted = !checked.IsNull() && Trim(checked.ToString()) == "1";
    report.type = TrimCopy(TextOf(rows.Fields("FType").Value()));
    report.page = TextOf(rows.Fields("FPath").Value());
    // The size without reading the document.
    report.size = std::max<std::int32_t>(rows.Fields("FBinaryImg").ActualSize(), 0);
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace velmora::store
