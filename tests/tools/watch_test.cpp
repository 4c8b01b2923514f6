// velmora watch as a service runs it: reports converted as they arrive, a line for each as
// it ends, a store that goes away waited for, several watchers converting each report once,
// and a clean stop on SIGTERM or SIGINT with the summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/report_claims.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::BackgroundProgram;
using test::Lines;
using test::RunCli;
using test::WaitUntil;

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

class Watch : public test::DatabaseTest {
 protected:
  void Upload(const std::string& name, const char* sample = "report.doc") {
    const std::string file = std::string(VELMORA_SOURCE_DIR) + "/samples/" + sample;
    ASSERT_EQ(RunCli({"store", "upload", db().Dsn("ENG"), name, file}).exit_code, 0);
  }
  void UploadJunk(const std::string& name) {
    test::WriteFile(install_.dir() / "junk.doc", "not a document at all");
    ASSERT_EQ(
        RunCli({"store", "upload", db().Dsn("ENG"), name, install_.dir() / "junk.doc"}).exit_code,
        0);
  }
  long Checked(const std::string& name) {
    return db()
        .QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)})
        .ToLong();
  }
  test::TestInstallation install_;
};

// What is there is converted, then what arrives; a report that cannot be converted is told
// once, not at every look; SIGTERM and SIGINT stop it with the summary and status 0.
TEST_P(Watch, ConvertsWhatIsThereThenWhatArrivesAndStopsWithItsSummary) {
  db().CreateSchema();
  Upload("first");
  UploadJunk("junk");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    BackgroundProgram watch({"watch", db().Dsn("ENG"), "--interval", "0.1"});
    WaitUntil([&] { return HasLine(watch.OutputSoFar(), "converted: first"); }, "first");
    WaitUntil([&] { return watch.OutputSoFar().find("failed: junk: ") != std::string::npos; },
              "junk");
    Upload("second", "report.xls");
    WaitUntil([&] { return HasLine(watch.OutputSoFar(), "converted: second"); }, "second");
    watch.Signal(sig);
    test::CliResult end = watch.Wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    const std::vector<std::string> lines = Lines(end.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "converted 2, already converted 0, failed 1, skipped 0") << end.out;
    // Looked at every 0.1 s, the junk failed once: its retry waits.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("failed: junk"); }),
              1)
        << end.out;
    EXPECT_EQ(Checked("first"), 1);
    EXPECT_EQ(Checked("second"), 1);
    // Uploaded anew, the first is the next watcher's to convert again; the junk is made due
    // again (its wait is kept in the store for the next watcher too).
    Upload("first");
    ASSERT_EQ(RunCli({"retry", "--dsn", db().Dsn("ENG"), "--failed"}).exit_code, 0);
  }
}

// Several watchers on one store while reports are uploaded convert each report once.
TEST_P(Watch, SeveralWatchersConvertEachReportOnce) {
  db().CreateSchema();
  std::vector<std::unique_ptr<BackgroundProgram>> watchers;
  for (int i = 0; i < 3; ++i) {
    watchers.push_back(std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"watch", "--dsn", db().Dsn("ENG"), "--interval", "0.05"}));
  }
  constexpr int kReports = 12;
  for (int i = 0; i < kReports; ++i)
    Upload("r" + std::to_string(i), i % 2 ? "report.xls" : "report.doc");
  WaitUntil(
      [&] {
        return db().QueryValue("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FChecked = 1").ToLong() ==
               kReports;
      },
      "every report converted");
  std::multiset<std::string> converted;
  int summed = 0;
  for (auto& watcher : watchers) {
    watcher->Signal(SIGTERM);
    test::CliResult end = watcher->Wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    for (const std::string& line : Lines(end.out)) {
      if (line.starts_with("converted: ")) converted.insert(line.substr(11));
    }
    int n = 0;
    ASSERT_EQ(std::sscanf(Lines(end.out).back().c_str(), "converted %d,", &n), 1) << end.out;
    summed += n;
  }
  EXPECT_EQ(converted.size(), static_cast<std::size_t>(kReports));
  EXPECT_EQ(std::set<std::string>(converted.begin(), converted.end()).size(),
            static_cast<std::size_t>(kReports));
  EXPECT_EQ(summed, kReports);
  // One page per report: no watcher left a second one.
  std::size_t pages = 0;
  for (const auto& entry : stdfs::directory_iterator(install_.page_dir())) {
    if (entry.path().extension() == ".asp") ++pages;
  }
  EXPECT_EQ(pages, static_cast<std::size_t>(kReports));
}

// A database server is asked between two looks whether a report has come: an upload is
// converted long before the next look of an hour's interval. A database file is looked at
// every interval only, which this test does not wait for.
TEST_P(Watch, AnUploadToADatabaseServerWaitsForNoInterval) {
  if (!db().is_postgresql()) GTEST_SKIP() << "a database file is looked at every interval";
  db().CreateSchema();
  Upload("first");
  BackgroundProgram watch({"watch", db().Dsn("ENG"), "--interval", "3600"});
  WaitUntil([&] { return HasLine(watch.OutputSoFar(), "converted: first"); }, "first");
  Upload("second", "report.xls");
  WaitUntil([&] { return HasLine(watch.OutputSoFar(), "converted: second"); }, "second");
  watch.Signal(SIGTERM);
  test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(Lines(end.out).back(), "converted 2, already converted 0, failed 0, skipped 0");
  EXPECT_EQ(Checked("second"), 1);
}

// A name with one row converted and another not counts as converted by every part of the
// watch: it is not listed as waiting round after round and found converted each time.
TEST_P(Watch, ANameWithAConvertedAndAnUnconvertedRowIsNotTakenUpRoundAfterRound) {
  db().CreateSchema();
  const std::string doc = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  db().Execute(
      "INSERT INTO t_RPT_EISDOC (FName, FType, FChecked, FPath) VALUES ('mixed', 'DOC', 1, "
      "'Doc/mixed.asp')");
  db().Execute(
      "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES ('mixed', ?, 'DOC', "
      "0)",
      {Variant(Bytes(doc.begin(), doc.end()))});
  BackgroundProgram watch({"watch", db().Dsn("ENG"), "--interval", "0.1"});
  // Two uploads converted one after the other: the watch has gone through rounds since.
  for (const char* name : {"later", "latest"}) {
    Upload(name);
    WaitUntil([&] { return HasLine(watch.OutputSoFar(), std::string("converted: ") + name); },
              name);
  }
  watch.Signal(SIGTERM);
  test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.out.find("mixed"), std::string::npos) << end.out;
  EXPECT_EQ(Lines(end.out).back(), "converted 2, already converted 0, failed 0, skipped 0");
}

// Three watchers on one store while another converter holds a report for a long time (a slow
// conversion elsewhere): each watcher tells it skipped once and leaves it alone, converting
// what else comes, and one of them converts it once it is let go.
TEST_P(Watch, AReportHeldElsewhereIsToldOnceAndLeftAloneUntilLetGo) {
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  Upload("slow");
  auto holder = std::make_unique<ReportClaims>(db().connect_string());
  ASSERT_TRUE(holder->TryClaim("slow"));
  std::vector<std::unique_ptr<BackgroundProgram>> watchers;
  for (int i = 0; i < 3; ++i) {
    watchers.push_back(std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"watch", "--dsn", dsn, "--interval", "0.2"}));
  }
  const std::string skipped = "skipped: slow: being converted elsewhere";
  for (auto& watcher : watchers) {
    WaitUntil([&] { return HasLine(watcher->OutputSoFar(), skipped); }, "slow skipped");
  }
  // Rounds and quick looks go on while it is held: other reports come and are converted.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "other" + std::to_string(i);
    Upload(name);
    WaitUntil(
        [&] {
          return db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = ?",
                                 {Variant(name)})
                     .ToLong() == 1;
        },
        name);
  }
  holder.reset();
  WaitUntil([&] { return Checked("slow") == 1; }, "slow converted once let go");
  int converted_slow = 0;
  for (auto& watcher : watchers) {
    watcher->Signal(SIGTERM);
    test::CliResult end = watcher->Wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    const std::vector<std::string> lines = Lines(end.out);
    // At most one skipped line per report and watcher, and the summary counts no more.
    std::multiset<std::string> skips;
    for (const std::string& line : lines) {
      if (line.starts_with("skipped: ")) skips.insert(line.substr(9, line.find(':', 9) - 9));
      if (line == "converted: slow") ++converted_slow;
    }
    for (const std::string& name : skips) EXPECT_EQ(skips.count(name), 1u) << end.out;
    EXPECT_EQ(std::count(skips.begin(), skips.end(), "slow"), 1) << end.out;
    int skipped_count = -1;
    ASSERT_EQ(std::sscanf(lines.back().c_str(),
                          "converted %*d, already converted %*d, failed "
                          "%*d, skipped %d",
                          &skipped_count),
              1)
        << end.out;
    // ("skipped: NAME: converted elsewhere" tells a report found converted, counted so.)
    EXPECT_LE(static_cast<std::size_t>(skipped_count), skips.size()) << end.out;
  }
  EXPECT_EQ(converted_slow, 1);
}

// A failed report is kept in the store: listed as failed with its cause and message, its
// schedule shared by every watcher and kept across a restart; a changed document of the same
// size, or a retry asked for, makes it due at once.
TEST_P(Watch, AFailureIsKeptInTheStoreForEveryWatcherAndTriedAgainWhenAskedOrChanged) {
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  UploadJunk("junk");
  auto failures_told = [](const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("failed: junk: "); });
  };
  auto attempts = [&] {
    return db().QueryValue("SELECT attempts FROM velmora_failures WHERE name = 'junk'").ToLong();
  };
  {
    BackgroundProgram first({"watch", dsn, "--interval", "0.1"});
    WaitUntil([&] { return failures_told(first.OutputSoFar()) == 1; }, "junk failed");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait().exit_code, 0);
  }
  const auto row = db().Query(
      "SELECT cause, message_key, message, attempts, next_try - last_try, host FROM "
      "velmora_failures WHERE name = 'junk'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].ToString(), "document");
  EXPECT_EQ(row[0][1].ToString(), "DocToHtmlFailed");
  const std::string message = row[0][2].ToString();
  EXPECT_EQ(message.rfind("DocToHtml error description: ", 0), 0u) << message;
  EXPECT_EQ(row[0][3].ToLong(), 1);
  EXPECT_EQ(row[0][4].ToLong(), 30);
  EXPECT_FALSE(row[0][5].ToString().empty());

  // store list tells it failed, with the cause and the message, in both formats.
  test::CliResult listed = RunCli({"store", "list", dsn});
  EXPECT_NE(listed.out.find("\tfailed\t\tdocument\t" + message + "\n"), std::string::npos)
      << listed.out;
  listed = RunCli({"store", "list", dsn, "--format", "json"});
  EXPECT_NE(listed.out.find("\"state\": \"failed\", \"page\": \"\", \"cause\": \"document\", "
                            "\"reason\": \"DocToHtml error description: "),
            std::string::npos)
      << listed.out;

  // Two watchers started afresh go by the store's schedule: the report waits (pushed far off
  // here, so that only what is tested can make it due) while they convert what comes.
  db().Execute("UPDATE velmora_failures SET next_try = next_try + 36000");
  std::vector<std::unique_ptr<BackgroundProgram>> watchers;
  for (int i = 0; i < 2; ++i) {
    watchers.push_back(std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"watch", "--dsn", dsn, "--interval", "0.1"}));
  }
  Upload("marker");
  WaitUntil([&] { return Checked("marker") == 1; }, "marker converted");
  for (auto& w : watchers) EXPECT_EQ(failures_told(w->OutputSoFar()), 0) << w->OutputSoFar();
  EXPECT_EQ(attempts(), 1);

  // retry makes it due now: tried again at once by one of them.
  test::CliResult retried = RunCli({"retry", "--dsn", dsn, "junk"});
  EXPECT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(retried.out, "due now: junk\n");
  WaitUntil([&] { return attempts() == 2; }, "tried again after retry");

  // A changed document of the same size is tried at once, its wait not waited for.
  db().Execute("UPDATE velmora_failures SET next_try = next_try + 36000");
  test::WriteFile(install_.dir() / "junk.doc", "NOT A DOCUMENT AT ALL");
  ASSERT_EQ(RunCli({"store", "upload", dsn, "junk", install_.dir() / "junk.doc"}).exit_code, 0);
  WaitUntil([&] { return attempts() == 3; }, "tried again once changed");
  int told = 0;
  for (auto& w : watchers) {
    w->Signal(SIGTERM);
    test::CliResult end = w->Wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    told += static_cast<int>(failures_told(end.out));
  }
  EXPECT_EQ(told, 2);
  // Its waits doubled: 30 s, 60 s, 120 s.
  EXPECT_EQ(db().QueryValue("SELECT next_try - last_try FROM velmora_failures").ToLong(), 120);

  // retry --failed makes every failed report due; a name that has not failed is told so.
  retried = RunCli({"retry", "--dsn", dsn, "--failed"});
  EXPECT_EQ(retried.exit_code, 0) << retried.err;
  EXPECT_EQ(retried.out, "due now: junk\n");
  retried = RunCli({"retry", "--dsn", dsn, "marker"});
  EXPECT_EQ(retried.exit_code, 1);
  EXPECT_EQ(retried.out, "not failed: marker\n");

  // Converted at last (a good document), its row goes.
  Upload("junk");
  BackgroundProgram last({"watch", dsn, "--interval", "0.1"});
  WaitUntil([&] { return Checked("junk") == 1; }, "junk converted");
  last.Signal(SIGTERM);
  EXPECT_EQ(last.Wait().exit_code, 0);
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM velmora_failures").ToLong(), 0);
}

// A failure of the installation (a staging folder that cannot be made) is kept with its cause
// but not counted against the report; once the installation is mended and a retry asked for,
// the report converts and its row goes.
TEST_P(Watch, AnInstallationsFailureDoesNotCountAgainstTheReport) {
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  Upload("report");
  test::WriteFile(install_.sys_path() + "/tmpDoc", "a file where the staging folder goes");
  BackgroundProgram watch({"watch", dsn, "--interval", "0.1"});
  WaitUntil([&] { return watch.OutputSoFar().find("failed: report: ") != std::string::npos; },
            "report failed");
  const auto row = db().Query(
      "SELECT cause, message_key, attempts, next_try - last_try FROM velmora_failures WHERE "
      "name = 'report'");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].ToString(), "installation");
  EXPECT_EQ(row[0][1].ToString(), "PutDocFailed");
  EXPECT_EQ(row[0][2].ToLong(), 0);
  EXPECT_EQ(row[0][3].ToLong(), 30);
  stdfs::remove(install_.sys_path() + "/tmpDoc");
  EXPECT_EQ(RunCli({"retry", "--dsn", dsn, "report"}).out, "due now: report\n");
  WaitUntil([&] { return Checked("report") == 1; }, "report converted");
  watch.Signal(SIGTERM);
  test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(Lines(end.out).back(), "converted 1, already converted 0, failed 1, skipped 0");
  EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM velmora_failures").ToLong(), 0);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(Watch);

// A report whose claim something else keeps for longer than a conversion may take is told
// once, with the store whose claims are held, however many rounds skip it; the watch goes on
// with the other reports, and converts the held one once its claim is let go.
class WatchHeldClaims : public test::DatabaseTest {
 protected:
  test::TestInstallation install_{{"\"OfficeTimeout\"=\"1\""}};
};

TEST_P(WatchHeldClaims, AClaimHeldTooLongIsToldOnce) {
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string doc = std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "held", doc}).exit_code, 0);
  auto holder = std::make_unique<ReportClaims>(db().connect_string());
  ASSERT_TRUE(holder->TryClaim("held"));
  BackgroundProgram watch({"watch", dsn, "--interval", "0.1"});
  const std::string warning =
      "velmora: warning: held: claimed elsewhere for longer than a "
      "conversion may take (OfficeTimeout, 1 s): the claims on the store ";
  WaitUntil([&] { return watch.ErrorsSoFar().find(warning) != std::string::npos; }, "warning");
  // Rounds go on: another report converts, while the held one is skipped again and again.
  for (const char* name : {"b", "c"}) {
    ASSERT_EQ(RunCli({"store", "upload", dsn, name, doc}).exit_code, 0);
    WaitUntil(
        [&] {
          return watch.OutputSoFar().find(std::string("converted: ") + name) != std::string::npos;
        },
        name);
  }
  holder.reset();
  WaitUntil([&] { return watch.OutputSoFar().find("converted: held") != std::string::npos; },
            "held converted");
  watch.Signal(SIGTERM);
  test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0);
  const std::size_t at = end.err.find(warning);
  EXPECT_NE(at, std::string::npos) << end.err;
  EXPECT_EQ(end.err.find(warning, at + 1), std::string::npos) << end.err;
  // Each round that found it held counted it as skipped.
  EXPECT_EQ(Lines(end.out).back().rfind("converted 3, already converted 0, failed 0, skipped ", 0),
            0u)
      << end.out;
}

VELMORA_INSTANTIATE_DATABASE_TESTS(WatchHeldClaims);

// A store that cannot be read (its file moved away) is waited for, with a warning, and the
// watch goes on once it is back; -v puts each report's time on its line, -q no line at all.
TEST(WatchCommand, WaitsForAStoreThatWentAwayAndShowsAsMuchAsAsked) {
  test::TestInstallation install;
  const std::string db_file = install.dir() / "store.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + db_file + "};Language=ENG";
  ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
  const std::string doc = std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "a", doc}).exit_code, 0);
  {
    BackgroundProgram watch({"watch", dsn, "--interval", "0.1", "-v"});
    WaitUntil([&] { return watch.OutputSoFar().starts_with("converted: a ("); }, "a");
    stdfs::rename(db_file, db_file + ".away");
    test::WriteFile(db_file, "");  // what the driver would make of a missing file
    WaitUntil(
        [&] {
          return watch.ErrorsSoFar().find("velmora: warning: the store cannot be read (") !=
                 std::string::npos;
        },
        "the warning");
    stdfs::rename(db_file + ".away", db_file);
    ASSERT_EQ(RunCli({"store", "upload", dsn, "b", doc}).exit_code, 0);
    WaitUntil([&] { return watch.OutputSoFar().find("converted: b (") != std::string::npos; }, "b");
    watch.Signal(SIGTERM);
    test::CliResult end = watch.Wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_NE(end.err.find("velmora: the store answers again"), std::string::npos) << end.err;
    EXPECT_EQ(Lines(end.out).back(), "converted 2, already converted 0, failed 0, skipped 0");
  }
  ASSERT_EQ(RunCli({"store", "upload", dsn, "c", doc}).exit_code, 0);
  BackgroundProgram quiet({"watch", "--dsn", dsn, "--interval", "0.1", "-q"});
  const std::string page_dir = install.page_dir();
  auto pages = [&] {
    std::size_t n = 0;
    for (const auto& entry : stdfs::directory_iterator(page_dir)) {
      if (entry.path().extension() == ".asp") ++n;
    }
    return n;
  };
  WaitUntil([&] { return pages() == 3; }, "c converted");
  quiet.Signal(SIGINT);
  test::CliResult end = quiet.Wait();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.out, "converted 1, already converted 0, failed 0, skipped 0\n");
}

// A store whose file is removed for a moment (a restore under way) is not made anew by the
// watch: the missing file is named and waited for, and the restored store is the one the
// watch goes on with.
TEST(WatchCommand, WaitsForARemovedStoreFileWithoutMakingOne) {
  test::TestInstallation install;
  const std::string db_file = install.dir() / "store.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + db_file + "};Language=ENG";
  ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
  const std::string doc = std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "a", doc}).exit_code, 0);
  BackgroundProgram watch({"watch", dsn, "--interval", "0.1"});
  WaitUntil([&] { return watch.OutputSoFar().starts_with("converted: a"); }, "a");
  stdfs::rename(db_file, db_file + ".away");
  const std::string missing =
      "velmora: warning: the store cannot be read (error 53: The "
      "database file " +
      db_file + " does not exist";
  // Two looks at the missing store: the second came after the first had failed.
  WaitUntil(
      [&] {
        const std::string err = watch.ErrorsSoFar();
        const std::size_t first = err.find(missing);
        return first != std::string::npos && err.find(missing, first + 1) != std::string::npos;
      },
      "two warnings");
  EXPECT_FALSE(stdfs::exists(db_file));
  stdfs::rename(db_file + ".away", db_file);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "b", doc}).exit_code, 0);
  WaitUntil([&] { return watch.OutputSoFar().find("converted: b") != std::string::npos; }, "b");
  watch.Signal(SIGTERM);
  test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(Lines(end.out).back(), "converted 2, already converted 0, failed 0, skipped 0");
  EXPECT_EQ(RunCli({"store", "list", dsn}).exit_code, 0);
}

// The description as an argument, as --dsn or from VELMORA_DSN, once.
TEST(WatchCommand, TakesItsDescriptionOnce) {
  test::ScopedVariable unset("VELMORA_DSN", nullptr);
  auto run = RunCli({"watch", "Language=ENG", "--dsn", "Language=ENG"});
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_EQ(Lines(run.err).at(0),
            "velmora: give the connection description once: as DSN or as --dsn");
  run = RunCli({"watch"});
  EXPECT_EQ(run.exit_code, 64);
  run = RunCli({"convert", "ConnectString={Driver=NoSuchDriver};Language=ENG", "r1"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out.rfind("failed: r1: database error [01000] ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace velmora
