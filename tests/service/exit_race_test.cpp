// The host process ends while conversions still run on other threads: the exit handlers
// (the office pool's shutdown) and the teardown of static objects race the conversions.
// Nothing may crash, and a sanitizer build must find nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

constexpr int kReports = 40;

// Run as a child of the test below: converts one report, then the others on two threads,
// and ends the process with exit() after the given delay, whatever the threads are doing
// (a second office may be starting, conversions are under way). The first conversion
// brings the office runtime up: an exit while the runtime itself is still being set up
// for the first time is left to the runtime.
TEST(ExitRaceHelper, Run) {
  const char* dsn = std::getenv("VELMORA_EXIT_RACE_DSN");
  const char* delay = std::getenv("VELMORA_EXIT_RACE_DELAY_MS");
  if (!dsn || !delay) GTEST_SKIP() << "runs only as a helper process";
  {
    CProcess first;
    ASSERT_EQ(first.ProcessAll(dsn, "r0"), "");
  }
  std::atomic<int> started{0};
  for (int t = 0; t < 2; ++t) {
    std::thread([dsn = std::string(dsn), t, &started] {
      CProcess process;
      for (int i = 1 + t; i < kReports; i += 2) {
        ++started;
        process.ProcessAll(dsn, "r" + std::to_string(i));
      }
    }).detach();
  }
  while (started.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  std::exit(0);
}

TEST(ExitRace, ConversionsRacingTheHostsExitEndCleanly) {
  test::TestInstallation install({"\"OfficeInstances\"=\"2\""});
  test::TestDatabase db(test::kSqlite);
  db.CreateSchema();
  const std::string doc = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  const std::string xls = test::ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.xls");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  test::ScopedVariable dsn("VELMORA_EXIT_RACE_DSN", db.Dsn("ENG").c_str());
  // What the office runtime's bridge threads still hold when the process ends is theirs to
  // free, not ours: a leak check of a sanitizer build leaves the runtime's library out.
  test::TempDir dir;
  test::WriteFile(dir / "lsan.supp",
                  "leak:libuno_cppu.so\nleak:libuno_sal.so\nleak:cppu_detail_getUnoType\n");
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string lsan_options =
      (lsan ? std::string(lsan) + ":" : std::string()) + "suppressions=" + dir / "lsan.supp";
  test::ScopedVariable leaks("LSAN_OPTIONS", lsan_options.c_str());
  // The helper ends in the middle of conversions, leaving their private copies of documents
  // in its temporary folder: one of the test's own, not the host's.
  stdfs::create_directory(dir / "tmp");
  test::ScopedVariable temp("TMPDIR", (dir / "tmp").c_str());
  for (const char* delay : {"0", "30", "150", "400"}) {
    SCOPED_TRACE(std::string("exit after ") + delay + " ms");
    test::ScopedVariable wait("VELMORA_EXIT_RACE_DELAY_MS", delay);
    db.Execute("DELETE FROM t_RPT_EISDOC");
    for (int i = 0; i < kReports; ++i) {
      const std::string& bytes = i % 2 ? xls : doc;
      db.Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
                 {Variant("r" + std::to_string(i)), Variant(Bytes(bytes.begin(), bytes.end())),
                  Variant(i % 2 ? "XLS" : "DOC")});
    }
    auto run = test::RunCliProgram(self, {"--gtest_filter=ExitRaceHelper.Run"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velmora
