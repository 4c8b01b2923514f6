/*
 * Reads which reports of a store are converted and which still wait, opening a connection in each
 * function. Both lists depend on ORDER BY for their order and on a set of names already seen to
 * keep the first row of each name.
 */
#include "store/report_states.h"

#include <memory>
#include <set>

#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace velmora::store {

std::vector<ReportState> ReportStates(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  odbc::Recordset rows;
  rows.Open("SELECT FName, FChecked FROM t_RPT_EISDOC ORDER BY FName", connection, 0, 1, 1);
  std::vector<ReportState> reports;
  std::set<std::string> seen;
  for (; !rows.Eof(); rows.MoveNext()) {
    const Variant name = rows.Fields("FName").Value();
    const Variant checked = rows.Fields("FChecked").Value();
    ReportState report;
    report.name = name.IsNull() ? "" : name.ToString();
    report.converted = !checked.IsNull() && Trim(checked.ToString()) == "1";
    // The set takes its own copy of the name before the report is moved from, so the move cannot
    // disturb later comparisons.
    if (seen.insert(report.name).second) reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<UnconvertedReport> UnconvertedReports(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  odbc::Recordset rows;
  // The IS NULL test is needed because in SQL NULL <> 1 is not true, and such rows would be
  // dropped. The filter runs before names are made unique: a name with one converted and one
  // unconverted row is listed here, whatever ReportStates says of it.
  rows.Open(
      "SELECT FName, LENGTH(FBinaryImg) FROM t_RPT_EISDOC WHERE FChecked IS NULL OR FChecked <> 1 "
      "ORDER BY FName",
      connection, 0, 1, 1);
  std::vector<UnconvertedReport> reports;
  std::set<std::string> seen;
  for (; !rows.Eof(); rows.MoveNext()) {
    const Variant name = rows.Fields(std::size_t{0}).Value();
    const Variant size = rows.Fields(std::size_t{1}).Value();
    UnconvertedReport report;
    report.name = name.IsNull() ? "" : name.ToString();
    report.size = size.IsNull() ? 0 : static_cast<std::int64_t>(size.ToDouble());
    if (seen.insert(report.name).second) reports.push_back(std::move(report));
  }
  return reports;
}

std::chrono::milliseconds QuickLookInterval(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  // Every kind other than PostgreSQL gets zero, not SQLite alone.
  return connection->Kind() == odbc::DbmsKind::kPostgresql ? std::chrono::milliseconds(100)
                                                           : std::chrono::milliseconds(0);
}

}  // namespace velmora::store
