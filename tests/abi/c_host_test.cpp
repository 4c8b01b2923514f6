// The C interface in hosts that ask more of it than it can run, or that fork after a call
// (a pre-forking server): never a crash, never a hang, and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;

// What a run leaves that it should have removed: staging files, private folders and owner
// files in the installation's folders, private copies and office profile roots in the
// temporary folder.
std::vector<std::string> Leftovers(const test::TestInstallation& install,
                                   const std::string& temporary) {
  std::vector<std::string> left;
  for (const std::string& name : test::Files(install.staging_dir())) left.push_back(name);
  for (const std::string& name : test::Files(install.page_dir())) {
    if (name.starts_with(".velmora")) left.push_back(name);
  }
  for (const std::string& name : test::Files(temporary)) {
    if (name.starts_with(".velmora") || name.starts_with("velmora-office-")) {
      left.push_back(name);
    }
  }
  return left;
}

class CHost : public test::DatabaseTest {
 protected:
  void SetUp() override {
    test::DatabaseTest::SetUp();
    if (IsSkipped()) return;
    stdfs::create_directory(dir_ / "tmp");
    temp_.emplace("TMPDIR", (dir_ / "tmp").c_str());
    db().CreateSchema();
  }
  void Store(const std::string& name) {
    db().StoreReport(name, test::FileBytes(test::SamplePath("report.doc")), "DOC");
  }
  long Checked(const std::string& name) { return db().ReportColumn("FChecked", name).ToLong(); }
  std::vector<std::string> Left() const { return Leftovers(install_, dir_ / "tmp"); }

  test::TestInstallation install_;
  test::TempDir dir_;
  std::optional<test::ScopedVariable> temp_;
};

// A child of a host that has converted converts with offices and connections of its own,
// and leaves the parent's alone: its offices run on, its sessions serve on. A child that
// only exits (through exit(), with the host's exit handlers) ends none of them either.
TEST_P(CHost, AChildOfAForkConvertsWithItsOwnOfficesAndLeavesTheParentsAlone) {
  struct Case {
    const char* child;  // the report the child converts; "-": none
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"b",
       {"parent: converted 1, already converted 0, failed 0, skipped 0",
        "child: converted 1, already converted 0, failed 0, skipped 0", "child: exit 0",
        "parent: offices kept: yes",
        "parent: converted 1, already converted 0, failed 0, skipped 0"}},
      {"-",
       {"parent: converted 1, already converted 0, failed 0, skipped 0", "child: exit 0",
        "parent: offices kept: yes",
        "parent: converted 1, already converted 0, failed 0, skipped 0"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    const std::string first = "a" + std::to_string(round), third = "c" + std::to_string(round);
    const std::string second = c.child[0] == '-' ? "-" : c.child + std::to_string(round);
    ++round;
    for (const std::string& name : {first, second, third}) {
      if (name != "-") Store(name);
    }
    const test::CliResult run =
        test::RunCliProgram(VELMORA_C_HOST, {"fork", db().Dsn("ENG"), first, second, third});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(run.out, expected) << run.err;
    for (const std::string& name : {first, second, third}) {
      if (name == "-") continue;
      EXPECT_EQ(Checked(name), 1) << name;
    }
    EXPECT_EQ(Left(), std::vector<std::string>());
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CHost);

// The reports a host asks to be converted at once are clamped to what a pool may have
// (64 offices), however many it asks for; when the system has no thread for the workers,
// the call fails with error 7 before any report is taken, and the next call, with room,
// converts them all. (On a database file: 128 workers on a database server would be a test
// of its connection limit.)
TEST(CHostLimits, JobsFarBeyondTheLimitAreClampedAndNoThreadForAWorkerIsAnError) {
  test::TestInstallation install;
  test::TestDatabase db(test::kSqlite);
  db.CreateSchema();
  const Bytes doc = test::FileBytes(test::SamplePath("report.doc"));
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> head;  // the arguments before the DSN, then those after it
    std::vector<std::string> after;
    std::vector<std::string> real;  // the stored reports among the names
    int missing;                    // names of reports that are not there
    std::string pattern;            // what it prints
  };
  const Case cases[] = {
      {"5000 names, jobs 1000000",
       VELMORA_C_CONVERT,
       {"--jobs", "1000000"},
       {},
       {"j1", "j2"},
       4998,
       "converted 2, already converted 0, failed 4998, skipped 0\n"},
      {"no thread for the workers",
       VELMORA_C_HOST,
       {"no-threads"},
       {"t0"},
       {"t1", "t2", "t3"},
       200,
       "first: converted 1, already converted 0, failed 0, skipped 0\n"
       "tight: error 7 \\(Velmora\\): Out of memory: the batch cannot start its 128 workers "
       "\\([^\n]+\\)\n"
       "room: converted 3, already converted 0, failed 200, skipped 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.head;
    args.push_back(db.Dsn("ENG"));
    for (const std::string& name : c.after) db.StoreReport(name, doc, "DOC");
    args.insert(args.end(), c.after.begin(), c.after.end());
    for (const std::string& name : c.real) {
      db.StoreReport(name, doc, "DOC");
      args.push_back(name);
    }
    for (int i = 0; i < c.missing; ++i) args.push_back("missing " + std::to_string(i));
    const test::CliResult run = test::RunCliProgram(c.program, args);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.pattern))) << run.out << run.err;
    for (const std::string& name : c.real) {
      EXPECT_EQ(db.ReportColumn("FChecked", name).ToLong(), 1) << name;
    }
  }
}

}  // namespace
}  // namespace velmora
