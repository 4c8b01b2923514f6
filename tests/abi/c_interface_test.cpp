// The C interface end to end, from a program written in C.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/odbc/connection.h"
#include "store/schema.h"
#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::ReadFile;

// Runs two small C programs as separate processes against a test database and compares their exit
// codes and whole standard output with fixed text. The tests fill the tables through the fixture,
// pass the connection description on the command line, and judge by what was printed and by the
// rows left behind. The steps of a run share one database, so each expected line depends on the
// calls before it.
class CInterface : public test::DatabaseTest {};

TEST_P(CInterface, ConvertsAReportAndReportsFailures) {
  test::TestInstallation install;
  db().CreateSchema();
  std::string doc = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r1"), Variant(Bytes(doc.begin(), doc.end())), Variant("DOC")});

  test::CliResult run = test::RunCliProgram(VELMORA_C_CLIENT, {db().Dsn("ENG"), "r1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A document of 2500 bytes is expected in 3 chunks (1024, 1024 and 452). An exact multiple such
  // as 2048 also gives 3, so the reader is expected to return one more, empty chunk there.
  std::size_t chunks = doc.size() / 1024 + 1;
  // The second process-all finds the report converted and still succeeds with an empty result; the
  // read after it answers Finished. DeleteDoc returns its failure as result text with code 0,
  // while the bad description, whose two keys differ only in case, fails the call itself.
  EXPECT_EQ(run.out,
            "read: type=DOC size=" + std::to_string(doc.size()) +
                " chunks=" + std::to_string(chunks) + " total=" + std::to_string(doc.size()) +
                "\n"
                "binary-read: []\n"
                "process-all: []\n"
                "again: []\n"
                "binary-read: [Finished]\n"
                "delete-doc: [DeleteDoc error description: Bad file name or number: a/b]\n"
                "bad-dsn: error 457 (Velmora): This key is already associated with an element "
                "of this collection\n"
                "cleared: 0\n");
}

// The batch converter from a C program: named reports, then every unconverted one, each
// outcome counted where it belongs.
TEST_P(CInterface, ConvertsPendingAndNamedReportsWithTheSummaryCountedRight) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string doc = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  const std::string xls = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.xls");
  const std::string junk = "not a document at all";
  auto put = [&](const char* name, const std::string& bytes, const char* type) {
    db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
                 {Variant(name), Variant(Bytes(bytes.begin(), bytes.end())), Variant(type)});
    db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, 1)",
                 {Variant(name)});
  };
  put("a", doc, "DOC");
  put("b", xls, "XLS");
  put("c", doc, "DOC");
  put("junk", junk, "DOC");

  const std::string dsn = db().Dsn("ENG");
  struct Step {
    std::vector<std::string> names;  // empty: every unconverted report
    const char* summary;
  };
  // The order matters, as each run starts from what the last one left. The third finds b, c and
  // junk pending, so two convert and one fails; the fourth finds only junk, which a failed
  // conversion leaves pending.
  const Step steps[] = {
      {{"a", "missing"}, "converted 1, already converted 0, failed 1, skipped 0"},
      {{"a"}, "converted 0, already converted 1, failed 0, skipped 0"},
      {{}, "converted 2, already converted 0, failed 1, skipped 0"},
      {{}, "converted 0, already converted 0, failed 1, skipped 0"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args{dsn};
    args.insert(args.end(), step.names.begin(), step.names.end());
    test::CliResult run = test::RunCliProgram(VELMORA_C_CONVERT, args);
    // Failed reports do not change the exit code: the program returns 1 only when velmora_convert
    // itself returns an error.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(step.summary) + "\n");
  }
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)})
                  .ToLong(),
              1)
        << name;
  }

  // A run that cannot be made is the call's error, not a count.
  test::CliResult run = test::RunCliProgram(VELMORA_C_CONVERT, {"ConnectString=no braces"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "error 5 (Velmora): Invalid procedure call or argument\n");
}

// velmora_convert_each from a C program: each report told once as it ends, with its
// outcome and its message in the language of the description, one call at a time (the
// program prints "overlap" otherwise), as many as the summary counts.
TEST_P(CInterface, TellsEachReportWithItsOutcomeAndMessage) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string doc = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  const std::string junk = "not a document at all";
  db().StoreReport("a", Bytes(doc.begin(), doc.end()), "DOC");
  db().StoreReport("b", Bytes(doc.begin(), doc.end()), "DOC");
  db().StoreReport("junk", Bytes(junk.begin(), junk.end()), "DOC");
  const std::string dsn = db().Dsn("CHT");
  const std::string refused = "DocToHtml錯誤描述：";

  struct Step {
    std::vector<std::string> names;  // empty: every unconverted report
    std::vector<std::string> lines;  // how each report's line begins, sorted
    const char* summary;
  };
  const Step steps[] = {
      {{"a", "missing", "junk"},
       {"converted a: ", "failed junk: " + refused, "failed missing: 該報表名稱不存在！"},
       "converted 1, already converted 0, failed 2, skipped 0"},
      {{"a"}, {"already-converted a: "}, "converted 0, already converted 1, failed 0, skipped 0"},
      {{},
       {"converted b: ", "failed junk: " + refused},
       "converted 1, already converted 0, failed 1, skipped 0"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args{"--jobs", "2", "--each", dsn};
    args.insert(args.end(), step.names.begin(), step.names.end());
    const test::CliResult run = test::RunCliProgram(VELMORA_C_CONVERT, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(run.out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), step.lines.size() + 1) << run.out;
    EXPECT_EQ(lines.back(), step.summary) << run.out;
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(step.lines[i], 0), 0u) << lines[i];
      // A report converted or found converted has no message.
      if (step.lines[i].ends_with(": ")) {
        EXPECT_EQ(lines[i], step.lines[i]);
      }
    }
  }
}

// The watch from a C host: what is there is converted, then what arrives, each told through
// the host's callback; the host's stop callback ends it with the summary.
TEST_P(CInterface, AWatchStartedFromCConvertsWhatArrivesAndStopsWhenAsked) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string doc = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  auto put = [&](const char* name, const std::string& bytes) {
    db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
                 {Variant(name), Variant(Bytes(bytes.begin(), bytes.end())), Variant("DOC")});
  };
  put("first", doc);
  put("junk", "not a document at all");
  test::TempDir dir;
  const std::string stop = dir / "stop";
  test::BackgroundProgram host({db().Dsn("ENG"), stop}, VELMORA_C_WATCH);
  auto wait_for = [&](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (host.OutputSoFar().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "never came: " << text << "\n" << host.OutputSoFar();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  wait_for("converted: first\n");
  wait_for("failed: junk: ");
  put("second", doc);
  wait_for("converted: second\n");
  test::WriteFile(stop, "");
  test::CliResult end = host.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.out.rfind("watching\n", 0), 0u) << end.out;
  EXPECT_NE(end.out.find("\nconverted 2, already converted 0, failed 1, skipped 0\n"),
            std::string::npos)
      << end.out;
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = 'second'").ToLong(),
            1);
  // A watch that cannot be made is the call's error.
  test::CliResult bad = test::RunCliProgram(VELMORA_C_WATCH, {"ConnectString=no braces", stop});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "error 5 (Velmora): Invalid procedure call or argument\n");
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CInterface);

// A host serving many installations converts store after store in one process: what it
// opened for a store it no longer uses (claim descriptors, pooled connections) goes, so that
// the process holds as many descriptors after a thousand stores as after a hundred.
TEST(CInterfaceStores, AThousandStoresOneAfterTheOtherKeepTheDescriptorsFlat) {
  test::TestInstallation install;
  test::TempDir dir;
  constexpr int kStores = 1000;
  for (int i = 0; i < kStores; ++i) {
    const std::string file = dir / ("store-" + std::to_string(i) + ".db");
    test::WriteFile(file, "");
    odbc::Connection connection;
    connection.SetPooling(false);
    connection.Open("Driver=SQLite3;Database=" + file);
    store::CreateTables(connection);
    connection.BeginTrans();
    connection.Execute(
        "INSERT INTO t_RPT_EISDOC (FName, FType, FChecked, FPath) VALUES "
        "('done', 'DOC', 1, 'Doc/done.asp'), ('empty', 'DOC', 0, NULL)");
    connection.Execute(
        "INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES ('done', 1), ('empty', 1)");
    connection.CommitTrans();
  }
  test::CliResult run =
      test::RunCliProgram(VELMORA_C_MANY_STORES, {dir.path().string(), std::to_string(kStores)});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  int early = -1, late = -1;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "stores 1000, descriptors %d then %d", &early, &late), 2)
      << run.out;
  EXPECT_GT(early, 0);
  // What the process opens once may come after the first count (the office started ahead
  // of the first report); a descriptor kept per store would be hundreds more.
  EXPECT_LE(late, early + 8) << run.out;
}

}  // namespace
}  // namespace velmora
