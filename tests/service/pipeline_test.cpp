// The whole conversion of stored reports into pages, on each database with real LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/factory.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::ReadFile;
using test::TestInstallation;

const std::string kInclude = "\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n";

Bytes FileBytes(const std::string& path) {
  std::string s = ReadFile(path);
  return Bytes(s.begin(), s.end());
}

std::string Sample(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/samples/" + name;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (!stdfs::exists(dir)) return names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the office applications asked for.
struct CountingFactory : FactoryWrapper {
  int offices = 0;
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    ++offices;
    return FactoryWrapper::CreateOfficeApplication(id);
  }
};

class Pipeline : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    db().CreateSchema();
  }
  void Store(const std::string& name, const Bytes& document, const std::string& type) {
    db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
                 {Variant(name), Variant(document), Variant(type)});
    db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, 1)",
                 {Variant(name)});
  }
  Variant Column(const std::string& column, const std::string& name) {
    return db().QueryValue("SELECT " + column + " FROM t_RPT_EISDOC WHERE FName = ?",
                           {Variant(name)});
  }
  // The page a converted report records, as a file path.
  std::string PageOf(const std::string& name) {
    std::string reference = Column("FPath", name).ToString();
    EXPECT_EQ(reference.rfind("Doc/", 0), 0u) << reference;
    return install_.page_dir() + reference.substr(4);
  }

  TestInstallation install_;
};

TEST_P(Pipeline, ConvertsDocumentsAndWorkbooksIntoPages) {
  struct Case {
    const char* name;
    const char* file;
    const char* type;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"季度报表 doc", "report.doc", "DOC", {"本报告概述", "This report summarises"}},
      {"workbook", "report.xls", "xls", {"地区 Region", "January", "1250000"}},
  };
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.name, FileBytes(Sample(c.file)), c.type);
    ASSERT_EQ(process.ProcessAll(dsn, std::string(" ") + c.name + " "), "");

    std::string page = PageOf(c.name);
    std::string reference = "Doc/" + stdfs::path(page).filename().string();
    // The staged name keeps the type's case, so the page name shows nothing of it; the
    // group row records the same page.
    EXPECT_EQ(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup WHERE FRptGroupName = ?",
                              {Variant(c.name)})
                  .ToString(),
              reference);
    EXPECT_EQ(Column("FChecked", c.name).ToLong(), 1);
    EXPECT_TRUE(Column("FBinaryImg", c.name).IsNull());

    std::string html = ReadFile(page);
    for (const std::string& text : c.texts) EXPECT_NE(html.find(text), std::string::npos) << text;
    ASSERT_GE(html.size(), kInclude.size());
    EXPECT_EQ(html.substr(html.size() - kInclude.size()), kInclude);
  }
  EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});

  // Converted before: nothing happens, nothing is written.
  auto pages = Files(install_.page_dir());
  CountingFactory counting;
  test::ScopedFactory scoped(&counting);
  EXPECT_EQ(process.ProcessAll(dsn, "workbook"), "");
  EXPECT_EQ(counting.offices, 0);
  EXPECT_EQ(Files(install_.page_dir()), pages);
}

TEST_P(Pipeline, ADocumentTheOfficeCannotLoadStopsBeforeTheWriteBack) {
  std::mt19937 random(7);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  Bytes xls = FileBytes(Sample("report.xls"));
  Bytes truncated(xls.begin(), xls.begin() + static_cast<std::ptrdiff_t>(xls.size() / 3));
  Store("noise", noise, "DOC");
  Store("truncated", truncated, "XLS");
  Store("good", FileBytes(Sample("report.doc")), "DOC");

  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  for (const char* name : {"noise", "truncated"}) {
    SCOPED_TRACE(name);
    std::string result = process.ProcessAll(dsn, name);
    EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
    EXPECT_EQ(Column("FChecked", name).ToLong(), 0);
    EXPECT_FALSE(Column("FBinaryImg", name).IsNull());
    EXPECT_TRUE(Column("FPath", name).IsNull());
  }
  EXPECT_EQ(Files(install_.staging_dir()).size(), 2u);  // both staging files stay
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});

  EXPECT_EQ(process.ProcessAll(dsn, "good"), "");
  EXPECT_TRUE(stdfs::exists(PageOf("good")));
}

TEST_P(Pipeline, AnUnsupportedTypeStartsNoOffice) {
  Store("pdf", Bytes(100, 1), "PDF");
  CountingFactory counting;
  test::ScopedFactory scoped(&counting);
  CProcess process;
  EXPECT_EQ(process.ProcessAll(db().Dsn("ENG"), "pdf"), "Wrong file format!");
  EXPECT_EQ(process.ProcessAll(db().Dsn("CHS"), "pdf"), "文件格式错误！");
  EXPECT_EQ(counting.offices, 0);
  EXPECT_TRUE(stdfs::is_directory(install_.page_dir()));
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
  EXPECT_EQ(Column("FChecked", "pdf").ToLong(), 0);
}

TEST_P(Pipeline, TheFirstReadMessageIsTheAnswer) {
  CProcess process;
  EXPECT_EQ(process.ProcessAll(db().Dsn("ENG"), "nothing"), "This report name does not exist!");
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FType, FChecked) VALUES ('empty', 'DOC', 0)");
  EXPECT_EQ(process.ProcessAll(db().Dsn("CHT"), "empty"), "該報表實體不存在！");
  EXPECT_FALSE(stdfs::exists(install_.staging_dir()));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(Pipeline);

}  // namespace
}  // namespace velmora
