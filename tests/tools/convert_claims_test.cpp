// Several `velmora convert` processes at once over one store: every report is converted by
// exactly one of them, and their summaries add up to what was done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/variant.h"
#include "store/report_claims.h"
#include "support/bound_folder.h"
#include "support/db.h"
#include "support/file_lock.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::CliResult;
using test::RunCli;

constexpr int kConverters = 4;
constexpr int kReports = 16;

struct Counts {
  int converted = 0;
  int already = 0;
  int failed = 0;
  int skipped = 0;
};

// The counts of a run's closing summary (its last line).
Counts SummaryOf(const std::string& out) {
  static const std::regex summary(
      "converted ([0-9]+), already converted ([0-9]+), failed ([0-9]+), skipped ([0-9]+)\n$");
  std::smatch m;
  Counts counts;
  if (!std::regex_search(out, m, summary)) {
    ADD_FAILURE() << "no summary in: " << out;
    return counts;
  }
  counts.converted = std::stoi(m[1]);
  counts.already = std::stoi(m[2]);
  counts.failed = std::stoi(m[3]);
  counts.skipped = std::stoi(m[4]);
  return counts;
}

std::size_t CountFiles(const std::string& folder, const std::string& extension) {
  std::size_t count = 0;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) ++count;
  }
  return count;
}

class ConvertClaims : public test::DatabaseTest {};

TEST_P(ConvertClaims, SeveralConvertersConvertEachReportOnce) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";

  struct Case {
    const char* what;
    const char* prefix;  // of the report names
    bool pending;
  };
  const Case cases[] = {{"pending", "p", true}, {"named", "n", false}};
  std::size_t pages = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (int i = 0; i < kReports; ++i) {
      names.push_back(c.prefix + std::to_string(i));
      const std::string file = samples + (i % 2 == 0 ? "report.doc" : "report.xls");
      ASSERT_EQ(RunCli({"store", "upload", dsn, names.back(), file}).exit_code, 0);
    }
    std::vector<std::string> args = {"convert", "--dsn", dsn};
    if (c.pending) {
      args.push_back("--pending");
    } else {
      args.insert(args.end(), names.begin(), names.end());
    }

    std::vector<CliResult> runs(kConverters);
    std::vector<std::thread> threads;
    for (CliResult& run : runs) threads.emplace_back([&run, &args] { run = RunCli(args); });
    for (std::thread& t : threads) t.join();

    Counts total;
    for (const CliResult& run : runs) {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.out.find("replaced"), std::string::npos) << run.out;
      Counts counts = SummaryOf(run.out);
      total.converted += counts.converted;
      total.already += counts.already;
      total.failed += counts.failed;
    }
    // Each report once: one page each, and the summaries count each conversion once. A
    // named report that another converter had finished counts as already converted.
    EXPECT_EQ(total.converted, kReports);
    EXPECT_EQ(total.failed, 0);
    if (c.pending) {
      EXPECT_EQ(total.already, 0);
    }
    pages += kReports;
    EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), pages);
    EXPECT_EQ(CountFiles(install.staging_dir(), ".DOC") + CountFiles(install.staging_dir(), ".XLS"),
              0u);
    for (const std::string& name : names) {
      EXPECT_EQ(
          db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)}),
          Variant(1))
          << name;
    }
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertClaims);

// One process converting several reports at once (as many as OfficeInstances, or --jobs): one
// summary for all of them, a failing report among the others reported once, the exit
// status as with one worker.
class ConvertJobs : public test::DatabaseTest {};

TEST_P(ConvertJobs, WorkersShareOneSummary) {
  test::TestInstallation install({"\"OfficeInstances\"=\"3\""});
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  for (int i = 0; i < 8; ++i) {
    const std::string file = samples + (i % 2 == 0 ? "report.doc" : "report.xls");
    ASSERT_EQ(RunCli({"store", "upload", dsn, "r" + std::to_string(i), file}).exit_code, 0);
  }
  test::TempDir dir;
  test::WriteFile(dir / "bad.doc", "no document at all");
  ASSERT_EQ(RunCli({"store", "upload", dsn, "bad", dir / "bad.doc"}).exit_code, 0);

  CliResult run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("failed: bad: DocToHtml error description: ", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find("failed:", 1), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nconverted 8, already converted 0, failed 1, skipped 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), 8u);

  run = RunCli({"convert", "--dsn", dsn, "--jobs", "2", "r0", "r1", "nosuch"});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.out,
            "failed: nosuch: This report name does not exist!\n"
            "converted 0, already converted 2, failed 1, skipped 0\n");
  EXPECT_EQ(RunCli({"convert", "--dsn", dsn, "--jobs", "0", "r0"}).exit_code, 64);
}

// Two workers share each office, so that one reads its next report while the other
// converts; the one waiting for the office waits for as long as the conversion takes, not
// for the pool's queue time, which here lets nobody wait at all.
TEST_P(ConvertJobs, WorkersSharingAnOfficeWaitForIt) {
  test::TestInstallation install({"\"OfficeInstances\"=\"1\"", "\"OfficeQueueTimeout\"=\"0\""});
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  for (int i = 0; i < 6; ++i) {
    const std::string file = samples + (i % 2 == 0 ? "report.doc" : "report.xls");
    ASSERT_EQ(RunCli({"store", "upload", dsn, "r" + std::to_string(i), file}).exit_code, 0);
  }
  CliResult run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "converted 6, already converted 0, failed 0, skipped 0\n") << run.err;
  EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), 6u);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertJobs);

// A connection description of the store of dsn through another connection string.
std::string WithConnectString(const std::string& dsn, const std::string& connect_string) {
  const std::size_t open = dsn.find('{');
  const std::size_t close = dsn.find('}');
  return dsn.substr(0, open + 1) + connect_string + dsn.substr(close);
}

// Two converters at once over one store, each reaching it by another path (SQLite: a hard
// link in another folder, a bind mount; PostgreSQL: another spelling of the connection
// string): each report is converted once, and neither run reports a failure.
TEST_P(ConvertClaims, ConvertersReachingOneStoreByTwoPathsConvertEachReportOnce) {
  constexpr int kMany = 60;
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  struct Path {
    const char* what;
    std::string dsn;
  };
  std::vector<Path> paths;
  test::TempDir elsewhere;
  std::unique_ptr<test::BoundFolder> bound;
  if (db().is_postgresql()) {
    std::string cs = db().connect_string();
    cs.replace(cs.find("Database="), 9, "DATABASE=");
    paths.push_back({"another spelling", WithConnectString(dsn, cs)});
  } else {
    const std::string file = db().sqlite_file();
    stdfs::create_hard_link(file, elsewhere / "linked.db");
    paths.push_back({"a hard link", WithConnectString(dsn, "Driver=SQLite3;Database=" +
                                                               (elsewhere / "linked.db"))});
    bound = std::make_unique<test::BoundFolder>(stdfs::path(file).parent_path().string());
    ASSERT_TRUE(bound->mounted()) << "cannot bind a folder here";
    paths.push_back(
        {"a bind mount", WithConnectString(dsn, "Driver=SQLite3;Database=" + bound->path() + "/" +
                                                    stdfs::path(file).filename().string())});
  }
  std::size_t pages = 0;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.what);
    std::vector<std::string> names;
    for (int i = 0; i < kMany; ++i) {
      names.push_back(std::string(path.what) + " " + std::to_string(i));
      const std::string file = samples + (i % 2 == 0 ? "report.doc" : "report.xls");
      ASSERT_EQ(RunCli({"store", "upload", dsn, names.back(), file}).exit_code, 0);
    }
    CliResult runs[2];
    std::thread other([&] {
      runs[1] = RunCli({"convert", "--dsn", path.dsn, "--pending", "--jobs", "3"});
    });
    runs[0] = RunCli({"convert", "--dsn", dsn, "--pending", "--jobs", "3"});
    other.join();
    Counts total;
    for (const CliResult& run : runs) {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.out.find("replaced"), std::string::npos) << run.out;
      const Counts counts = SummaryOf(run.out);
      total.converted += counts.converted;
      total.already += counts.already;
      total.failed += counts.failed;
    }
    EXPECT_EQ(total.converted, kMany);
    EXPECT_EQ(total.already, 0);
    EXPECT_EQ(total.failed, 0);
    pages += kMany;
    EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), pages);
    EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FChecked = 1").ToLong(),
              static_cast<std::int32_t>(pages));
  }
}

// A claims file that another user put beside the SQLite database file, writable by
// everyone and locked by its planter, is not used: the runs convert their reports.
TEST_P(ConvertClaims, AClaimsFilePlantedBesideTheDatabaseIsNotUsed) {
  if (db().is_postgresql()) GTEST_SKIP() << "the database file is SQLite's";
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r0", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r1", samples + "report.xls"}).exit_code, 0);
  const std::string planted = db().sqlite_file() + "-claims";
  test::WriteFile(planted, "");
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
  // Every byte, from the first.
  test::HeldFileLock lock(planted, test::HeldFileLock::Kind::kWrite, 0, 0);
  ASSERT_TRUE(lock.held());

  CliResult run = RunCli({"convert", "--dsn", dsn, "r0"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "converted 1, already converted 0, failed 0, skipped 0\n");
  run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "converted 1, already converted 0, failed 0, skipped 0\n");
  EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), 2u);
  lock.Release();
  EXPECT_EQ(stdfs::file_size(planted), 0u);
}

// Anyone who may read the SQLite store can lock the claims' range on its file for reading,
// which keeps every report from being claimed. A run does not take that for the claims of
// another converter and skip its reports without a word: each report fails with a message
// naming the file, the run goes on with the next one and ends with its summary, and once
// the lock is gone the reports convert.
class ConvertClaimFailure : public test::DatabaseTest {};

TEST_P(ConvertClaimFailure, FailsTheReportAndTheRunGoesOn) {
  if (db().is_postgresql()) GTEST_SKIP() << "the database file is SQLite's";
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r0", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r1", samples + "report.xls"}).exit_code, 0);
  const std::string file = db().sqlite_file();
  // To the end of every file.
  test::HeldFileLock lock(file, test::HeldFileLock::Kind::kRead, off_t{1} << 62, 0);
  ASSERT_TRUE(lock.held());

  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "pending" : "named");
    std::vector<std::string> args = {"convert", "--dsn", dsn, "--jobs", "1"};
    if (pending) {
      args.push_back("--pending");
    } else {
      args.insert(args.end(), {"r0", "r1"});
    }
    CliResult run = RunCli(args);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    // The two workers of the one job fail their reports in either order.
    const std::string why = "error 70: The claims on " + file +
                            " are blocked: a process holds their range locked for reading, "
                            "which no converter does\n";
    const std::string summary = "converted 0, already converted 0, failed 2, skipped 0\n";
    EXPECT_TRUE(run.out == "failed: r0: " + why + "failed: r1: " + why + summary ||
                run.out == "failed: r1: " + why + "failed: r0: " + why + summary)
        << run.out << run.err;
    EXPECT_EQ(db().QueryValue("SELECT COUNT(*) FROM t_RPT_EISDOC WHERE FChecked = 0 AND "
                              "FBinaryImg IS NOT NULL")
                  .ToLong(),
              2);
  }

  ASSERT_TRUE(lock.Release());
  CliResult run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "converted 2, already converted 0, failed 0, skipped 0\n");
  EXPECT_EQ(CountFiles(install.page_dir(), ".asp"), 2u);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertClaimFailure);

// Claims held by something that is no converter (a process that locked the claims' range of
// the SQLite file for writing, a PostgreSQL session that keeps the reports' locks): a
// conversion takes at most OfficeTimeout, so a claim held for longer is told, once for each
// report, with the store whose claims are held; a run that converted nothing because every
// report was held ends with status 1. A hold that ends while the run waits lets the
// reports convert.
class ConvertHeldClaims : public test::DatabaseTest {};

TEST_P(ConvertHeldClaims, AReportHeldLongerThanAConversionIsToldAndTheRunFails) {
  test::TestInstallation install({"\"OfficeTimeout\"=\"1\""});
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r0", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "r1", samples + "report.xls"}).exit_code, 0);
  const std::string where =
      db().is_postgresql() ? "database " + db().QueryValue("SELECT current_database()").ToString()
                           : db().sqlite_file();
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "pending" : "named");
    std::unique_ptr<test::HeldFileLock> range;
    std::unique_ptr<ReportClaims> holder;
    if (db().is_postgresql()) {
      holder = std::make_unique<ReportClaims>(db().connect_string());
      ASSERT_TRUE(holder->TryClaim("r0"));
      ASSERT_TRUE(holder->TryClaim("r1"));
    } else {
      // The whole claims' range, to the end of every file.
      range = std::make_unique<test::HeldFileLock>(
          db().sqlite_file(), test::HeldFileLock::Kind::kWrite, off_t{1} << 62, 0);
      ASSERT_TRUE(range->held());
    }
    std::vector<std::string> args = {"convert", "--dsn", dsn, "--jobs", "1"};
    if (pending) {
      args.push_back("--pending");
    } else {
      args.insert(args.end(), {"r0", "r1"});
    }
    CliResult run = RunCli(args);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("converted 0, already converted 0, failed 0, skipped 2\n"),
              std::string::npos)
        << run.out;
    for (const char* name : {"r0", "r1"}) {
      const std::string warning =
          std::string("velmora: warning: ") + name +
          ": claimed elsewhere for longer than a conversion may take (OfficeTimeout, 1 s): the "
          "claims on the store " +
          where + " are held by another process";
      const std::size_t at = run.err.find(warning);
      EXPECT_NE(at, std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(warning, at + 1), std::string::npos) << run.err;
    }
    EXPECT_TRUE(!stdfs::exists(install.page_dir()) || CountFiles(install.page_dir(), ".asp") == 0);
  }

  // A hold that ends while the run waits for it: the reports convert.
  {
    test::TestInstallation patient({"\"OfficeTimeout\"=\"600\""});
    auto holder = std::make_unique<ReportClaims>(db().connect_string());
    ASSERT_TRUE(holder->TryClaim("r0"));
    test::BackgroundProgram run({"convert", "--dsn", dsn, "--pending"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.reset();
    CliResult end = run.Wait();
    EXPECT_EQ(end.exit_code, 0) << end.out << end.err;
    EXPECT_EQ(end.out, "converted 2, already converted 0, failed 0, skipped 0\n") << end.err;
    EXPECT_EQ(end.err.find("warning"), std::string::npos) << end.err;
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertHeldClaims);

}  // namespace
}  // namespace velmora
