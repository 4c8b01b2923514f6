// Conversions whose file system fails under them, on each database with real LibreOffice: a
// staging file that cannot be written (a full disk, a write error), a private copy that does
// not fit, a staging file that cannot be deleted, a page that cannot be moved into place. The
// faults come from an Env that breaks single calls of the real one (FaultInjectionEnv), so
// these run without root; the nearly full disks of pipeline_test.cpp, which need a mount,
// show the same with a real file system where they can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/system.h"
#include "platform/variant.h"
#include "service/leftovers.h"
#include "support/db.h"
#include "support/fault_injection_env.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::FaultInjectionEnv;
using test::ReadFile;
using test::TestInstallation;
using Op = FaultInjectionEnv::Op;

using test::FileBytes;
using test::Files;
using test::SamplePath;

// What this process left in the temporary folder: private folders carrying its tag.
std::vector<std::string> OwnPrivateFolders(const std::string& tag) {
  std::vector<std::string> names;
  for (const std::string& name : Files(sys::TemporaryFolder())) {
    if (name.starts_with(".velmora-" + tag + "-")) names.push_back(name);
  }
  return names;
}

class FileFaults : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    db().CreateSchema();
    stdfs::create_directories(install_.page_dir());
  }
  // The report is as it was stored: unconverted, its document whole, no page recorded.
  void ExpectUnconverted(const std::string& name, const Bytes& document) {
    EXPECT_EQ(db().ReportColumn("FChecked", name).ToLong(), 0);
    EXPECT_EQ(db().ReportColumn("FBinaryImg", name).AsBytes(), document);
    EXPECT_TRUE(db().ReportColumn("FPath", name).IsNull());
  }
  // After the fault is gone, the next run converts the report.
  void ExpectConvertedNext(CProcess& process, const std::string& name) {
    ASSERT_EQ(process.ProcessAll(db().Dsn("ENG"), name), "");
    const std::string reference = db().ReportColumn("FPath", name).ToString();
    ASSERT_EQ(reference.rfind("Doc/", 0), 0u) << reference;
    EXPECT_TRUE(stdfs::exists(install_.page_dir() + reference.substr(4)));
  }

  TestInstallation install_;
};

// The staging file cannot be written whole: the disk fills before its first byte or in the
// middle of the document, or a write fails. The conversion gives the staging step's message
// with the system's text, and leaves no staging file (a part of the document would keep a full
// disk full) and no page; the report keeps its document, unconverted, and converts once the
// disk has room again.
TEST_P(FileFaults, AStagingFileThatCannotBeWrittenLosesNoDocument) {
  struct Case {
    const char* what;
    std::function<void(FaultInjectionEnv&)> fault;
    int error;
  };
  const Case cases[] = {
      {"a full disk", [](FaultInjectionEnv& env) { env.FillDiskAfter(0, "*/tmpDoc/rpt*"); },
       ENOSPC},
      {"a disk that fills in the middle of the document",
       [](FaultInjectionEnv& env) { env.FillDiskAfter(1500, "*/tmpDoc/rpt*"); }, ENOSPC},
      {"a failed write",
       [](FaultInjectionEnv& env) { env.FailNext(Op::kWrite, "*/tmpDoc/rpt*", EIO); }, EIO},
  };
  const Bytes document = FileBytes(SamplePath("report.doc"));
  ASSERT_GT(document.size(), 3000u);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "staging " + std::to_string(++n);
    db().StoreReport(name, document, "DOC");
    const std::vector<std::string> pages_before = Files(install_.page_dir());
    CProcess process;
    {
      FaultInjectionEnv env;
      ScopedEnv scoped(&env);
      c.fault(env);
      const std::string result = process.ProcessAll(db().Dsn("ENG"), name);
      EXPECT_EQ(result.rfind("PutDoc error description: ", 0), 0u) << result;
      EXPECT_NE(result.find(std::strerror(c.error)), std::string::npos) << result;
      EXPECT_GT(env.injected(), 0);
    }
    EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
    EXPECT_EQ(Files(install_.page_dir()), pages_before);
    ExpectUnconverted(name, document);
    ExpectConvertedNext(process, name);
  }
}

// The office's private copy of the document does not fit into the temporary folder: the
// conversion fails with the page step's message and leaves neither the copy's folder, nor the
// staging file, nor a page; the report keeps its document.
TEST_P(FileFaults, APrivateCopyThatDoesNotFitLeavesNoStagingFile) {
  const Bytes document = FileBytes(SamplePath("report.doc"));
  db().StoreReport("copy", document, "DOC");
  CProcess process;
  {
    FaultInjectionEnv env;
    ScopedEnv scoped(&env);
    env.FillDiskAfter(0, sys::TemporaryFolder() + "/.velmora-*");
    const std::string result = process.ProcessAll(db().Dsn("ENG"), "copy");
    EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
    EXPECT_NE(result.find(std::strerror(ENOSPC)), std::string::npos) << result;
    EXPECT_EQ(env.injected(), 1);
  }
  EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
  EXPECT_EQ(OwnPrivateFolders(leftovers::Tag()), std::vector<std::string>{});
  ExpectUnconverted("copy", document);
  ExpectConvertedNext(process, "copy");
}

// The staging file cannot be deleted after the page was made: the conversion gives the delete
// step's message, and the page is taken away again (no row would ever record it); the report
// keeps its document. The staging file stays for the next sweep.
TEST_P(FileFaults, AStagingFileThatCannotBeDeletedLeavesNoPage) {
  const Bytes document = FileBytes(SamplePath("report.doc"));
  db().StoreReport("undeletable", document, "DOC");
  CProcess process;
  {
    FaultInjectionEnv env;
    ScopedEnv scoped(&env);
    env.FailNext(Op::kDelete, "*/tmpDoc/rpt*", EACCES);
    const std::string result = process.ProcessAll(db().Dsn("ENG"), "undeletable");
    EXPECT_EQ(result.rfind("DeleteDoc error description: ", 0), 0u) << result;
    EXPECT_NE(result.find(std::strerror(EACCES)), std::string::npos) << result;
    EXPECT_EQ(env.injected(), 1);
  }
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
  ExpectUnconverted("undeletable", document);
  ExpectConvertedNext(process, "undeletable");
}

// The page cannot be moved into the page folder after the pictures it links went there
// first: nothing of the page is left there, its pictures neither; the report keeps its
// document and converts with its picture once the move works.
TEST_P(FileFaults, APageThatCannotBeMovedIntoPlaceLeavesNothingOfIt) {
  const Bytes document = FileBytes(SamplePath("fixtures/large-picture.doc"));
  db().StoreReport("picture", document, "DOC");
  CProcess process;
  {
    FaultInjectionEnv env;
    ScopedEnv scoped(&env);
    env.FailNext(Op::kRename, "*.asp", EACCES);
    const std::string result = process.ProcessAll(db().Dsn("ENG"), "picture");
    EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
    EXPECT_EQ(env.injected(), 1);
  }
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
  EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
  ExpectUnconverted("picture", document);
  ExpectConvertedNext(process, "picture");
  EXPECT_GT(Files(install_.page_dir()).size(), 1u) << "the page and its picture";
}

VELMORA_INSTANTIATE_DATABASE_TESTS(FileFaults);

}  // namespace
}  // namespace velmora
