// velmora status: the reports of a store and its watchers, from the heartbeats the watchers
// keep there; a watcher alive, killed (its heartbeat grows old) and stopped (its row goes);
// the exit statuses; and a store whose watchers write their pages to different folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

using test::BackgroundProgram;
using test::RunCli;
using test::WaitUntil;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class Status : public test::DatabaseTest {
 protected:
  void Upload(const std::string& name, const std::string& file) {
    ASSERT_EQ(RunCli({"store", "upload", db().Dsn("ENG"), name, file}).exit_code, 0);
  }
  test::CliResult StatusOf(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"status", db().Dsn("ENG")};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args);
  }
  // The status line of the watcher pid ("" when status names none).
  std::string WatcherLine(int pid) {
    const std::string start = "watcher " + HostName() + " pid " + std::to_string(pid) + ": ";
    std::istringstream in(StatusOf().out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(start)) return line;
    }
    return "";
  }
  long WatcherRows() { return db().QueryValue("SELECT COUNT(*) FROM t_VelmoraWatchers").ToLong(); }
  test::TestInstallation install_;
};

TEST_P(Status, TellsTheReportsAndTheWatchersAliveKilledAndGone) {
  db().CreateSchema();
  const std::string doc = test::SamplePath("report.doc");
  test::WriteFile(install_.dir() / "junk.doc", "not a document at all");
  Upload("good", doc);

  // No watcher, a report waiting: 1.
  test::CliResult none = StatusOf();
  EXPECT_EQ(none.exit_code, 1) << none.out << none.err;
  EXPECT_TRUE(Has(none.out, "waiting 1, converting 0, failed 0, converted 0\n")) << none.out;
  EXPECT_TRUE(Has(none.out, "watchers: none\n")) << none.out;
  EXPECT_TRUE(Has(none.out, "error: 1 report waits and no watcher is live")) << none.out;
  test::CliResult none_json = StatusOf({"--format", "json"});
  EXPECT_EQ(none_json.exit_code, 1);
  EXPECT_TRUE(
      Has(none_json.out, "\"waiting\": 1, \"converting\": 0, \"failed\": 0, \"converted\": 0"))
      << none_json.out;
  EXPECT_TRUE(Has(none_json.out, "\"watchers\": []")) << none_json.out;
  EXPECT_TRUE(Has(none_json.out, "\"healthy\": false}")) << none_json.out;

  // A live watcher, a report that it cannot convert waiting: 0, unless it waits too long.
  auto watch = std::make_optional<BackgroundProgram>(
      std::vector<std::string>{"watch", db().Dsn("ENG"), "--interval", "0.1"});
  WaitUntil([&] { return Has(watch->OutputSoFar(), "converted: good\n"); }, "good");
  Upload("junk", install_.dir() / "junk.doc");
  WaitUntil([&] { return Has(watch->OutputSoFar(), "failed: junk: "); }, "junk");
  WaitUntil([&] { return Has(WatcherLine(watch->pid()), ": live, since "); }, "live watcher");
  WaitUntil([&] { return Has(StatusOf().out, "failed 1, converted 1\n"); }, "the failure");
  test::CliResult live = StatusOf({"--max-age", "100000"});
  EXPECT_EQ(live.exit_code, 0) << live.out << live.err;
  EXPECT_TRUE(Has(live.out, "waiting 1, converting 0, failed 1, converted 1\n")) << live.out;
  EXPECT_TRUE(Has(live.out, "page folder " + install_.page_dir() + "\n")) << live.out;
  test::CliResult live_json = StatusOf({"--format", "json"});
  EXPECT_EQ(live_json.exit_code, 0) << live_json.out;
  EXPECT_TRUE(Has(live_json.out, "\"pid\": " + std::to_string(watch->pid()) + ", "))
      << live_json.out;
  EXPECT_TRUE(Has(live_json.out, "\"live\": true")) << live_json.out;
  EXPECT_TRUE(Has(live_json.out, "\"healthy\": true}")) << live_json.out;
  // The junk has waited a second or more: longer than --max-age 0 allows.
  WaitUntil([&] { return StatusOf({"--max-age", "0"}).exit_code == 1; }, "too old");
  EXPECT_TRUE(
      Has(StatusOf({"--max-age", "0"}).out, "error: the oldest waiting report has waited "));

  // Killed: its row stays, its heartbeat grows old, and the waiting report has nobody.
  const int killed = watch->pid();
  watch->Signal(SIGKILL);
  watch->Wait();
  watch.reset();
  WaitUntil([&] { return Has(WatcherLine(killed), ": gone, since "); }, "gone watcher");
  test::CliResult gone = StatusOf();
  EXPECT_EQ(gone.exit_code, 1) << gone.out;
  EXPECT_TRUE(Has(gone.out, "error: 1 report waits and no watcher is live")) << gone.out;
  EXPECT_TRUE(Has(StatusOf({"--format", "json"}).out, "\"live\": false"));

  // A watcher started in its place on this host takes the killed one's row away; stopped,
  // it removes its own.
  {
    BackgroundProgram stopped({"watch", db().Dsn("ENG"), "--interval", "0.1"});
    WaitUntil([&] { return Has(WatcherLine(stopped.pid()), ": live, "); }, "second watcher");
    EXPECT_EQ(WatcherLine(killed), "");
    EXPECT_EQ(WatcherRows(), 1);
    stopped.Signal(SIGTERM);
    EXPECT_EQ(stopped.Wait().exit_code, 0);
    EXPECT_EQ(WatcherLine(stopped.pid()), "");
    EXPECT_EQ(WatcherRows(), 0);
  }

  // A store that cannot be asked: 2.
  test::CliResult unreachable = RunCli(
      {"status", "ConnectString={Driver=SQLite3;Database=" + (install_.dir() / "no/such.db") +
                     "};Language=ENG"});
  EXPECT_EQ(unreachable.exit_code, 2) << unreachable.out << unreachable.err;
  EXPECT_TRUE(unreachable.err.starts_with("velmora: error ")) << unreachable.err;
}

// A store made before the watchers kept their heartbeats there: the watch makes the table.
TEST_P(Status, TheWatchMakesItsTableOnAnOlderStore) {
  db().CreateSchema();
  db().Execute("DROP TABLE t_VelmoraWatchers");
  BackgroundProgram watch({"watch", db().Dsn("ENG"), "--interval", "0.1"});
  WaitUntil([&] { return Has(WatcherLine(watch.pid()), ": live, "); }, "live watcher");
  EXPECT_EQ(StatusOf().exit_code, 0);
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Wait().exit_code, 0);
}

// Two watchers of one store with the same page folder agree; a third with a page folder of
// another installation says so at its start, and status tells it as an error.
TEST_P(Status, APageFolderSplitIsTold) {
  db().CreateSchema();
  const std::string split = "velmora: error: this watcher's page folder ";
  BackgroundProgram first({"watch", db().Dsn("ENG"), "--interval", "0.1"});
  WaitUntil([&] { return Has(WatcherLine(first.pid()), ": live, "); }, "first watcher");
  BackgroundProgram second({"watch", db().Dsn("ENG"), "--interval", "0.1"});
  WaitUntil([&] { return Has(WatcherLine(second.pid()), ": live, "); }, "second watcher");
  EXPECT_EQ(StatusOf().exit_code, 0) << StatusOf().out;
  std::optional<test::TestInstallation> elsewhere;
  elsewhere.emplace();
  BackgroundProgram third({"watch", db().Dsn("ENG"), "--interval", "0.1"});
  WaitUntil([&] { return Has(third.ErrorsSoFar(), split); }, "the split told");
  const std::string told = third.ErrorsSoFar();
  EXPECT_TRUE(Has(told, split + elsewhere->page_dir() + " is not the one of the other watchers"))
      << told;
  EXPECT_TRUE(Has(told, install_.page_dir())) << told;
  test::CliResult status = StatusOf();
  EXPECT_EQ(status.exit_code, 1) << status.out;
  EXPECT_TRUE(Has(status.out,
                  "error: the watchers of this store write their pages to 2 different "
                  "page folders"))
      << status.out;
  EXPECT_TRUE(Has(StatusOf({"--format", "json"}).out, "{\"level\": \"error\", \"message\": "));
  for (BackgroundProgram* w : {&first, &second, &third}) {
    w->Signal(SIGTERM);
    test::CliResult end = w->Wait();
    EXPECT_EQ(end.exit_code, 0) << end.err;
    if (w != &third) {
      EXPECT_FALSE(Has(end.err, "velmora: error")) << end.err;
    }
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(Status);

}  // namespace
}  // namespace velmora
