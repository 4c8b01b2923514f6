// The report documents of a store as its owner puts them in and lists them, on SQLite and
// PostgreSQL: a document put in is an unconverted report with one group row, put in again
// it replaces the document and unmarks the report, and the list tells every row.
#include "store/report_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

// Turns the text into a binary value byte for byte, so a document's size is its character count:
// "12345" gives 5 bytes, "" gives none.
Variant Document(const std::string& text) {
  return Variant(Bytes(text.begin(), text.end()));
}

class ReportDocuments : public test::DatabaseTest {};

TEST_P(ReportDocuments, PutInAgainReplacesTheDocumentAndKeepsOneGroupRow) {
  db().CreateSchema();
  const std::string cs = db().connect_string();
  store::PutReport(cs, "Quarterly", "DOC", Document("first"));
  // Marks the report converted by hand, so that the second put has a mark to clear. Without this
  // step the check for FChecked "0" would pass even if the mark were left alone.
  db().Execute("UPDATE t_RPT_EISDOC SET FChecked = 1, FPath = 'Doc/x.asp' WHERE FName = ?",
               {Variant("Quarterly")});
  store::PutReport(cs, "Quarterly", "XLS", Document("second, longer"));

  const auto rows =
      db().Query("SELECT FType, FChecked, FBinaryImg FROM t_RPT_EISDOC WHERE FName = ?",
                 {Variant("Quarterly")});
  // Stops the test here on any other count, as rows[0] is read below.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(TrimCopy(rows[0][0].ToString()), "XLS");
  EXPECT_EQ(rows[0][1].ToString(), "0");
  EXPECT_EQ(rows[0][2].AsBytes(), Document("second, longer").AsBytes());
  // Two puts under one name must still count 1; a group row added by each put would count 2.
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_Zq_RptGroup WHERE FRptGroupName = ? AND "
                            "FRptStyle = 1",
                            {Variant("Quarterly")})
                .ToDouble(),
            1);
}

TEST_P(ReportDocuments, ListTellsEveryRowByName) {
  db().CreateSchema();
  const std::string cs = db().connect_string();
  // Put in with "b report" before "a report", so that a list in order of insertion fails the
  // comparison below.
  store::PutReport(cs, "b report", "XLS", Document("12345"));
  store::PutReport(cs, "a report", "DOC", Document(""));
  // Written past PutReport to get a converted row with a NULL document and a blank after its type.
  // The list must tell these as size 0 and "DOC".
  db().Execute(
      "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked, FPath) VALUES (?, NULL, ?, 1, "
      "?)",
      {Variant("c report"), Variant("DOC "), Variant("Doc/rpt1.asp")});

  const std::vector<store::StoredReport> reports = store::ListReports(cs);
  // Guards the loop below, which indexes expected by the number of reports: a fourth report would
  // read past its three entries.
  ASSERT_EQ(reports.size(), 3u);
  struct Expected {
    const char* name;
    const char* type;
    std::int32_t size;
    bool converted;
    const char* page;
  };
  const Expected expected[] = {{"a report", "DOC", 0, false, ""},
                               {"b report", "XLS", 5, false, ""},
                               {"c report", "DOC", 0, true, "Doc/rpt1.asp"}};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(reports[i].name, expected[i].name);
    EXPECT_EQ(reports[i].type, expected[i].type);
    EXPECT_EQ(reports[i].size, expected[i].size);
    EXPECT_EQ(reports[i].converted, expected[i].converted);
    EXPECT_EQ(reports[i].page, expected[i].page);
  }
}

TEST_P(ReportDocuments, ATableThatIsMissingFailsTheCall) {
  // No schema: nothing to put the document in, nothing to list.
  EXPECT_THROW(store::PutReport(db().connect_string(), "r", "DOC", Document("x")), Error);
  EXPECT_THROW(store::ListReports(db().connect_string()), Error);
}

// The TEST_P cases above run only through this instantiation; the plain TEST below runs without
// it.
VELMORA_INSTANTIATE_DATABASE_TESTS(ReportDocuments);

// SQLite can create a missing database file but not its folder, so opening fails.
TEST(ReportDocumentsSqlite, AMissingFolderOfTheDatabaseIsNamed) {
  test::TempDir dir;
  const std::string folder = dir / "absent";
  try {
    store::ListReports("Driver=SQLite3;Database=" + folder + "/reports.db");
    FAIL() << "opened a database in a missing folder";
  } catch (const Error& e) {
    // Looks for a part of the description only, so the text before the colon may vary. The folder
    // is named without "/reports.db".
    EXPECT_NE(e.description().find(": the database's folder " + folder + " does not exist"),
              std::string::npos)
        << e.description();
  }
}

}  // namespace
}  // namespace velmora
