// The whole conversion of stored reports into pages, on each database with real LibreOffice.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/factory.h"
#include "platform/office_application.h"
#include "platform/variant.h"
#include "service/conversion_service.h"
#include "support/bound_folder.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "support/small_disk.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::ReadFile;
using test::TestInstallation;

const std::string kInclude = "\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n";

using test::FileBytes;
using test::Files;
using test::SamplePath;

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
  // The page a converted report records, as a file path.
  std::string PageOf(const std::string& name) {
    std::string reference = db().ReportColumn("FPath", name).ToString();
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
    db().StoreReport(c.name, FileBytes(SamplePath(c.file)), c.type);
    ASSERT_EQ(process.ProcessAll(dsn, std::string(" ") + c.name + " "), "");

    std::string page = PageOf(c.name);
    std::string reference = "Doc/" + stdfs::path(page).filename().string();
    // The staged name keeps the type's case, so the page name shows nothing of it; the
    // group row records the same page.
    EXPECT_EQ(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup WHERE FRptGroupName = ?",
                              {Variant(c.name)})
                  .ToString(),
              reference);
    EXPECT_EQ(db().ReportColumn("FChecked", c.name).ToLong(), 1);
    EXPECT_TRUE(db().ReportColumn("FBinaryImg", c.name).IsNull());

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
  Bytes xls = FileBytes(SamplePath("report.xls"));
  Bytes truncated(xls.begin(), xls.begin() + static_cast<std::ptrdiff_t>(xls.size() / 3));
  db().StoreReport("noise", noise, "DOC");
  db().StoreReport("truncated", truncated, "XLS");
  db().StoreReport("good", FileBytes(SamplePath("report.doc")), "DOC");

  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  for (const char* name : {"noise", "truncated"}) {
    SCOPED_TRACE(name);
    std::string result = process.ProcessAll(dsn, name);
    EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
    EXPECT_EQ(db().ReportColumn("FChecked", name).ToLong(), 0);
    EXPECT_FALSE(db().ReportColumn("FBinaryImg", name).IsNull());
    EXPECT_TRUE(db().ReportColumn("FPath", name).IsNull());
  }
  // The documents stay in the database; their staging files are gone, also when the same
  // reports are tried again and again.
  for (int retry = 0; retry < 3; ++retry) {
    for (const char* name : {"noise", "truncated"}) EXPECT_NE(process.ProcessAll(dsn, name), "");
  }
  EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});

  EXPECT_EQ(process.ProcessAll(dsn, "good"), "");
  EXPECT_TRUE(stdfs::exists(PageOf("good")));
}

TEST_P(Pipeline, AnUnsupportedTypeStartsNoOffice) {
  db().StoreReport("pdf", Bytes(100, 1), "PDF");
  CountingFactory counting;
  test::ScopedFactory scoped(&counting);
  CProcess process;
  EXPECT_EQ(process.ProcessAll(db().Dsn("ENG"), "pdf"), "Wrong file format!");
  EXPECT_EQ(process.ProcessAll(db().Dsn("CHS"), "pdf"), "文件格式错误！");
  EXPECT_EQ(counting.offices, 0);
  EXPECT_TRUE(stdfs::is_directory(install_.page_dir()));
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
  EXPECT_EQ(db().ReportColumn("FChecked", "pdf").ToLong(), 0);
}

TEST_P(Pipeline, TheFirstReadMessageIsTheAnswer) {
  CProcess process;
  EXPECT_EQ(process.ProcessAll(db().Dsn("ENG"), "nothing"), "This report name does not exist!");
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FType, FChecked) VALUES ('empty', 'DOC', 0)");
  EXPECT_EQ(process.ProcessAll(db().Dsn("CHT"), "empty"), "該報表實體不存在！");
  EXPECT_FALSE(stdfs::exists(install_.staging_dir()));
}

// An office application that runs a hook after the page is saved, before the write-back.
struct HookedApplication : OfficeApplication {
  std::shared_ptr<OfficeApplication> real;
  std::function<void(const std::string& page)> after_save;
  void Open(const std::string& path) override { real->Open(path); }
  void SaveAs(const std::string& path, std::int16_t format) override {
    real->SaveAs(path, format);
    if (after_save) after_save(path);
  }
  void Close(std::int16_t save) override { real->Close(save); }
};
struct HookedFactory : FactoryWrapper {
  std::function<void(const std::string& page)> after_save;
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    auto app = std::make_shared<HookedApplication>();
    app->real = FactoryWrapper::CreateOfficeApplication(id);
    app->after_save = std::exchange(after_save, nullptr);
    return app;
  }
};

TEST_P(Pipeline, ADocumentUploadedDuringTheConversionIsNotLost) {
  db().StoreReport("race", FileBytes(SamplePath("report.doc")), "DOC");
  const Bytes upload = FileBytes(SamplePath("report.xls"));
  HookedFactory hooked;
  hooked.after_save = [&](const std::string& page) {
    // A folder of pictures beside the page, as an office may save one.
    const std::string files = page.substr(0, page.size() - 4) + "_files";
    stdfs::create_directory(files);
    test::WriteFile(files + "/image001.png", "picture");
    db().Execute(
        "UPDATE t_RPT_EISDOC SET FBinaryImg = ?, FType = 'XLS', FChecked = 0 "
        "WHERE FName = 'race'",
        {Variant(upload)});
  };
  test::ScopedFactory scoped(&hooked);
  CProcess process;
  const std::string dsn = db().Dsn("ENG");

  const std::string result = process.ProcessAll(dsn, "race");
  EXPECT_EQ(result.rfind("EISUpdImgAndPath error description: ", 0), 0u) << result;
  EXPECT_EQ(db().ReportColumn("FChecked", "race").ToLong(), 0);
  EXPECT_EQ(db().ReportColumn("FBinaryImg", "race"), Variant(upload));
  EXPECT_TRUE(db().ReportColumn("FPath", "race").IsNull());
  EXPECT_TRUE(
      db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup WHERE FRptGroupName = 'race'").IsNull());
  EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
  // Nothing records the old document's page: it is not left behind, nor its pictures.
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});

  // The next run converts the new document.
  EXPECT_EQ(process.ProcessAll(dsn, "race"), "");
  EXPECT_NE(ReadFile(PageOf("race")).find("January"), std::string::npos);

  // The public write-back records any page that is there, whatever the document.
  db().Execute("UPDATE t_RPT_EISDOC SET FBinaryImg = ?, FChecked = 0 WHERE FName = 'race'",
               {Variant(upload)});
  install_.PlacePage("rpt20240131174502.asp");
  EXPECT_EQ(process.EISUpdImgAndPath(dsn, "race", "rpt20240131174502.XLS"), "");
  EXPECT_EQ(db().ReportColumn("FPath", "race").ToString(), "Doc/rpt20240131174502.asp");
  EXPECT_TRUE(db().ReportColumn("FBinaryImg", "race").IsNull());
}

TEST_P(Pipeline, ATypeThatCannotFormAFileNameIsTheStagingStepsMessage) {
  struct Case {
    const char* what;
    std::string type;
    std::string message;  // how the answer begins
  };
  const Case cases[] = {
      {"a separator", "x/y", "PutDoc error description: Bad file name or number"},
      {"a colon", "a:b", "PutDoc error description: Bad file name or number"},
      {"too long", std::string(300, 'x'), "PutDoc error description: File name too long"},
      {"not ASCII", "文档", "Wrong file format!"},
  };
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The PostgreSQL schema holds types of up to 20 characters, too few for a long name.
    if (db().is_postgresql() && c.type.size() > 20) continue;
    db().StoreReport(c.what, FileBytes(SamplePath("report.doc")), c.type);
    std::string result;
    EXPECT_NO_THROW(result = process.ProcessAll(dsn, c.what));
    EXPECT_EQ(result.rfind(c.message, 0), 0u) << result;
    EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
    EXPECT_EQ(db().ReportColumn("FChecked", c.what).ToLong(), 0);
  }
}

// The page written and the page recorded follow one rule, in characters: a type whose
// last three characters are "DOC" behind a character of two bytes.
TEST_P(Pipeline, PageAndReferenceAgreeForATypeThatIsNotAscii) {
  db().StoreReport("accent", FileBytes(SamplePath("report.doc")), "éDOC");
  CProcess process;
  ASSERT_EQ(process.ProcessAll(db().Dsn("ENG"), "accent"), "");
  const std::string page = PageOf("accent");
  EXPECT_TRUE(stdfs::exists(page)) << page;
  std::vector<std::string> pages;
  for (const std::string& name : Files(install_.page_dir())) {
    if (name.ends_with(".asp")) pages.push_back(name);
  }
  EXPECT_EQ(pages, std::vector<std::string>{stdfs::path(page).filename()});
}

// The page folder's disk is nearly full: the office's page does not fit, the report keeps its
// document and stays unconverted, nothing of the page is left, and once there is room again
// the next run converts it.
TEST_P(Pipeline, ANearlyFullPageFolderLosesNoDocument) {
  db().StoreReport("full", FileBytes(SamplePath("report.doc")), "DOC");
  stdfs::create_directories(install_.sys_path() + "/TWWEB");
  test::SmallDisk disk(install_.page_dir(), 256 * 1024);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a small file system here: errno " << disk.error();
  ASSERT_TRUE(disk.LeaveFree(4096));
  CProcess process;
  const std::string dsn = db().Dsn("ENG");
  const std::string result = process.ProcessAll(dsn, "full");
  EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
  EXPECT_EQ(db().ReportColumn("FChecked", "full").ToLong(), 0);
  EXPECT_EQ(db().ReportColumn("FBinaryImg", "full").AsBytes(), FileBytes(SamplePath("report.doc")));
  EXPECT_TRUE(db().ReportColumn("FPath", "full").IsNull());
  EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{"filler"});

  disk.Empty();
  EXPECT_EQ(process.ProcessAll(dsn, "full"), "");
  EXPECT_TRUE(stdfs::exists(PageOf("full")));
}

// A write-back that does not commit leaves nothing in the page folder, neither the page nor
// what was saved beside it: no row records the page, so nobody could open it and nothing
// would ever remove it. The report keeps its document, unconverted.
TEST_P(Pipeline, AWriteBackThatDoesNotCommitLeavesNoPage) {
  const Bytes document = FileBytes(SamplePath("report.doc"));
  struct Case {
    const char* what;
    bool postgresql_only;
    // Breaks the store for the write-back of report name; returns the description to use.
    std::function<std::string(const std::string& name)> brake;
  };
  std::unique_ptr<test::BoundFolder> view;
  const std::string database = db().sqlite_file();
  // A trigger function that ends the backend that runs it.
  const auto create_kill = [&] {
    db().Execute(
        "CREATE FUNCTION vt_kill() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(30); "
        "RETURN NEW; END $$");
  };
  const auto dsn_with = [&](const std::string& connect_string) {
    return "ConnectString={" + connect_string + "};DBMS Name=" + db().dbms_name() +
           ";DBMS Version=" + db().dbms_version() + ";Language=ENG";
  };
  const Case cases[] = {
      {"the group table missing", false,
       [&](const std::string&) {
         db().Execute("ALTER TABLE t_Zq_RptGroup RENAME TO t_vt_away");
         return db().Dsn("ENG");
       }},
      {"a store that may only be read", false,
       [&](const std::string&) -> std::string {
         if (db().is_postgresql()) {
           std::string cs = db().connect_string();
           const std::string set = "SET search_path TO ";
           const std::size_t at = cs.find(set);
           const std::string schema = cs.substr(at + set.size());
           cs = cs.substr(0, at) + "SELECT set_config('search_path', '" + schema +
                "', false), set_config('default_transaction_read_only', 'on', false)";
           return dsn_with(cs);
         }
         view = std::make_unique<test::BoundFolder>(stdfs::path(database).parent_path().string(),
                                                    true);
         if (!view->mounted()) return "";
         return dsn_with("Driver=SQLite3;Database=" + view->path() + "/" +
                         stdfs::path(database).filename().string());
       }},
      {"refused at the commit", false,
       [&](const std::string&) {
         if (db().is_postgresql()) {
           db().Execute(
               "CREATE FUNCTION vt_refuse() RETURNS trigger LANGUAGE plpgsql AS "
               "$$ BEGIN RAISE EXCEPTION 'refused at the commit'; END $$");
           db().Execute(
               "CREATE CONSTRAINT TRIGGER vt_at_commit AFTER UPDATE ON t_RPT_EISDOC "
               "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vt_refuse()");
           return db().Dsn("ENG");
         }
         // A foreign key checked at the commit, which the group row's update breaks.
         db().Execute("CREATE TABLE t_vt_parent (id INTEGER PRIMARY KEY)");
         db().Execute(
             "ALTER TABLE t_Zq_RptGroup ADD COLUMN vt_ref INTEGER REFERENCES t_vt_parent(id) "
             "DEFERRABLE INITIALLY DEFERRED");
         db().Execute(
             "CREATE TRIGGER vt_break AFTER UPDATE OF FAspPage ON t_Zq_RptGroup BEGIN "
             "UPDATE t_Zq_RptGroup SET vt_ref = 999 WHERE rowid = NEW.rowid; END");
         return dsn_with(db().connect_string() + ";FKSupport=1");
       }},
      {"the connection killed at an update", true,
       [&](const std::string&) {
         create_kill();
         db().Execute(
             "CREATE TRIGGER vt_at_update BEFORE UPDATE ON t_Zq_RptGroup FOR EACH ROW "
             "EXECUTE FUNCTION vt_kill()");
         return db().Dsn("ENG");
       }},
      {"the connection killed at the commit", true,
       [&](const std::string&) {
         create_kill();
         db().Execute(
             "CREATE CONSTRAINT TRIGGER vt_at_commit AFTER UPDATE ON t_RPT_EISDOC "
             "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vt_kill()");
         return db().Dsn("ENG");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.postgresql_only && !db().is_postgresql()) continue;
    // A fresh store for each case, with the report and its group row.
    db().Execute("DROP TABLE IF EXISTS t_vt_away");
    db().Execute("DROP TABLE IF EXISTS t_Zq_RptGroup");
    db().Execute("DROP TABLE IF EXISTS t_RPT_EISDOC");
    db().Execute("DROP TABLE IF EXISTS t_vt_parent");
    if (db().is_postgresql()) {
      db().Execute("DROP FUNCTION IF EXISTS vt_refuse() CASCADE");
      db().Execute("DROP FUNCTION IF EXISTS vt_kill() CASCADE");
    }
    db().Execute("DROP TABLE IF EXISTS t_SupportedProc");
    db().Execute("DROP TABLE IF EXISTS t_DataTypeInfo");
    db().CreateSchema();
    db().StoreReport("r", document, "DOC");
    view.reset();
    const std::string dsn = c.brake("r");
    if (dsn.empty()) {
      ADD_FAILURE() << "cannot make a read-only view of the store here";
      continue;
    }
    HookedFactory hooked;
    hooked.after_save = [](const std::string& page) {
      // A folder of pictures beside the page, as an office may save one.
      const std::string files = page.substr(0, page.size() - 4) + "_files";
      stdfs::create_directory(files);
      test::WriteFile(files + "/image001.png", "picture");
    };
    test::ScopedFactory scoped(&hooked);
    CProcess process;
    const std::string result = process.ProcessAll(dsn, "r");
    EXPECT_EQ(result.rfind("EISUpdImgAndPath error description: ", 0), 0u) << result;
    EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
    EXPECT_EQ(Files(install_.staging_dir()), std::vector<std::string>{});
    view.reset();
    EXPECT_EQ(db().ReportColumn("FChecked", "r").ToLong(), 0);
    EXPECT_EQ(db().ReportColumn("FBinaryImg", "r"), Variant(document));
    EXPECT_TRUE(db().ReportColumn("FPath", "r").IsNull());
  }
}

// Two callers convert one report at the same time (two scripts, say), both having read it
// before either records its page: both answer "", and one page stays, the one recorded.
TEST_P(Pipeline, TwoCallersAtOnceLeaveOnePage) {
  db().StoreReport("twice", FileBytes(SamplePath("report.doc")), "DOC");
  // Lets no conversion into an office before both have read the report.
  struct Meeting : FactoryWrapper {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++count;
        arrived.notify_all();
        arrived.wait(lock, [this] { return count >= 2; });
      }
      return FactoryWrapper::CreateOfficeApplication(id);
    }
  } meeting;
  test::ScopedFactory scoped(&meeting);
  const std::string dsn = db().Dsn("ENG");
  std::string results[2];
  bool elsewhere[2] = {false, false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      ConversionService process;
      results[i] = process.Convert(dsn, "twice", &elsewhere[i], nullptr).Localize("ENG");
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(results[0], "");
  EXPECT_EQ(results[1], "");
  // One of them recorded its page; the other learned that the report was converted
  // elsewhere.
  EXPECT_NE(elsewhere[0], elsewhere[1]);
  std::vector<std::string> pages;
  for (const std::string& name : Files(install_.page_dir())) {
    if (name.ends_with(".asp")) pages.push_back(name);
  }
  EXPECT_EQ(pages, std::vector<std::string>{stdfs::path(PageOf("twice")).filename()});
  EXPECT_EQ(db().ReportColumn("FChecked", "twice").ToLong(), 1);
}

// A document holding a picture of about 1 MB, beside a linked picture and a chart, whose page
// folder's disk has room for the page but not for the large picture: the office leaves the
// picture out of the page and reports success, and the tags of the linked picture and of the
// chart's picture do not stand in for the one that is missing: the page is not taken. The
// report keeps its document and stays unconverted, nothing of the page or its pictures is
// left, and with room to spare on the same disk the next run converts it with its pictures.
TEST_P(Pipeline, APictureThatDoesNotFitLosesNoDocument) {
  struct Case {
    const char* file;
    const char* type;
  };
  for (const Case& c : {Case{"large-picture.doc", "DOC"}, Case{"large-picture.xls", "XLS"}}) {
    SCOPED_TRACE(c.file);
    const std::string name = std::string("picture ") + c.type;
    const Bytes document = FileBytes(SamplePath(std::string("fixtures/") + c.file));
    db().StoreReport(name, document, c.type);
    stdfs::create_directories(install_.sys_path() + "/TWWEB");
    test::SmallDisk disk(install_.page_dir(), 4 * 1024 * 1024);
    if (!disk.mounted())
      GTEST_SKIP() << "cannot mount a small file system here: errno " << disk.error();
    CProcess process;
    const std::string dsn = db().Dsn("ENG");
    for (const std::uint64_t free_bytes : {16 * 1024, 64 * 1024, 256 * 1024, 900 * 1024}) {
      SCOPED_TRACE(free_bytes);
      ASSERT_TRUE(disk.LeaveFree(free_bytes));
      const std::string result = process.ProcessAll(dsn, name);
      EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
      ASSERT_EQ(db().ReportColumn("FChecked", name).ToLong(), 0);
      EXPECT_EQ(db().ReportColumn("FBinaryImg", name).AsBytes(), document);
      EXPECT_TRUE(db().ReportColumn("FPath", name).IsNull());
      EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{"filler"});
    }

    ASSERT_TRUE(disk.LeaveFree(3 * 1024 * 1024));
    ASSERT_EQ(process.ProcessAll(dsn, name), "");
    const std::string page = ReadFile(PageOf(name));
    // The large picture, the chart's and the linked one (by its link).
    const std::vector<std::string> pictures = test::PictureSources(page);
    ASSERT_EQ(pictures.size(), 3u) << page;
    std::vector<std::string> beside;
    for (const std::string& source : pictures) {
      if (source.starts_with("http:")) continue;
      beside.push_back(ReadFile(install_.page_dir() + source));
    }
    ASSERT_EQ(beside.size(), 2u) << page;
    std::sort(beside.begin(), beside.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    EXPECT_GT(beside[0].size(), 1000000u);
    EXPECT_EQ(beside[0].substr(beside[0].size() - 8, 4), "IEND");
    EXPECT_GT(beside[1].size(), 100u) << "the chart's picture";
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(Pipeline);

}  // namespace
}  // namespace velmora
