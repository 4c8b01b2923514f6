// A report converted again after a new upload of its document: the page it had before and
// the files beside it go once the new page is recorded, and nothing else does. On each
// database with real LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/variant.h"
#include "service/batch_converter.h"
#include "support/db.h"
#include "support/fault_injection_env.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::FileBytes;
using test::Files;
using test::SamplePath;
using test::TestInstallation;

// Collects what each report ended with.
struct Endings : BatchObserver {
  std::vector<std::string> messages;
  void Ended(const std::string& name, BatchOutcome outcome, const std::string& message, std::size_t,
             std::size_t) override {
    if (outcome == BatchOutcome::kConverted) messages.push_back(name + ": " + message);
  }
};

class PreviousPages : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    db().CreateSchema();
    document_ = FileBytes(SamplePath("fixtures/large-picture.doc"));
  }

  // A new upload of the report's document, as `store upload` makes it.
  void Reupload(const std::string& name) {
    db().Execute(
        "UPDATE t_RPT_EISDOC SET FBinaryImg = ?, FType = 'DOC', FChecked = 0 "
        "WHERE FName = ?",
        {Variant(document_), Variant(name)});
  }
  // The page name the report's row records.
  std::string PageOf(const std::string& name) {
    const std::string reference = db().ReportColumn("FPath", name).ToString();
    EXPECT_EQ(reference.rfind("Doc/", 0), 0u) << reference;
    return reference.substr(4);
  }
  // The names in the page folder of the page's own shape: the page and its pictures.
  std::vector<std::string> FilesOf(const std::string& page) {
    const std::string base = page.substr(0, page.size() - 4);
    std::vector<std::string> own;
    for (const std::string& file : Files(install_.page_dir())) {
      if (file == page || file.rfind(base + "_", 0) == 0) own.push_back(file);
    }
    return own;
  }

  TestInstallation install_;
  Bytes document_;
};

// Four uploads, each converted (by the operation and by a batch, which writes back on
// SQLite together with others): one page is left with its pictures, the recorded one; the
// page of another report stays.
TEST_P(PreviousPages, ReuploadsLeaveOnlyTheRecordedPage) {
  db().StoreReport("other", FileBytes(SamplePath("report.doc")), "DOC");
  db().StoreReport("pictures", document_, "DOC");
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  ASSERT_EQ(process.ProcessAll(dsn, "other"), "");
  const std::vector<std::string> other = FilesOf(PageOf("other"));
  ASSERT_FALSE(other.empty());

  for (int upload = 1; upload <= 4; ++upload) {
    SCOPED_TRACE(upload);
    if (upload > 1) Reupload("pictures");
    if (upload % 2 == 1) {
      ASSERT_EQ(process.ProcessAll(dsn, "pictures"), "");
    } else {
      Endings endings;
      const std::vector<std::string> names{"pictures"};
      BatchOptions options;
      options.observer = &endings;
      EXPECT_EQ(ConvertBatch(dsn, &names, options).converted, 1);
      EXPECT_EQ(endings.messages, std::vector<std::string>{"pictures: "});
    }
    const std::string page = PageOf("pictures");
    std::vector<std::string> expected = FilesOf(page);
    ASSERT_GE(expected.size(), 2u) << "the page and its picture";
    expected.insert(expected.end(), other.begin(), other.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(install_.page_dir()), expected);
  }
}

// The page recorded before is kept when another row still names it (another report's, or a
// group row), and a reference of another shape than a conversion records removes nothing.
// A symbolic link under the old page's name is removed itself, never what it points at.
TEST_P(PreviousPages, APageAnotherRowNamesIsNeverRemoved) {
  struct Case {
    const char* what;
    const char* name_it;    // run with the old page's reference, twice ("" for none)
    const char* reference;  // the report's page before, "" for the one converted
    bool kept;
  };
  const Case cases[] = {
      {"another report's row", "UPDATE t_RPT_EISDOC SET FPath = ? WHERE FName = 'namer'", "", true},
      {"another group's row", "UPDATE t_Zq_RptGroup SET FAspPage = ? WHERE FRptGroupName = 'namer'",
       "", true},
      {"no other row", "", "", false},
      {"a path out of the folder", "", "Doc/../M_Eis/%s", true},
      {"no page reference", "", "%s", true},
  };
  db().StoreReport("namer", FileBytes(SamplePath("report.doc")), "DOC");
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "report " + std::to_string(++n);
    db().StoreReport(name, document_, "DOC");
    ASSERT_EQ(process.ProcessAll(dsn, name), "");
    const std::string old_page = PageOf(name);
    const std::vector<std::string> old_files = FilesOf(old_page);
    ASSERT_GE(old_files.size(), 2u);
    if (*c.name_it) db().Execute(c.name_it, {Variant("Doc/" + old_page)});
    if (*c.reference) {
      char reference[512];
      std::snprintf(reference, sizeof reference, c.reference, old_page.c_str());
      db().Execute("UPDATE t_RPT_EISDOC SET FPath = ? WHERE FName = ?",
                   {Variant(reference), Variant(name)});
    }
    Reupload(name);
    ASSERT_EQ(process.ProcessAll(dsn, name), "");
    EXPECT_NE(PageOf(name), old_page);
    EXPECT_EQ(FilesOf(old_page), c.kept ? old_files : std::vector<std::string>{});
    EXPECT_GE(FilesOf(PageOf(name)).size(), 2u);
    if (*c.name_it) db().Execute(c.name_it, {Variant("Doc/elsewhere.asp")});
  }

  // A link in the old page's place.
  db().StoreReport("linked", document_, "DOC");
  ASSERT_EQ(process.ProcessAll(dsn, "linked"), "");
  const std::string old_page = PageOf("linked");
  const test::TempDir outside;
  const std::string target = outside / "kept.asp";
  test::WriteFile(target, "<html></html>");
  stdfs::remove(install_.page_dir() + old_page);
  stdfs::create_symlink(target, install_.page_dir() + old_page);
  Reupload("linked");
  ASSERT_EQ(process.ProcessAll(dsn, "linked"), "");
  EXPECT_EQ(FilesOf(old_page), std::vector<std::string>{});
  EXPECT_EQ(test::ReadFile(target), "<html></html>");
}

// A file of the old page that cannot be taken away is a warning of the converted report,
// never its failure: the new page is recorded and the rest of the old one goes.
TEST_P(PreviousPages, AFileThatCannotBeRemovedIsAWarning) {
  db().StoreReport("stuck", document_, "DOC");
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  ASSERT_EQ(process.ProcessAll(dsn, "stuck"), "");
  const std::string old_page = PageOf("stuck");
  const std::string base = old_page.substr(0, old_page.size() - 4);
  const std::vector<std::string> old_files = FilesOf(old_page);
  ASSERT_GE(old_files.size(), 2u);
  Reupload("stuck");

  Endings endings;
  {
    test::FaultInjectionEnv env;
    ScopedEnv scoped(&env);
    env.FailNext(test::FaultInjectionEnv::Op::kRename, "*/.velmora-*/" + base + "_asp_*", EACCES);
    const std::vector<std::string> names{"stuck"};
    BatchOptions options;
    options.observer = &endings;
    const BatchSummary summary = ConvertBatch(dsn, &names, options);
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(env.injected(), 1);
  }
  ASSERT_EQ(endings.messages.size(), 1u);
  const std::string& warning = endings.messages.front();
  EXPECT_EQ(warning.rfind("stuck: the page it had before was not removed: ", 0), 0u) << warning;
  EXPECT_NE(warning.find(std::strerror(EACCES)), std::string::npos) << warning;
  EXPECT_NE(PageOf("stuck"), old_page);
  EXPECT_EQ(db().ReportColumn("FChecked", "stuck").ToLong(), 1);
  // The page itself went; the picture that could not be taken stays.
  const std::vector<std::string> left = FilesOf(old_page);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().rfind(base + "_asp_", 0), 0u);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(PreviousPages);

}  // namespace
}  // namespace velmora
