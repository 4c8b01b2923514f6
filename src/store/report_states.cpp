/*
 * Answers which reports of a store are converted, by putting the one rule kConvertedRow into three
 * queries: for a single name, for all names, and for the names still to convert. The rule holds
 * for a name, not a row, so results are folded to one entry per name. IsConverted asks on the
 * caller's connection, while the other functions open one of their own for each call.
 */
#include "store/report_states.h"

#include <memory>
#include <set>

#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace velmora::store {

namespace {

// The rule is joined in as plain text. kSelectUnconverted puts "c." in front of it, giving
// c.FChecked = 1, so the rule has to begin with its column; a second column in it would go without
// the alias.
const std::string kSelectNameConverted =
    std::string("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FName = ? AND ") + kConvertedRow;
// The CASE turns a NULL FChecked into 0, and the ORDER BY is what lets ReportStates merge rows by
// looking at the last entry only.
const std::string kSelectStates = std::string("SELECT FName, CASE WHEN ") + kConvertedRow +
                                  " THEN 1 ELSE 0 END FROM t_RPT_EISDOC ORDER BY FName";
// The unconverted rows, found through the index on FChecked; each name's converted rows
// through the index on FName.
const std::string kSelectUnconverted =
    std::string(
        "SELECT u.FName, LENGTH(u.FBinaryImg) FROM t_RPT_EISDOC u "
        "WHERE (u.FChecked IS NULL OR u.FChecked <> 1) AND NOT EXISTS "
        "(SELECT 1 FROM t_RPT_EISDOC c WHERE c.FName = u.FName AND c.") +
    kConvertedRow + ") ORDER BY u.FName";

}  // namespace

// Asked within a transaction of the caller's, this also sees what that transaction has written so
// far.
bool IsConverted(const std::shared_ptr<odbc::Connection>& connection, const std::string& name) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(connection);
  rs->Open(kSelectNameConverted, {Variant(TrimCopy(name))});
  if (rs->Eof()) return false;
  const Variant count = rs->Fields(std::size_t{0}).Value();
  return !count.IsNull() && count.ToDouble() > 0;
}

// Rows (a, 0), (a, 1), (b, 0) become a converted and b unconverted: the second row of a only
// updates the entry already there.
std::vector<ReportState> ReportStates(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  odbc::Recordset rows;
  rows.Open(kSelectStates, connection, 0, 1, 1);
  std::vector<ReportState> reports;
  for (; !rows.Eof(); rows.MoveNext()) {
    const Variant name = rows.Fields(std::size_t{0}).Value();
    const Variant converted = rows.Fields(std::size_t{1}).Value();
    ReportState report;
    report.name = name.IsNull() ? "" : name.ToString();
    report.converted = !converted.IsNull() && converted.ToDouble() > 0;
    // Ordered by name: the rows of one name follow each other.
    if (!reports.empty() && reports.back().name == report.name) {
      // Once true the state stays true, whatever order the rows of one name come in.
      reports.back().converted = reports.back().converted || report.converted;
    } else {
      reports.push_back(std::move(report));
    }
  }
  return reports;
}

std::vector<UnconvertedReport> UnconvertedReports(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  odbc::Recordset rows;
  rows.Open(kSelectUnconverted, connection, 0, 1, 1);
  std::vector<UnconvertedReport> reports;
  std::set<std::string> seen;
  for (; !rows.Eof(); rows.MoveNext()) {
    const Variant name = rows.Fields(std::size_t{0}).Value();
    const Variant size = rows.Fields(std::size_t{1}).Value();
    UnconvertedReport report;
    report.name = name.IsNull() ? "" : name.ToString();
    // LENGTH of a NULL document is NULL, which becomes 0.
    report.size = size.IsNull() ? 0 : static_cast<std::int64_t>(size.ToDouble());
    // The query gives a row for each unconverted row of a name. insert reports false for a name
    // already seen, so the first row's size is the one kept. The set holds its own copy of the
    // name, made before the report is moved.
    if (seen.insert(report.name).second) reports.push_back(std::move(report));
  }
  return reports;
}

// The connection is opened only to learn the kind of database; every kind but PostgreSQL gets
// zero.
std::chrono::milliseconds QuickLookInterval(const std::string& connect_string) {
  auto connection = std::make_shared<odbc::Connection>();
  connection->Open(connect_string);
  return connection->Kind() == odbc::DbmsKind::kPostgresql ? std::chrono::milliseconds(100)
                                                           : std::chrono::milliseconds(0);
}

}  // namespace velmora::store
