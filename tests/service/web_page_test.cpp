// The web page step (DocToHtml) with real LibreOffice: pages, the include line, refused
// types, documents the office cannot load, and offices that die or hang under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "env/globals.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/office/office_application.h"
#include "platform/office/office_pool.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/office_probe.h"
#include "support/process_access.h"
#include "support/small_disk.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::ReadFile;
using test::SamplePath;
using test::ScopedFactory;
using test::TestInstallation;
using test::WriteFile;
using Access = CProcessTestAccess;

constexpr const char* kIncludeTail = "\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n";

std::string ErrorPrefix(const std::string& language) {
  return LocalizeText("DocToHtml错误描述：", language);
}

// Puts a document into the installation's staging folder under a staged file name.
void Stage(const TestInstallation& install, const std::string& name, const std::string& bytes) {
  stdfs::create_directories(install.staging_dir());
  WriteFile(install.staging_dir() + name, bytes);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The private folders left in the page folder.
int PrivateFolders(const TestInstallation& install) {
  int count = 0;
  for (const auto& entry : stdfs::directory_iterator(install.page_dir())) {
    count += entry.path().filename().string().rfind(".velmora-", 0) == 0 ? 1 : 0;
  }
  return count;
}

// What DocToHtml did with its application objects.
struct AppLog {
  int created = 0;
  int released = 0;
  std::vector<std::string> calls;
  bool include_line_when_released = false;
  std::string page;  // the page path SaveAs was given
};

// Forwards to a pooled application and writes down the calls; a test hooks in a fault.
class LoggingApp : public OfficeApplication {
 public:
  LoggingApp(std::shared_ptr<OfficeApplication> real, AppLog& log)
      : real_(std::move(real)), log_(log) {}
  ~LoggingApp() override {
    ++log_.released;
    if (!log_.page.empty() && stdfs::exists(log_.page)) {
      log_.include_line_when_released =
          ReadFile(log_.page).find("zqPzentryDoc") != std::string::npos;
    }
  }
  void Open(const std::string& path) override {
    log_.calls.push_back("Open " + path);
    if (before_open) before_open(*real_);
    real_->Open(path);
  }
  void SaveAs(const std::string& path, std::int16_t format) override {
    log_.calls.push_back("SaveAs " + path + " " + std::to_string(format));
    log_.page = path;
    if (before_save) before_save(*real_);
    real_->SaveAs(path, format);
    if (after_save) after_save(path);
  }
  void Close(std::int16_t save_changes) override {
    log_.calls.push_back("Close " + std::to_string(save_changes));
    real_->Close(save_changes);
  }

  std::function<void(OfficeApplication&)> before_open;
  std::function<void(OfficeApplication&)> before_save;
  std::function<void(const std::string&)> after_save;

 private:
  std::shared_ptr<OfficeApplication> real_;
  AppLog& log_;
};

// A factory whose office applications are LoggingApps, set up by configure.
class LoggingFactory : public FactoryWrapper {
 public:
  std::shared_ptr<OfficeApplication> CreateOfficeApplication(const std::string& id) override {
    ids.push_back(id);
    if (fail_creation) throw Error(errc::kCantCreate, id, "no office here");
    auto app = std::make_shared<LoggingApp>(FactoryWrapper::CreateOfficeApplication(id), log);
    ++log.created;
    if (configure) configure(*app);
    return app;
  }

  AppLog log;
  std::vector<std::string> ids;
  bool fail_creation = false;
  std::function<void(LoggingApp&)> configure;
};

struct PageCase {
  const char* name;  // staged file name
  const char* sample;
  const char* prog_id;
  std::int16_t format;
  std::vector<std::string> texts;
};

class WebPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(WebPageTest, SavesThePageAndAppendsTheIncludeLine) {
  const PageCase& c = GetParam();
  TestInstallation install;
  ConversionService process;
  const std::string trimmed = TrimCopy(c.name);
  Stage(install, trimmed, ReadFile(SamplePath(c.sample)));
  LoggingFactory factory;
  ScopedFactory scoped(&factory);

  ASSERT_EQ(Access::DocToHtml(process, c.name), "");

  const std::string staged(c.name);
  const std::string page_path = install.page_dir() + staged.substr(0, staged.size() - 4) + ".asp";
  EXPECT_EQ(factory.ids, std::vector<std::string>{c.prog_id});
  // The office saves into a private folder inside the page folder, under the page's name.
  ASSERT_EQ(factory.log.calls.size(), 3u);
  // It reads a private copy of the staging file, in the temporary folder.
  std::string temp = stdfs::temp_directory_path().string();
  while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  EXPECT_TRUE(std::regex_match(
      factory.log.calls[0],
      std::regex("Open " + temp + "/\\.velmora-[0-9a-f]{8}-[0-9a-f]{24}/" + trimmed)))
      << factory.log.calls[0];
  EXPECT_TRUE(std::regex_match(
      factory.log.calls[1],
      std::regex("SaveAs " + install.page_dir() + "\\.velmora-[0-9a-f]{8}-[0-9a-f]{24}/" +
                 staged.substr(0, staged.size() - 4) + "\\.asp " + std::to_string(c.format))))
      << factory.log.calls[1];
  EXPECT_EQ(factory.log.calls[2], "Close 0");
  EXPECT_EQ(factory.log.released, 1);
  EXPECT_EQ(PrivateFolders(install), 0);
  EXPECT_FALSE(factory.log.include_line_when_released) << "released after appending";

  const std::string page = ReadFile(page_path);
  ASSERT_TRUE(EndsWith(page, kIncludeTail))
      << page.substr(page.size() > 200 ? page.size() - 200 : 0);
  const std::string saved = page.substr(0, page.size() - std::string(kIncludeTail).size());
  EXPECT_NE(saved.find("</html>"), std::string::npos);
  EXPECT_EQ(saved.find("zqPzentryDoc"), std::string::npos)
      << "the include line only once, at the end";
  const std::string text = test::PageText(saved);
  for (const std::string& expected : c.texts) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
  }
  // The staging file is DeleteDoc's to remove.
  EXPECT_TRUE(stdfs::exists(install.staging_dir() + trimmed));
}

const std::vector<std::string> kDocTexts = {
    "季度财务报告", "Quarterly Financial Report", "营业收入", "华东", "1,250,000", "Conclusion"};
const std::vector<std::string> kXlsTexts = {"收入 Revenue", "摘要 Summary", "华东 East", "412000",
                                            "3986050"};

INSTANTIATE_TEST_SUITE_P(
    Samples, WebPageTest,
    ::testing::Values(
        PageCase{"rpt20240131174502_0a1b2c3d4e5f6071.DOC", "report.doc", "Word.Application", 8,
                 kDocTexts},
        PageCase{"rpt20240131174502_0a1b2c3d4e5f6072.XLS", "report.xls", "Excel.Application", 44,
                 kXlsTexts},
        // The type's letter case as stored: compared upper-cased.
        PageCase{"rpt20240131174502_0a1b2c3d4e5f6073.xls", "report.xls", "Excel.Application", 44,
                 kXlsTexts},
        PageCase{"rpt20240131174502_0a1b2c3d4e5f6074.Doc", "report.doc", "Word.Application", 8,
                 kDocTexts},
        // The staging file is found by the trimmed name; the page keeps the name as given.
        PageCase{"  rpt20240131174502_0a1b2c3d4e5f6075.DOC", "report.doc", "Word.Application", 8,
                 kDocTexts}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(WebPage, ALaterConversionOfTheSameNameReplacesThePage) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_aaaaaaaaaaaaaaaa.XLS";
  Stage(install, name, ReadFile(SamplePath("report.xls")));
  ASSERT_EQ(Access::DocToHtml(process, name), "");
  ASSERT_EQ(Access::DocToHtml(process, name), "");
  const std::string page = ReadFile(install.page_dir() + "rpt20240131174502_aaaaaaaaaaaaaaaa.asp");
  EXPECT_TRUE(EndsWith(page, kIncludeTail));
  EXPECT_EQ(page.find("zqPzentryDoc"), page.rfind("zqPzentryDoc"));
}

struct BadDocument {
  const char* label;
  const char* name;
  std::string bytes;
  const char* says = "";  // in the description
};

class WebPageRefusesTest : public ::testing::TestWithParam<BadDocument> {};

// What the office cannot load fails with the message: no page, the staging file kept.
TEST_P(WebPageRefusesTest, GivesTheMessageAndNoPage) {
  const BadDocument& c = GetParam();
  TestInstallation install;
  ConversionService process;
  Access::InitDsnContext(process, "ConnectString={x};Language=ENG");
  Stage(install, c.name, c.bytes);
  LoggingFactory factory;
  ScopedFactory scoped(&factory);

  const std::string result = Access::DocToHtml(process, c.name);
  EXPECT_EQ(result.rfind(ErrorPrefix("ENG"), 0), 0u) << result;
  EXPECT_GT(result.size(), ErrorPrefix("ENG").size()) << "the description follows the prefix";
  EXPECT_NE(result.find(c.says), std::string::npos) << result;
  EXPECT_EQ(factory.log.released, 1);
  EXPECT_TRUE(stdfs::is_empty(install.page_dir())) << "a page was written";
  EXPECT_TRUE(stdfs::exists(install.staging_dir() + c.name));

  // The next good document converts.
  const std::string good = "rpt20240131174503_0000000000000001.DOC";
  Stage(install, good, ReadFile(SamplePath("report.doc")));
  EXPECT_EQ(Access::DocToHtml(process, good), "");
}

std::string Truncated(const char* sample, std::size_t keep) {
  std::string bytes = ReadFile(SamplePath(sample));
  bytes.resize(keep);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, WebPageRefusesTest,
    ::testing::Values(BadDocument{"random", "rpt20240131174502_0000000000000001.DOC",
                                  test::RandomBytes(16384, 7)},
                      BadDocument{"truncated", "rpt20240131174502_0000000000000002.XLS",
                                  Truncated("report.xls", 4096)},
                      BadDocument{"text", "rpt20240131174502_0000000000000003.DOC",
                                  "not a document\r\n"},
                      BadDocument{"workbook_as_doc", "rpt20240131174502_0000000000000004.DOC",
                                  ReadFile(SamplePath("report.xls"))},
                      BadDocument{"random_xls", "rpt20240131174502_0000000000000005.xls",
                                  test::RandomBytes(9000, 8)},
                      BadDocument{"password_doc", "rpt20240131174502_0000000000000006.DOC",
                                  ReadFile(SamplePath("fixtures/report-password.doc")),
                                  "rpt20240131174502_0000000000000006.DOC is a Word 97-2003 "
                                  "document protected by a password"},
                      BadDocument{"password_xls", "rpt20240131174502_0000000000000007.XLS",
                                  ReadFile(SamplePath("fixtures/report-password.xls")),
                                  "rpt20240131174502_0000000000000007.XLS is an Excel 97-2003 "
                                  "workbook protected by a password"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WebPage, AMissingStagingFileGivesTheMessage) {
  TestInstallation install;
  ConversionService process;
  stdfs::create_directories(install.staging_dir());
  const std::string result = Access::DocToHtml(process, "rpt20240131174502_0000000000000009.DOC");
  EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
  EXPECT_NE(result.find("rpt20240131174502_0000000000000009.DOC"), std::string::npos) << result;
}

// Refused types: the page folder is made first, and no office is touched.
TEST(WebPage, OtherTypesGiveTheFormatMessageAfterMakingThePageFolder) {
  for (const char* name : {"rpt20240131174502.PDF", "rpt20240131174502.DOCX",
                           "rpt20240131174502.XLSX", "rpt20240131174502.txt", "DOC ", "x"}) {
    TestInstallation install;
    ConversionService process;
    Access::InitDsnContext(process, "ConnectString={x};Language=CHT");
    LoggingFactory factory;
    ScopedFactory scoped(&factory);
    ASSERT_FALSE(stdfs::exists(install.page_dir()));
    EXPECT_EQ(Access::DocToHtml(process, name), LocalizeText("文件格式错误！", "CHT")) << name;
    EXPECT_TRUE(stdfs::is_directory(install.page_dir())) << name;
    EXPECT_TRUE(factory.ids.empty()) << name;
  }
}

TEST(WebPage, AnExistingPageFolderIsLeftAsItIs) {
  TestInstallation install;
  ConversionService process;
  stdfs::create_directories(install.page_dir());
  WriteFile(install.page_dir() + "other.asp", "other page");
  EXPECT_EQ(Access::DocToHtml(process, "rpt20240131174502.PDF"),
            LocalizeText("文件格式错误！", ""));
  EXPECT_EQ(ReadFile(install.page_dir() + "other.asp"), "other page");
}

TEST(WebPage, AMissingWebFolderIsNotMadeAndGivesTheMessage) {
  TestInstallation install;
  ConversionService process;
  stdfs::remove_all(install.sys_path() + "/TWWEB");
  LoggingFactory factory;
  ScopedFactory scoped(&factory);
  const std::string result = Access::DocToHtml(process, "rpt20240131174502.DOC");
  EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
  EXPECT_FALSE(stdfs::exists(install.sys_path() + "/TWWEB"));
  EXPECT_TRUE(factory.ids.empty());
}

// The staging folder comes from the object's system path, the page folder from the
// registry as it reads at the call.
TEST(WebPage, ThePageFolderFollowsTheRegistryAtEachCall) {
  TestInstallation first;
  ConversionService process;
  const std::string name = "rpt20240131174502_0000000000000010.DOC";
  Stage(first, name, ReadFile(SamplePath("report.doc")));
  TestInstallation second;  // now the registry names another installation
  ASSERT_EQ(Access::DocToHtml(process, name), "");
  EXPECT_TRUE(stdfs::exists(second.page_dir() + "rpt20240131174502_0000000000000010.asp"));
  EXPECT_FALSE(stdfs::exists(first.page_dir()));
}

TEST(WebPage, NoOfficeGivesTheMessageWithTheCreationFailure) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_0000000000000011.XLS";
  Stage(install, name, ReadFile(SamplePath("report.xls")));
  LoggingFactory factory;
  factory.fail_creation = true;
  ScopedFactory scoped(&factory);
  EXPECT_EQ(Access::DocToHtml(process, name), ErrorPrefix("") + "no office here");
  EXPECT_TRUE(stdfs::is_empty(install.page_dir()));
}

TEST(WebPage, APageThatCannotBeAppendedToGivesTheMessage) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_0000000000000012.DOC";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  LoggingFactory factory;
  factory.configure = [](LoggingApp& app) {
    // The saved page gives way to a folder of its name, which no text stream opens.
    app.after_save = [](const std::string& page) {
      stdfs::remove(page);
      stdfs::create_directory(page);
    };
  };
  ScopedFactory scoped(&factory);
  const std::string result = Access::DocToHtml(process, name);
  EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
  EXPECT_GT(result.size(), ErrorPrefix("").size());
  EXPECT_EQ(factory.log.released, 1);
}

// A page the office did not write completely is never taken: the message, no page of its
// own left (an older page of the same name stays as it was), the staging file kept for
// DeleteDoc, and the next conversion succeeds.
struct BrokenSave {
  const char* label;
  std::function<void(const std::string&)> damage;  // done to the page the office saved
};

class WebPageIncompletePageTest : public ::testing::TestWithParam<BrokenSave> {};

TEST_P(WebPageIncompletePageTest, GivesTheMessageAndKeepsNoPage) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000c1.DOC";
  const std::string page = install.page_dir() + "rpt20240131174502_00000000000000c1.asp";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  stdfs::create_directories(install.page_dir());
  WriteFile(page, "the page of an earlier conversion");
  LoggingFactory factory;
  factory.configure = [&](LoggingApp& app) { app.after_save = GetParam().damage; };
  {
    ScopedFactory scoped(&factory);
    const std::string result = Access::DocToHtml(process, name);
    EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
    EXPECT_NE(result.find("rpt20240131174502_00000000000000c1.asp"), std::string::npos) << result;
    EXPECT_EQ(result.find(install.page_dir()), std::string::npos) << "names the server's folder";
  }
  EXPECT_EQ(ReadFile(page), "the page of an earlier conversion");
  EXPECT_EQ(PrivateFolders(install), 0);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(install.page_dir()), {}), 1);
  EXPECT_TRUE(stdfs::exists(install.staging_dir() + name));

  ASSERT_EQ(Access::DocToHtml(process, name), "");
  EXPECT_TRUE(EndsWith(ReadFile(page), kIncludeTail));
}

void CutTo(const std::string& path, std::size_t size) {
  stdfs::resize_file(path, size);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WebPageIncompletePageTest,
    ::testing::Values(
        BrokenSave{"empty", [](const std::string& page) { CutTo(page, 0); }},
        BrokenSave{"cut_short",
                   [](const std::string& page) { CutTo(page, stdfs::file_size(page) / 2); }},
        BrokenSave{"end_tag_cut",
                   [](const std::string& page) { CutTo(page, stdfs::file_size(page) - 3); }},
        BrokenSave{"not_written", [](const std::string& page) { stdfs::remove(page); }}),
    [](const auto& info) { return std::string(info.param.label); });

// The pictures a page shows from beside it: the src of each picture tag.
std::vector<std::string> PicturesOf(const std::string& page) {
  std::vector<std::string> names;
  static const std::regex src(R"(<img[^>]*\ssrc="?([^" >]+))", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), src); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

// A page whose picture the office did not write whole is never taken: the message naming
// the picture, nothing of the page or its pictures left, and the next conversion succeeds.
class WebPageIncompletePictureTest : public ::testing::TestWithParam<BrokenSave> {};

TEST_P(WebPageIncompletePictureTest, GivesTheMessageAndKeepsNoPage) {
  for (const char* type : {"DOC", "XLS"}) {
    SCOPED_TRACE(type);
    TestInstallation install;
    ConversionService process;
    const std::string name = std::string("rpt20240131174502_00000000000000c2.") + type;
    const std::string page = install.page_dir() + "rpt20240131174502_00000000000000c2.asp";
    Stage(install, name,
          ReadFile(SamplePath(std::string("fixtures/large-picture.") +
                              (std::string(type) == "DOC" ? "doc" : "xls"))));
    LoggingFactory factory;
    factory.configure = [&](LoggingApp& app) {
      app.after_save = [&](const std::string& saved) {
        const std::vector<std::string> pictures = PicturesOf(ReadFile(saved));
        ASSERT_EQ(pictures.size(), 1u);
        GetParam().damage(stdfs::path(saved).parent_path() / pictures[0]);
      };
    };
    {
      ScopedFactory scoped(&factory);
      const std::string result = Access::DocToHtml(process, name);
      EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
      EXPECT_NE(result.find("rpt20240131174502_00000000000000c2_asp_"), std::string::npos)
          << result;
      EXPECT_EQ(result.find(install.page_dir()), std::string::npos) << "names the server's folder";
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(install.page_dir()), {}), 0);

    ASSERT_EQ(Access::DocToHtml(process, name), "");
    const std::vector<std::string> pictures = PicturesOf(ReadFile(page));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_GT(stdfs::file_size(install.page_dir() + pictures[0]), 1000000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, WebPageIncompletePictureTest,
    ::testing::Values(BrokenSave{"empty", [](const std::string& picture) { CutTo(picture, 0); }},
                      BrokenSave{"cut_short",
                                 [](const std::string& picture) {
                                   CutTo(picture, stdfs::file_size(picture) / 2);
                                 }},
                      BrokenSave{"end_cut",
                                 [](const std::string& picture) {
                                   CutTo(picture, stdfs::file_size(picture) - 12);
                                 }},
                      BrokenSave{"not_written",
                                 [](const std::string& picture) { stdfs::remove(picture); }}),
    [](const auto& info) { return std::string(info.param.label); });

// What Word and Excel save on Windows: a page that loads its pictures, its list of files and
// its sheets from a folder beside it. Each file the page loads from there must be there and
// whole; what it only links to (hyperlinks, other hosts, folders elsewhere, text in scripts)
// is not looked for.
struct SavedBeside {
  const char* label;
  std::string page;  // what the office saved; FILES stands for the folder's name
  std::vector<std::pair<std::string, std::string>> files;  // in that folder
  bool taken;
};

const std::string kWholePng =
    std::string("\x89PNG\r\n\x1a\n", 8) + "data" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

class WebPageSavedBesideTest : public ::testing::TestWithParam<SavedBeside> {};

TEST_P(WebPageSavedBesideTest, TakesThePageOnlyWithEverythingItLoads) {
  const SavedBeside& c = GetParam();
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000c3.DOC";
  const std::string page = install.page_dir() + "rpt20240131174502_00000000000000c3.asp";
  const std::string folder = "rpt20240131174502_00000000000000c3_files";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  LoggingFactory factory;
  factory.configure = [&](LoggingApp& app) {
    app.after_save = [&](const std::string& saved) {
      WriteFile(saved, std::regex_replace(c.page, std::regex("FILES"), folder));
      const stdfs::path beside = stdfs::path(saved).parent_path() / folder;
      stdfs::create_directory(beside);
      for (const auto& [file, bytes] : c.files) WriteFile(beside / file, bytes);
    };
  };
  ScopedFactory scoped(&factory);
  const std::string result = Access::DocToHtml(process, name);
  if (c.taken) {
    EXPECT_EQ(result, "");
    EXPECT_TRUE(EndsWith(ReadFile(page), kIncludeTail));
  } else {
    EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
    EXPECT_NE(result.find(folder + "/image001.png"), std::string::npos) << result;
    EXPECT_EQ(std::distance(stdfs::directory_iterator(install.page_dir()), {}), 0);
  }
}

const std::string kWordPage =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"><head>"
    "<link rel=File-List href=\"FILES/filelist.xml\"><style>p.a{background:url(x.png)}</style>"
    "</head><body><p><!--[if gte vml 1]><v:shape><v:imagedata src=\"FILES/image001.png\" "
    "o:title=\"\"/></v:shape><![endif]--><![if !vml]><img width=227 height=219 "
    "src=\"FILES/image001.png\" v:shapes=\"_x0000_i1025\"><![endif]></p>"
    "<p><a href=\"other%20report.doc\">other</a> <img src=\"http://127.0.0.1:55555/a.png\"> "
    "<img src=\"../../elsewhere.png\"> <img src=\"data:image/png;base64,AAAA\"></p>"
    "<script>if (a<b src=\"nothing.png\") {}</script></body></html>";

INSTANTIATE_TEST_SUITE_P(
    Saves, WebPageSavedBesideTest,
    ::testing::Values(
        SavedBeside{"all_there",
                    kWordPage,
                    {{"filelist.xml", "<xml/>"}, {"image001.png", kWholePng}},
                    true},
        SavedBeside{"picture_missing", kWordPage, {{"filelist.xml", "<xml/>"}}, false},
        SavedBeside{"picture_cut_short",
                    kWordPage,
                    {{"filelist.xml", "<xml/>"}, {"image001.png", kWholePng.substr(0, 12)}},
                    false},
        SavedBeside{"unquoted_and_escaped",
                    "<html><body><img src=FILES/image%30%30%31.png width=1></body></html>",
                    {{"image001.png", kWholePng.substr(0, 12)}},
                    false}),
    [](const auto& info) { return std::string(info.param.label); });

// The page folder's disk has a few KB free: the office's page does not fit, and nothing of it
// is taken.
TEST(WebPage, ANearlyFullPageFolderGivesTheMessageAndNoPage) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000d1.DOC";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  test::SmallDisk disk(install.page_dir(), 256 * 1024);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a small file system here: errno " << disk.error();
  for (std::uint64_t free_bytes : {0, 4096, 8192}) {
    SCOPED_TRACE(free_bytes);
    ASSERT_TRUE(disk.LeaveFree(free_bytes));
    const std::string result = Access::DocToHtml(process, name);
    EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
    std::vector<std::string> left;
    for (const auto& entry : stdfs::directory_iterator(install.page_dir())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"filler"});
  }
  disk.Empty();
  ASSERT_EQ(Access::DocToHtml(process, name), "");
  EXPECT_TRUE(EndsWith(ReadFile(install.page_dir() + "rpt20240131174502_00000000000000d1.asp"),
                       kIncludeTail));
}

// Someone who may write to the page folder plants a symbolic link at the page's path: the
// page replaces the link, and the file it pointed at stays as it was.
TEST(WebPage, ALinkPlantedAtThePagePathIsReplacedNotWrittenThrough) {
  TestInstallation install;
  ConversionService process;
  test::TempDir elsewhere;
  const std::string victim = elsewhere / "precious.txt";
  WriteFile(victim, "precious");
  const std::string name = "rpt20240131174502_00000000000000e1.XLS";
  const std::string page = install.page_dir() + "rpt20240131174502_00000000000000e1.asp";
  Stage(install, name, ReadFile(SamplePath("report.xls")));
  stdfs::create_directories(install.page_dir());
  stdfs::create_symlink(victim, page);

  ASSERT_EQ(Access::DocToHtml(process, name), "");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(stdfs::is_symlink(page));
  EXPECT_TRUE(EndsWith(ReadFile(page), kIncludeTail));
}

// What an office saves beside the page, a folder of its pictures too, moves into the page
// folder with it; nothing is left of the private folder.
TEST(WebPage, AFolderSavedBesideThePageMovesWithIt) {
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000e3.DOC";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  LoggingFactory factory;
  factory.configure = [](LoggingApp& app) {
    app.after_save = [](const std::string& page) {
      const std::string files = page.substr(0, page.size() - 4) + "_files";
      stdfs::create_directory(files);
      WriteFile(files + "/image001.png", "picture");
    };
  };
  ScopedFactory scoped(&factory);
  ASSERT_EQ(Access::DocToHtml(process, name), "");
  EXPECT_EQ(ReadFile(install.page_dir() + "rpt20240131174502_00000000000000e3_files/image001.png"),
            "picture");
  EXPECT_TRUE(EndsWith(ReadFile(install.page_dir() + "rpt20240131174502_00000000000000e3.asp"),
                       kIncludeTail));
  EXPECT_EQ(PrivateFolders(install), 0);
}

// A staging or page folder that is a symbolic link is refused: nothing is read or written
// through it.
TEST(WebPage, ALinkedStagingOrPageFolderIsRefused) {
  for (const bool page_folder : {true, false}) {
    SCOPED_TRACE(page_folder ? "page folder" : "staging folder");
    TestInstallation install;
    ConversionService process;
    test::TempDir elsewhere;
    const std::string name = "rpt20240131174502_00000000000000e2.DOC";
    Stage(install, name, ReadFile(SamplePath("report.doc")));
    std::string linked = page_folder ? install.page_dir() : install.staging_dir();
    linked.pop_back();
    if (stdfs::exists(linked)) stdfs::rename(linked, elsewhere / "real");
    if (!page_folder) stdfs::create_directories(install.page_dir());
    stdfs::create_directories(elsewhere / "real");
    stdfs::create_symlink(elsewhere / "real", linked);
    LoggingFactory factory;
    ScopedFactory scoped(&factory);

    const std::string result = Access::DocToHtml(process, name);
    EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
    EXPECT_NE(result.find("symbolic link"), std::string::npos) << result;
    EXPECT_TRUE(factory.ids.empty()) << "an office was asked";
    if (page_folder) {
      EXPECT_TRUE(stdfs::is_empty(elsewhere / "real"));
    } else {
      EXPECT_TRUE(stdfs::is_empty(install.page_dir()));
    }
  }
}

// Someone who may write to the staging folder swaps the finished staging file for a link
// to a document only this service may read, as the office is about to open it: the office
// reads what was staged all the same, and the linked document is not published.
TEST(WebPage, AStagingFileSwappedForALinkIsNotWhatTheOfficeReads) {
  TestInstallation install;
  ConversionService process;
  test::TempDir elsewhere;
  const std::string secret = elsewhere / "secret.doc";
  WriteFile(secret, "<html><body><p>SECRET-PAYROLL-4711</p></body></html>\n");
  const std::string name = "rpt20240131174502_00000000000000f1.DOC";
  const std::string staged = install.staging_dir() + name;
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  LoggingFactory factory;
  factory.configure = [&](LoggingApp& app) {
    app.before_open = [&](OfficeApplication&) {
      stdfs::rename(staged, staged + ".x");
      stdfs::create_symlink(secret, staged);
      stdfs::remove(staged + ".x");
    };
  };
  ScopedFactory scoped(&factory);

  ASSERT_EQ(Access::DocToHtml(process, name), "");
  ASSERT_TRUE(stdfs::is_symlink(staged)) << "the swap did not happen";
  const std::string page =
      test::PageText(ReadFile(install.page_dir() + "rpt20240131174502_00000000000000f1.asp"));
  EXPECT_EQ(page.find("SECRET-PAYROLL"), std::string::npos) << page;
  EXPECT_NE(page.find("Quarterly Financial Report"), std::string::npos) << page;
  EXPECT_EQ(PrivateFolders(install), 0);
  EXPECT_EQ(ReadFile(secret), "<html><body><p>SECRET-PAYROLL-4711</p></body></html>\n");
}

// Someone who may write to the page folder cannot swap the folder the office reads its
// document from for a link to a folder of theirs, whose file links to a document only this
// service may read: that folder is not in the page folder.
TEST(WebPage, TheFolderTheOfficeReadsFromCannotBeSwappedByThePageFoldersWriters) {
  TestInstallation install;
  ConversionService process;
  test::TempDir elsewhere;
  const std::string secret = elsewhere / "secret.doc";
  WriteFile(secret, "<html><body><p>SECRET-PAYROLL-4711</p></body></html>\n");
  const std::string name = "rpt20240131174502_00000000000000f3.DOC";
  stdfs::create_directories(elsewhere / "planted");
  stdfs::create_symlink(secret, elsewhere / ("planted/" + name));
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  LoggingFactory factory;
  int swapped = 0;
  factory.configure = [&](LoggingApp& app) {
    app.before_open = [&](OfficeApplication&) {
      for (const auto& entry : stdfs::directory_iterator(install.page_dir())) {
        if (!stdfs::exists(entry.path() / name)) continue;
        stdfs::rename(entry.path(), elsewhere / ("hidden" + std::to_string(++swapped)));
        stdfs::create_directory_symlink(elsewhere / "planted", entry.path());
      }
    };
  };
  ScopedFactory scoped(&factory);

  const std::string result = Access::DocToHtml(process, name);
  EXPECT_EQ(swapped, 0) << "the office's document was in the page folder";
  ASSERT_EQ(result, "");
  const std::string page =
      test::PageText(ReadFile(install.page_dir() + "rpt20240131174502_00000000000000f3.asp"));
  EXPECT_EQ(page.find("SECRET-PAYROLL"), std::string::npos) << page;
  EXPECT_NE(page.find("Quarterly Financial Report"), std::string::npos) << page;
}

// What is under the staging file's name when the conversion starts must be a plain file of
// this user's that nothing else links to; anything else is refused before any office is
// asked, and nothing is left in the page folder.
TEST(WebPage, AStagingFileThatIsNotAPlainFileOfItsOwnIsRefused) {
  struct Case {
    const char* label;
    const char* says;
    std::function<void(const std::string& staged, const std::string& secret)> plant;
  };
  std::vector<Case> cases = {
      {"symbolic link", "Permission denied (a symbolic link)",
       [](const std::string& staged, const std::string& secret) {
         stdfs::create_symlink(secret, staged);
       }},
      {"hard link", "Permission denied (a file with other links)",
       [](const std::string& staged, const std::string& secret) {
         stdfs::create_hard_link(secret, staged);
       }},
      {"fifo", "Permission denied (not a plain file)",
       [](const std::string& staged, const std::string&) {
         ASSERT_EQ(::mkfifo(staged.c_str(), 0644), 0) << errno;
       }},
      {"folder", "Permission denied (not a plain file)",
       [](const std::string& staged, const std::string&) { stdfs::create_directory(staged); }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's file", "Permission denied (a file of another user)",
                     [](const std::string& staged, const std::string& secret) {
                       stdfs::copy_file(secret, staged);
                       ASSERT_EQ(::chown(staged.c_str(), 65534, 65534), 0) << errno;
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestInstallation install;
    ConversionService process;
    test::TempDir elsewhere;
    const std::string secret = elsewhere / "secret.doc";
    WriteFile(secret, ReadFile(SamplePath("report.doc")));
    const std::string name = "rpt20240131174502_00000000000000f2.DOC";
    stdfs::create_directories(install.staging_dir());
    stdfs::create_directories(install.page_dir());
    c.plant(install.staging_dir() + name, secret);
    LoggingFactory factory;
    ScopedFactory scoped(&factory);

    const std::string result = Access::DocToHtml(process, name);
    EXPECT_EQ(result, ErrorPrefix("") + c.says + ": " + install.staging_dir() + name);
    EXPECT_TRUE(factory.ids.empty()) << "an office was asked";
    EXPECT_TRUE(stdfs::is_empty(install.page_dir()));
    EXPECT_EQ(ReadFile(secret), ReadFile(SamplePath("report.doc")));
  }
}

// An office that dies or hangs in the middle of a conversion: the message, and the next
// conversion runs on a new office.
struct OfficeFault {
  const char* label;
  std::vector<std::string> registry;
  bool stop;         // SIGSTOP instead of SIGKILL
  bool before_open;  // else before SaveAs
};

class WebPageOfficeFaultTest : public ::testing::TestWithParam<OfficeFault> {};

TEST_P(WebPageOfficeFaultTest, GivesTheMessageAndTheNextConversionSucceeds) {
  const OfficeFault& c = GetParam();
  TestInstallation install(c.registry);
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000f1.DOC";
  Stage(install, name, ReadFile(SamplePath("report.doc")));
  pid_t victim = -1;
  {
    LoggingFactory factory;
    factory.configure = [&](LoggingApp& app) {
      auto fault = [&](OfficeApplication& real) {
        victim = office::LeasedOfficePid(real);
        ASSERT_GT(victim, 0);
        ::kill(victim, c.stop ? SIGSTOP : SIGKILL);
      };
      if (c.before_open) {
        app.before_open = fault;
      } else {
        app.before_save = fault;
      }
    };
    ScopedFactory scoped(&factory);
    const std::string result = Access::DocToHtml(process, name);
    EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
    EXPECT_GT(result.size(), ErrorPrefix("").size()) << result;
    EXPECT_EQ(factory.log.released, 1);
  }
  EXPECT_FALSE(stdfs::exists(install.page_dir() + "rpt20240131174502_00000000000000f1.asp"));
  EXPECT_TRUE(test::WaitUntilGone({victim}));

  // The next conversion, with the time a new office needs to start.
  TestInstallation relaxed;
  ConversionService next_process;
  const std::string next = "rpt20240131174502_00000000000000f2.DOC";
  Stage(relaxed, next, ReadFile(SamplePath("report.doc")));
  EXPECT_EQ(Access::DocToHtml(next_process, next), "");
  const std::string page = ReadFile(relaxed.page_dir() + "rpt20240131174502_00000000000000f2.asp");
  EXPECT_NE(page.find("Quarterly Financial Report"), std::string::npos);
  EXPECT_TRUE(EndsWith(page, kIncludeTail));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebPageOfficeFaultTest,
    ::testing::Values(OfficeFault{"killed_before_open", {}, false, true},
                      OfficeFault{"killed_before_save", {}, false, false},
                      OfficeFault{"stopped_past_deadline", {"\"OfficeTimeout\"=\"2\""}, true, true},
                      OfficeFault{
                          "stopped_while_saving", {"\"OfficeTimeout\"=\"2\""}, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmora
