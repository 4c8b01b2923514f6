// `velmora convert` ended before its time: killed outright, what it leaves is removed by the
// next run; interrupted (SIGINT, SIGTERM, SIGHUP), it finishes what is under way, removes its
// files and closes with its summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

// A store of count unconverted reports, the sample document and workbook by turns.
void FillStore(const test::TestDatabase& db, int count) {
  const std::string doc = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  const std::string xls = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.xls");
  for (int i = 0; i < count; ++i) {
    const std::string& bytes = i % 2 ? xls : doc;
    db.Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r" + std::to_string(i)), Variant(Bytes(bytes.begin(), bytes.end())),
                Variant(i % 2 ? "XLS" : "DOC")});
  }
}

// The names in folder that a conversion makes and removes again: staging files, private
// folders and the owner files beside them (everything but the pages and their pictures).
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(folder, ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".velmora") || name.ends_with(".DOC") || name.ends_with(".XLS")) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> AllNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = stdfs::directory_iterator(folder, ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// Waits until a conversion is under way in the page folder: one of the run's private folders
// is there, one that was not before it started. False when the run ended first, or had
// none within two minutes.
bool WaitForConversion(const test::TestInstallation& install, const test::BackgroundProgram& run,
                       const std::vector<std::string>& before) {
  static const std::regex scratch(R"(\.velmora-[0-9a-f]{8}-[0-9a-f]{24})");
  bool seen = false;
  test::WaitUntil(
      [&] {
        for (const std::string& name : AllNames(install.page_dir())) {
          if (std::regex_match(name, scratch) &&
              std::find(before.begin(), before.end(), name) == before.end()) {
            seen = true;
          }
        }
        return seen || ::kill(run.pid(), 0) != 0;
      },
      std::chrono::seconds(120));
  return seen;
}

// Whether process pid has a handler of its own for sig (SigCgt in its status).
bool CatchesSignal(int pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1;
    }
  }
  return false;
}

int ConvertedInStore(const test::TestDatabase& db) {
  return static_cast<int>(
      db.QueryValue("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FChecked = 1").ToLong());
}

class ConvertInterrupted : public ::testing::Test {
 protected:
  explicit ConvertInterrupted(
      const std::vector<std::string>& settings = {"\"OfficeInstances\"=\"4\""})
      : install_(settings), db_(test::kSqlite) {
    db_.CreateSchema();
    // The private copies of the documents go to a temporary folder of the test's own.
    stdfs::create_directory(dir_ / "tmp");
    temp_.emplace("TMPDIR", (dir_ / "tmp").c_str());
  }

  void ExpectNothingLeft() {
    EXPECT_EQ(AllNames(install_.staging_dir()), std::vector<std::string>());
    EXPECT_EQ(Leftovers(install_.page_dir()), std::vector<std::string>());
    // The private copies of the documents and the owner files beside them. (The offices'
    // profile roots there are the office pool's own, swept by it.)
    std::vector<std::string> temporary = AllNames(dir_ / "tmp");
    std::erase_if(temporary, [](const std::string& name) { return !name.starts_with(".velmora"); });
    EXPECT_EQ(temporary, std::vector<std::string>());
  }

  test::TestInstallation install_;
  test::TestDatabase db_;
  test::TempDir dir_;
  std::optional<test::ScopedVariable> temp_;
};

TEST_F(ConvertInterrupted, WhatAKilledRunLeftIsRemovedByTheNextRun) {
  FillStore(db_, 24);
  const std::string dsn = db_.Dsn("ENG");
  for (int kill = 0; kill < 2; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::vector<std::string> before = AllNames(install_.page_dir());
    test::BackgroundProgram run({"convert", "--dsn", dsn, "--pending", "--jobs", "4"});
    ASSERT_TRUE(WaitForConversion(install_, run, before)) << run.Wait().out;
    // The office reads a private copy in the temporary folder, made just after the page's
    // private folder: the kill comes once that is there too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Leftovers(dir_ / "tmp").empty() && ::kill(run.pid(), 0) == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.Signal(SIGKILL);
    int signal = 0;
    run.Wait(&signal);
    ASSERT_EQ(signal, SIGKILL);
  }
  // The kills left what was under way, the full copies of the documents among it.
  EXPECT_FALSE(Leftovers(install_.staging_dir()).empty());
  EXPECT_FALSE(Leftovers(install_.page_dir()).empty());
  EXPECT_FALSE(Leftovers(dir_ / "tmp").empty());

  const test::CliResult clean = test::RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  EXPECT_EQ(ConvertedInStore(db_), 24);
  ExpectNothingLeft();
}

TEST_F(ConvertInterrupted, ASignalEndsTheRunWithItsSummaryAndNothingLeft) {
  struct Case {
    int signal;
    int exit_code;
  };
  const Case cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  const std::string dsn = db_.Dsn("ENG");
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    db_.Execute("DELETE FROM t_RPT_EISDOC");
    FillStore(db_, 50);
    const std::vector<std::string> before = AllNames(install_.page_dir());
    test::BackgroundProgram run({"convert", "--dsn", dsn, "--pending", "--jobs", "2"});
    ASSERT_TRUE(WaitForConversion(install_, run, before)) << run.Wait().out;
    run.Signal(c.signal);
    int signal = 0;
    const test::CliResult result = run.Wait(&signal);
    EXPECT_EQ(signal, 0) << "ended by the signal itself";
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    // The conversions under way finished: the summary counts them, as the store does, and
    // the rest is left for another run.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        result.out, m,
        std::regex("^converted ([0-9]+), already converted 0, failed 0, skipped 0\n$")))
        << result.out;
    const int converted = std::stoi(m[1]);
    EXPECT_EQ(converted, ConvertedInStore(db_));
    EXPECT_LT(converted, 50);
    ExpectNothingLeft();
  }
}

TEST_F(ConvertInterrupted, ASecondSignalEndsTheRunAtOnceAndTheNextRunSweeps) {
  FillStore(db_, 50);
  const std::string dsn = db_.Dsn("ENG");
  const std::vector<std::string> before = AllNames(install_.page_dir());
  test::BackgroundProgram run({"convert", "--dsn", dsn, "--pending", "--jobs", "2"});
  ASSERT_TRUE(WaitForConversion(install_, run, before)) << run.Wait().out;
  ASSERT_TRUE(CatchesSignal(run.pid(), SIGTERM));
  run.Signal(SIGINT);
  // The first signal taken, the handlers are the default ones again.
  EXPECT_TRUE(test::WaitUntil([&] { return !CatchesSignal(run.pid(), SIGTERM); }));
  run.Signal(SIGTERM);
  int signal = 0;
  const test::CliResult result = run.Wait(&signal);
  EXPECT_EQ(signal, SIGTERM) << result.out << result.err;

  const test::CliResult clean = test::RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  EXPECT_EQ(ConvertedInStore(db_), 50);
  ExpectNothingLeft();
}

// The tags under which process pid has owner files in folder (".velmora-run-TAG" naming it).
std::vector<std::string> TagsOf(const std::string& folder, int pid) {
  std::vector<std::string> tags;
  for (const std::string& name : AllNames(folder)) {
    if (!name.starts_with(".velmora-run-")) continue;
    std::ifstream in(stdfs::path(folder) / name);
    int owner = 0;
    if (in >> owner && owner == pid) tags.push_back(name.substr(13));
  }
  return tags;
}

// What process pid left in folder: its owner files and whatever carries their tags, and
// profile roots whose owner file names it.
std::vector<std::string> LeftBy(const std::string& folder, int pid,
                                const std::vector<std::string>& tags) {
  std::vector<std::string> left;
  for (const std::string& name : AllNames(folder)) {
    bool of_it = false;
    for (const std::string& tag : tags) {
      if (name.find(tag) != std::string::npos) of_it = true;
    }
    if (name.starts_with("velmora-office-")) {
      std::ifstream in(stdfs::path(folder) / name / "owner");
      int owner = 0;
      of_it = in >> owner && owner == pid;
    }
    if (of_it) left.push_back(name);
  }
  return left;
}

// A watch with a short sweep interval.
class WatchBesideKilledRuns : public ConvertInterrupted {
 protected:
  WatchBesideKilledRuns()
      : ConvertInterrupted({"\"OfficeInstances\"=\"4\"", "\"SweepInterval\"=\"1\""}) {}
};

// A convert killed beside a running watch leaves its staging files, private folders, private
// copies and offices' profile roots; the watch sweeps them within its sweep interval, while
// it goes on running, and converts what the killed run had taken.
TEST_F(WatchBesideKilledRuns, WhatAKilledRunLeftIsSweptByTheRunningWatch) {
  FillStore(db_, 40);
  const std::string dsn = db_.Dsn("ENG");
  test::BackgroundProgram watch({"watch", "--dsn", dsn, "--jobs", "1"});
  // Converting already: its first sweep is behind it.
  ASSERT_TRUE(test::WaitUntil([&] { return ConvertedInStore(db_) > 0; }, std::chrono::minutes(2)));

  test::BackgroundProgram run({"convert", "--dsn", dsn, "--pending", "--jobs", "4"});
  const std::string tmp = dir_ / "tmp";
  // Killed once it has a conversion under way in the page folder and in the temporary
  // folder.
  const auto under_way = [&] {
    const std::vector<std::string> page_tags = TagsOf(install_.page_dir(), run.pid());
    const std::vector<std::string> tmp_tags = TagsOf(tmp, run.pid());
    return !page_tags.empty() && !tmp_tags.empty() &&
           LeftBy(install_.page_dir(), run.pid(), page_tags).size() > 1 &&
           LeftBy(tmp, run.pid(), tmp_tags).size() > 1;
  };
  ASSERT_TRUE(test::WaitUntil([&] { return under_way() || ::kill(run.pid(), 0) != 0; },
                              std::chrono::minutes(2)));
  ASSERT_TRUE(under_way()) << run.Wait().out;
  const int killed = run.pid();
  run.Signal(SIGKILL);
  int signal = 0;
  run.Wait(&signal);
  ASSERT_EQ(signal, SIGKILL);

  const std::vector<std::string> staging_tags = TagsOf(install_.staging_dir(), killed);
  const std::vector<std::string> page_tags = TagsOf(install_.page_dir(), killed);
  const std::vector<std::string> tmp_tags = TagsOf(tmp, killed);
  const auto left = [&] {
    return LeftBy(install_.staging_dir(), killed, staging_tags).size() +
           LeftBy(install_.page_dir(), killed, page_tags).size() +
           LeftBy(tmp, killed, tmp_tags).size();
  };
  ASSERT_GT(left(), 0u);
  EXPECT_TRUE(test::WaitUntil([&] { return left() == 0; }, std::chrono::minutes(2)))
      << "left by the killed run: "
      << ::testing::PrintToString(LeftBy(install_.staging_dir(), killed, staging_tags))
      << ::testing::PrintToString(LeftBy(install_.page_dir(), killed, page_tags))
      << ::testing::PrintToString(LeftBy(tmp, killed, tmp_tags));
  EXPECT_EQ(::kill(watch.pid(), 0), 0) << "the watch swept without a restart";
  EXPECT_TRUE(
      test::WaitUntil([&] { return ConvertedInStore(db_) == 40; }, std::chrono::minutes(3)));
  watch.Signal(SIGTERM);
  const test::CliResult result = watch.Wait(&signal);
  EXPECT_EQ(signal, 0) << result.out << result.err;
  ExpectNothingLeft();
}

}  // namespace
}  // namespace velmora
