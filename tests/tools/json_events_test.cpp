// convert and watch with --format json: one JSON object per event, a line each, the summary
// last; every line parses (read back with jq), names and messages whatever they hold.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

constexpr const char* kJq = "/usr/bin/jq";

// Each line of output read back on its own: "EVENT NAME MESSAGE", the name and message as
// jq writes them in JSON (null when the event has none). Every line must be one object.
std::vector<std::string> ReadBack(const std::string& output) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(output)) {
    EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
    const test::CliResult jq =
        test::RunCliProgram(kJq,
                            {"-e", "-r",
                             "if type == \"object\" then \"\\(.event) \\(.name|tojson) "
                             "\\(.message|tojson)\" else error(\"not an object\") end"},
                            line);
    EXPECT_EQ(jq.exit_code, 0) << line << "\n" << jq.err;
    const std::vector<std::string> read = Lines(jq.out);
    EXPECT_EQ(read.size(), 1u) << line;
    if (!read.empty()) events.push_back(read.front());
  }
  return events;
}

class JsonEvents : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    db().CreateSchema();
    dsn_ = db().Dsn("ENG");
  }
  void Upload(const std::string& name, const std::string& file) {
    ASSERT_EQ(RunCli({"store", "upload", dsn_, name, file, "--type", "DOC"}).exit_code, 0);
  }
  std::string Sample(const char* name) {
    return std::string(VELMORA_SOURCE_DIR) + "/samples/" + name;
  }
  std::string Junk() {
    const std::string junk = install_.dir() / "junk.doc";
    test::WriteFile(junk, "not a document at all");
    return junk;
  }

  test::TestInstallation install_;
  std::string dsn_;
};

// Every event of a convert run, the names (quotes, a tab, a control character, Chinese) and
// messages escaped so that each reads back as it was; the summary last; nothing on standard
// error; the exit status as in text.
TEST_P(JsonEvents, ConvertWritesAnObjectPerEventAndTheSummaryLast) {
  const std::string odd = "季度 \"q\"\t\x01\x7f\\";
  Upload("a", Sample("report.doc"));
  Upload(odd, Sample("report.doc"));
  Upload("junk", Junk());

  const test::CliResult run =
      RunCli({"convert", "--format", "json", dsn_, "a", odd, "junk", "missing"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "{\"event\":\"summary\",\"converted\":2,\"already_converted\":0,\"failed\":2,"
            "\"skipped\":0,\"held\":0}");
  std::vector<std::string> events = ReadBack(run.out);
  ASSERT_EQ(events.size(), lines.size());
  EXPECT_EQ(events.back(), "summary null null");
  events.pop_back();
  std::sort(events.begin(), events.end());
  const std::string odd_json = "\"季度 \\\"q\\\"\\t\\u0001\\u007f\\\\\"";
  const std::vector<std::string> expected = {
      "converted \"a\" \"\"",
      "converted " + odd_json + " \"\"",
      "failed \"junk\" \"DocToHtml error description: ",
      "failed \"missing\" \"This report name does not exist!\"",
      "taking \"a\" null",
      "taking \"junk\" null",
      "taking \"missing\" null",
      "taking " + odd_json + " null",
  };
  ASSERT_EQ(events.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind(expected[i], 0), 0u) << events[i];
  }

  // Converted before: already converted, with its reason; quiet leaves the reports out.
  const test::CliResult again = RunCli({"convert", "--format", "json", "--dsn", dsn_, "a"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  events = ReadBack(again.out);
  EXPECT_EQ(events, (std::vector<std::string>{"taking \"a\" null",
                                              "already_converted \"a\" \"converted elsewhere\"",
                                              "summary null null"}));
  const test::CliResult quiet = RunCli({"convert", "--format", "json", "-q", dsn_, "--pending"});
  EXPECT_EQ(quiet.exit_code, 1) << quiet.err;
  EXPECT_EQ(quiet.out,
            "{\"event\":\"summary\",\"converted\":0,\"already_converted\":0,\"failed\":1,"
            "\"skipped\":0,\"held\":0}\n");

  // Only text and json are formats.
  const test::CliResult wrong = RunCli({"convert", "--format", "xml", dsn_, "a"});
  EXPECT_EQ(wrong.exit_code, 64);
}

// A watch's events as they happen, then the summary when it is stopped.
TEST_P(JsonEvents, WatchWritesEachEventAsItHappensAndTheSummaryAtTheEnd) {
  Upload("first", Sample("report.doc"));
  Upload("junk", Junk());
  BackgroundProgram watch({"watch", dsn_, "--format", "json", "--interval", "0.1"});
  WaitUntil(
      [&] {
        const std::string out = watch.OutputSoFar();
        return out.find("{\"event\":\"converted\",\"name\":\"first\"") != std::string::npos &&
               out.find("{\"event\":\"failed\",\"name\":\"junk\"") != std::string::npos;
      },
      "first and junk");
  watch.Signal(SIGTERM);
  const test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.err, "");
  const std::vector<std::string> lines = Lines(end.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "{\"event\":\"summary\",\"converted\":1,\"already_converted\":0,\"failed\":1,"
            "\"skipped\":0,\"held\":0}");
  std::vector<std::string> events = ReadBack(end.out);
  ASSERT_EQ(events.size(), lines.size());
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("failed \"junk\""); }),
            1)
      << end.out;
}

VELMORA_INSTANTIATE_DATABASE_TESTS(JsonEvents);

// A watch whose store goes away tells it, and its return, as events on standard output.
TEST(JsonEventsStore, AStoreThatGoesAwayAndComesBackIsTwoEvents) {
  test::TestInstallation install;
  const std::string db_file = install.dir() / "store.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + db_file + "};Language=ENG";
  ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
  BackgroundProgram watch({"watch", dsn, "--format", "json", "--interval", "0.1"});
  stdfs::rename(db_file, db_file + ".away");
  WaitUntil(
      [&] {
        return watch.OutputSoFar().find("{\"event\":\"store_unreadable\",\"number\":53,") !=
               std::string::npos;
      },
      "the store's event");
  stdfs::rename(db_file + ".away", db_file);
  WaitUntil(
      [&] {
        return watch.OutputSoFar().find("{\"event\":\"store_answers\"}\n") != std::string::npos;
      },
      "its return");
  watch.Signal(SIGTERM);
  const test::CliResult end = watch.Wait();
  EXPECT_EQ(end.exit_code, 0) << end.err;
  EXPECT_EQ(end.err, "");
  const std::vector<std::string> events = ReadBack(end.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "summary null null");
}

}  // namespace
}  // namespace velmora
