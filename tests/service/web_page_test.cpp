// The web page step (DocToHtml) with real LibreOffice: pages, the include line, refused
// types, documents the office cannot load, and offices that die or hang under it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "env/globals.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/office_application.h"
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
  std::optional<SavedPage> LastSaved() const override {
    if (!tells_saved) return std::nullopt;
    std::optional<SavedPage> saved = real_->LastSaved();
    if (saved && edit_saved) edit_saved(*saved);
    return saved;
  }

  // Whether the office tells what its save wrote, as the pooled offices do (Word and Excel
  // through automation do not).
  bool tells_saved = true;
  // Changes what the office tells.
  std::function<void(SavedPage&)> edit_saved;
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

// Pictures that end as their writers left them, not as their formats say, and a link to a
// picture that is not beside the page: the office writes the page whole, and it is taken
// with each picture's file holding the bytes the document holds.
struct HeldPictureCase {
  const char* label;
  const char* sample;
  // The page's picture source names a file the office wrote, holding these bytes and ending
  // with those; or, for none, the document's link as it is, with no file beside the page.
  const char* picture_holds;
  const char* picture_ends_with;
};

class WebPageHeldPictureTest : public ::testing::TestWithParam<HeldPictureCase> {};

TEST_P(WebPageHeldPictureTest, TakesThePageWithThePictureAsTheDocumentHoldsIt) {
  const HeldPictureCase& c = GetParam();
  TestInstallation install;
  ConversionService process;
  const std::string name = "rpt20240131174502_00000000000000e1.DOC";
  Stage(install, name, ReadFile(SamplePath(c.sample)));

  ASSERT_EQ(Access::DocToHtml(process, name), "");

  const std::string page = ReadFile(install.page_dir() + "rpt20240131174502_00000000000000e1.asp");
  EXPECT_TRUE(EndsWith(page, kIncludeTail));
  const std::vector<std::string> pictures = test::PictureSources(page);
  ASSERT_EQ(pictures.size(), 1u) << page;
  if (c.picture_holds) {
    const std::string picture = ReadFile(install.page_dir() + pictures[0]);
    EXPECT_NE(picture.find(c.picture_holds), std::string::npos) << pictures[0];
    EXPECT_TRUE(EndsWith(picture, c.picture_ends_with)) << pictures[0];
  } else {
    EXPECT_NE(pictures[0].find("pictures/relative.png"), std::string::npos) << pictures[0];
    EXPECT_EQ(test::Files(install.page_dir()),
              std::vector<std::string>{"rpt20240131174502_00000000000000e1.asp"});
  }
  EXPECT_EQ(PrivateFolders(install), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WebPageHeldPictureTest,
    ::testing::Values(
        // The last chunk is the picture's data (its check value last), as the document holds
        // it: no IEND follows.
        HeldPictureCase{.label = "png_without_its_end_chunk",
                        .sample = "fixtures/picture-without-end.doc",
                        .picture_holds = "IDAT",
                        .picture_ends_with = "\xAE\xA6\x39\x35"},
        HeldPictureCase{.label = "jpeg_with_bytes_after_its_end_marker",
                        .sample = "fixtures/picture-trailing-bytes.doc",
                        .picture_holds = "\xFF\xD9trailing bytes after the end of the image. ",
                        .picture_ends_with = "image. trailing bytes after the end of the image. "},
        HeldPictureCase{.label = "picture_linked_by_a_relative_path",
                        .sample = "fixtures/relative-linked-picture.doc",
                        .picture_holds = nullptr,
                        .picture_ends_with = nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Documents with pictures that the office's HTML export leaves out on its own, as the office's
// own conversion to HTML does, beside pictures it writes: the page is taken as the office
// wrote it, each of its picture tags that is not the document's link naming a file beside it.
struct LeftOutPictureCase {
  const char* label;
  const char* name;
  const char* sample;
  std::size_t pictures;  // the page's pictures beside it, as the office's own conversion has
};

class WebPageLeftOutPictureTest : public ::testing::TestWithParam<LeftOutPictureCase> {};

TEST_P(WebPageLeftOutPictureTest, TakesThePageAsTheOfficeWritesIt) {
  const LeftOutPictureCase& c = GetParam();
  TestInstallation install;
  ConversionService process;
  Stage(install, c.name, ReadFile(SamplePath(c.sample)));

  ASSERT_EQ(Access::DocToHtml(process, c.name), "");

  const std::string stem = std::string(c.name).substr(0, std::string(c.name).find('.'));
  const std::string page = ReadFile(install.page_dir() + stem + ".asp");
  EXPECT_TRUE(EndsWith(page, kIncludeTail));
  std::size_t held = 0;
  for (const std::string& picture : test::PictureSources(page)) {
    if (picture.find("://") != std::string::npos) continue;  // the document's own link
    ++held;
    EXPECT_GT(ReadFile(install.page_dir() + picture).size(), 0u) << picture;
  }
  EXPECT_EQ(held, c.pictures) << page;
  EXPECT_EQ(PrivateFolders(install), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WebPageLeftOutPictureTest,
    ::testing::Values(
        // The EMF of no size is left out, with the text document's warning;
        // the WMF and the other EMF are on the page.
        LeftOutPictureCase{.label = "word_metafile_of_no_size",
                           .name = "rpt20240131174502_00000000000000f1.DOC",
                           .sample = "fixtures/metafile-pictures.doc",
                           .pictures = 2},
        LeftOutPictureCase{.label = "excel_metafile_of_no_size",
                           .name = "rpt20240131174502_00000000000000f2.XLS",
                           .sample = "fixtures/metafile-pictures.xls",
                           .pictures = 2},
        // After the warning for the linked picture: the picture of the text
        // frame anchored as a character is left out with its frame; those of
        // the text and of the paragraph's frame are on the page.
        LeftOutPictureCase{.label = "word_picture_in_a_frame_anchored_as_a_character",
                           .name = "rpt20240131174502_00000000000000f3.DOC",
                           .sample = "fixtures/frame-pictures.doc",
                           .pictures = 2},
        // A workbook's pictures in a hidden column, far below its content and on a sheet with
        // no content are on the page (those not in a cell after the sheet's table); the one
        // of its hidden sheet is not.
        LeftOutPictureCase{.label = "excel_pictures_beyond_its_cells_and_on_a_hidden_sheet",
                           .name = "rpt20240131174502_00000000000000f4.XLS",
                           .sample = "fixtures/sheet-pictures.xls",
                           .pictures = 4}),
    [](const auto& info) { return std::string(info.param.label); });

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

void CutTo(const std::string& path, std::size_t size) {
  stdfs::resize_file(path, size);
}

const std::string kWholePng =
    std::string("\x89PNG\r\n\x1a\n", 8) + "data" + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

// What Word and Excel save on Windows: a page that loads its pictures, its list of files and
// its sheets from a folder beside it (FILES stands for the folder's name). Each file the page
// loads from there must be there and whole; what it only links to (hyperlinks, other hosts,
// folders elsewhere, text in scripts) is not looked for.
const std::string kWordPage =
    "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"><head>"
    "<link rel=File-List href=\"FILES/filelist.xml\"><style>p.a{background:url(x.png)}</style>"
    "</head><body><p><!--[if gte vml 1]><v:shape><v:imagedata src=\"FILES/image001.png\" "
    "o:title=\"\"/></v:shape><![endif]--><![if !vml]><img width=227 height=219 "
    "src=\"FILES/image001.png\" v:shapes=\"_x0000_i1025\"><![endif]></p>"
    "<p><a href=\"other%20report.doc\">other</a> <img src=\"http://127.0.0.1:55555/a.png\"> "
    "<img src=\"../../elsewhere.png\"> <img src=\"data:image/png;base64,AAAA\"></p>"
    "<script>if (a<b src=\"nothing.png\") {}</script></body></html>";

// One conversion of the web page step with a fault planted in its folders or injected
// through its office, and where everything is afterwards.
struct Scene {
  TestInstallation install;
  test::TempDir elsewhere;  // outside the installation
  std::string name;         // the staged file name
  std::string base;         // that name without its type: the page's name without .asp
  std::string staged;       // the staging file's path
  std::string page;         // the page's path
  std::string secret;       // elsewhere: a document only this service may read
  std::string secret_bytes;
  int swapped = 0;  // folders swapped under the office
};

using SceneStep = std::function<void(Scene&)>;
using FactoryStep = std::function<void(Scene&, LoggingFactory&)>;

struct Fault {
  const char* label = "";
  const char* type = "DOC";      // of the staged file: DOC or XLS
  const char* sample = nullptr;  // staged under its name; nullptr: nothing is staged
  SceneStep plant = nullptr;     // before the call: what is planted in the folders
  FactoryStep inject = nullptr;  // the fault, through the factory and its offices
  // The outcome. says: nullptr when the page is taken (""), else the message is the step's
  // prefix and a description that holds says (or is says, with whole), where @NAME, @BASE
  // and @STAGED stand for the staged name, the page's name without .asp and the staging
  // file's path.
  const char* says = nullptr;
  bool whole = false;
  bool names_no_page_folder = false;  // the message does not show the server's page folder
  bool office_asked = true;
  // What is left in the page folder after a failure (@BASE as above), nothing else.
  std::vector<std::string> page_folder = {};
  FactoryStep also = nullptr;   // further checks after the call
  SceneStep retried = nullptr;  // the same staging file then converts; further checks of it
  bool root_only = false;       // plants what only root can plant
};

std::string Filled(std::string text, const Scene& scene) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"@NAME", scene.name},
                                   {"@BASE", scene.base},
                                   {"@STAGED", scene.staged}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.label;
}

class WebPageFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(WebPageFaultTest, GivesItsOutcomeAndLeavesWhatItShould) {
  const Fault& c = GetParam();
  if (c.root_only && ::geteuid() != 0) GTEST_SKIP() << "plants what only root can plant";
  Scene scene;
  scene.name = std::string("rpt20240131174502_00000000000000c0.") + c.type;
  scene.base = "rpt20240131174502_00000000000000c0";
  scene.staged = scene.install.staging_dir() + scene.name;
  scene.page = scene.install.page_dir() + scene.base + ".asp";
  scene.secret = scene.elsewhere / "secret.doc";
  ConversionService process;
  if (c.sample) {
    Stage(scene.install, scene.name, ReadFile(SamplePath(c.sample)));
  } else {
    stdfs::create_directories(scene.install.staging_dir());
  }
  if (c.plant) c.plant(scene);
  LoggingFactory factory;
  if (c.inject) c.inject(scene, factory);
  {
    ScopedFactory scoped(&factory);
    const std::string result = Access::DocToHtml(process, scene.name);
    if (!c.says) {
      EXPECT_EQ(result, "");
      EXPECT_TRUE(EndsWith(ReadFile(scene.page), kIncludeTail));
    } else {
      const std::string says = Filled(c.says, scene);
      EXPECT_EQ(result.rfind(ErrorPrefix(""), 0), 0u) << result;
      EXPECT_GT(result.size(), ErrorPrefix("").size()) << "the description follows the prefix";
      if (c.whole) {
        EXPECT_EQ(result, ErrorPrefix("") + says);
      } else {
        EXPECT_NE(result.find(says), std::string::npos) << result;
      }
      if (c.names_no_page_folder) {
        EXPECT_EQ(result.find(scene.install.page_dir()), std::string::npos)
            << "names the server's folder: " << result;
      }
      std::vector<std::string> left;
      for (const std::string& name : c.page_folder) left.push_back(Filled(name, scene));
      EXPECT_EQ(Listing(scene.install.page_dir()), left);
    }
  }
  EXPECT_EQ(factory.ids.size(), c.office_asked ? 1u : 0u) << "offices asked";
  EXPECT_EQ(factory.log.released, factory.log.created);
  EXPECT_EQ(PrivateFolders(scene.install), 0);
  // The staging file is DeleteDoc's to remove.
  EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(scene.staged))) << scene.staged;
  if (c.also) c.also(scene, factory);
  if (c.retried) {
    ASSERT_EQ(Access::DocToHtml(process, scene.name), "");
    EXPECT_TRUE(EndsWith(ReadFile(scene.page), kIncludeTail));
    c.retried(scene);
  }
}

// The office saves, then damage is done to what it saved.
FactoryStep AfterSave(std::function<void(Scene&, const std::string& saved)> damage) {
  return [damage](Scene& scene, LoggingFactory& factory) {
    factory.configure = [&scene, damage](LoggingApp& app) {
      app.after_save = [&scene, damage](const std::string& saved) { damage(scene, saved); };
    };
  };
}

// A page the office did not write completely is never taken: an older page of the same name
// stays as it was.
Fault BrokenPage(const char* label, std::function<void(const std::string& page)> damage) {
  return Fault{.label = label,
               .type = "DOC",
               .sample = "report.doc",
               .plant =
                   [](Scene& scene) {
                     stdfs::create_directories(scene.install.page_dir());
                     WriteFile(scene.page, "the page of an earlier conversion");
                   },
               .inject = AfterSave([damage](Scene&, const std::string& saved) { damage(saved); }),
               .says = "@BASE.asp",
               .names_no_page_folder = true,
               .page_folder = {"@BASE.asp"},
               .also =
                   [](Scene& scene, LoggingFactory&) {
                     EXPECT_EQ(ReadFile(scene.page), "the page of an earlier conversion");
                   },
               .retried = [](Scene&) {}};
}

// The large picture among the pictures of a page: the file beside it that its tags name, of
// more than 1 MB.
std::string LargePicture(const std::string& page) {
  std::vector<std::string> large;
  for (const std::string& source : test::PictureSources(ReadFile(page))) {
    const stdfs::path file = stdfs::path(page).parent_path() / source;
    if (stdfs::is_regular_file(file) && stdfs::file_size(file) > 1000000u) {
      large.push_back(file.string());
    }
  }
  EXPECT_EQ(large.size(), 1u);
  return large.empty() ? "" : large[0];
}

// A page whose picture the office did not write whole is never taken: the message names the
// picture, and nothing of the page or its pictures is left.
Fault BrokenPicture(const char* label, const char* type,
                    std::function<void(const std::string& picture)> damage) {
  return Fault{.label = label,
               .type = type,
               .sample = std::strcmp(type, "DOC") == 0 ? "fixtures/large-picture.doc"
                                                       : "fixtures/large-picture.xls",
               .inject = AfterSave([damage](Scene&, const std::string& saved) {
                 const std::string picture = LargePicture(saved);
                 ASSERT_FALSE(picture.empty());
                 damage(picture);
               }),
               .says = "@BASE_asp_",
               .names_no_page_folder = true,
               .retried = [](Scene& scene) { EXPECT_FALSE(LargePicture(scene.page).empty()); }};
}

// The office writes another page than it did: rewrite gives it from the path of the page it
// wrote, and the office tells of it as it is (its size).
FactoryStep RewrittenPage(std::function<std::string(const std::string&)> rewrite) {
  return [rewrite](Scene&, LoggingFactory& factory) {
    factory.configure = [rewrite](LoggingApp& app) {
      auto page = std::make_shared<std::string>();
      app.after_save = [rewrite, page](const std::string& saved) {
        *page = saved;
        WriteFile(saved, rewrite(saved));
      };
      app.edit_saved = [page](SavedPage& saved) {
        for (SavedPage::File& file : saved.files) {
          if (file.name == stdfs::path(*page).filename()) file.size = stdfs::file_size(*page);
        }
      };
    };
  };
}

// The page at path without the picture tag whose source is the large picture.
std::string WithoutTheLargePicture(const std::string& path) {
  const std::string page = ReadFile(path);
  const std::string picture = stdfs::path(LargePicture(path)).filename().string();
  std::string kept = page;
  const std::size_t source = picture.empty() ? std::string::npos : kept.find(picture);
  const std::size_t start = source == std::string::npos ? source : kept.rfind("<img", source);
  if (start != std::string::npos) kept.erase(start, kept.find('>', source) + 1 - start);
  EXPECT_NE(kept, page) << "the large picture's tag is gone";
  EXPECT_EQ(test::PictureSources(kept).size() + 1, test::PictureSources(page).size());
  return kept;
}

// The office's page gives way to one as Word or Excel saves it on Windows, with the files
// given in the folder beside it; like them, the office does not tell what it wrote.
FactoryStep SavedBeside(std::string page, std::vector<std::pair<std::string, std::string>> files) {
  return [page, files](Scene& scene, LoggingFactory& factory) {
    factory.configure = [&scene, page, files](LoggingApp& app) {
      app.tells_saved = false;
      app.after_save = [&scene, page, files](const std::string& saved) {
        const std::string folder = scene.base + "_files";
        WriteFile(saved, std::regex_replace(page, std::regex("FILES"), folder));
        const stdfs::path beside = stdfs::path(saved).parent_path() / folder;
        stdfs::create_directory(beside);
        for (const auto& [file, bytes] : files) WriteFile(beside / file, bytes);
      };
    };
  };
}

// The staging or the page folder is a symbolic link to a folder elsewhere: refused, nothing
// is read or written through it.
Fault LinkedFolder(const char* label, bool page_folder) {
  return Fault{.label = label,
               .type = "DOC",
               .sample = "report.doc",
               .plant =
                   [page_folder](Scene& scene) {
                     std::string linked =
                         page_folder ? scene.install.page_dir() : scene.install.staging_dir();
                     linked.pop_back();
                     if (stdfs::exists(linked)) stdfs::rename(linked, scene.elsewhere / "real");
                     if (!page_folder) stdfs::create_directories(scene.install.page_dir());
                     stdfs::create_directories(scene.elsewhere / "real");
                     stdfs::create_symlink(scene.elsewhere / "real", linked);
                   },
               .says = "symbolic link",
               .office_asked = false,
               .also =
                   [page_folder](Scene& scene, LoggingFactory&) {
                     if (page_folder) {
                       EXPECT_TRUE(stdfs::is_empty(scene.elsewhere / "real"));
                     }
                   }};
}

// What is under the staging file's name when the conversion starts must be a plain file of
// this user's that nothing else links to; anything else is refused before any office is
// asked.
Fault NotAPlainFile(const char* label, const char* says, SceneStep plant, bool root_only = false) {
  return Fault{
      .label = label,
      .type = "DOC",
      .sample = nullptr,
      .plant =
          [plant](Scene& scene) {
            scene.secret_bytes = ReadFile(SamplePath("report.doc"));
            WriteFile(scene.secret, scene.secret_bytes);
            stdfs::create_directories(scene.install.page_dir());
            plant(scene);
          },
      .says = says,
      .whole = true,
      .office_asked = false,
      .also = [](Scene& scene,
                 LoggingFactory&) { EXPECT_EQ(ReadFile(scene.secret), scene.secret_bytes); },
      .root_only = root_only};
}

const std::string kSecretPage = "<html><body><p>SECRET-PAYROLL-4711</p></body></html>\n";

// The page shows the staged report, not the secret document.
void ShowsTheReportNotTheSecret(Scene& scene, LoggingFactory&) {
  const std::string page = test::PageText(ReadFile(scene.page));
  EXPECT_EQ(page.find("SECRET-PAYROLL"), std::string::npos) << page;
  EXPECT_NE(page.find("Quarterly Financial Report"), std::string::npos) << page;
  EXPECT_EQ(ReadFile(scene.secret), kSecretPage);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebPageFaultTest,
    ::testing::Values(
        Fault{.label = "no_office",
              .type = "XLS",
              .sample = "report.xls",
              .inject = [](Scene&, LoggingFactory& factory) { factory.fail_creation = true; },
              .says = "no office here",
              .whole = true},
        // The saved page gives way to a folder of its name, which no text stream opens.
        Fault{.label = "page_cannot_be_appended_to",
              .type = "DOC",
              .sample = "report.doc",
              .inject = AfterSave([](Scene&, const std::string& saved) {
                stdfs::remove(saved);
                stdfs::create_directory(saved);
              }),
              .says = "",
              .also = [](Scene&, LoggingFactory& factory) { EXPECT_EQ(factory.log.released, 1); }},
        BrokenPage("page_empty", [](const std::string& page) { CutTo(page, 0); }),
        BrokenPage("page_cut_short",
                   [](const std::string& page) { CutTo(page, stdfs::file_size(page) / 2); }),
        BrokenPage("page_end_tag_cut",
                   [](const std::string& page) { CutTo(page, stdfs::file_size(page) - 3); }),
        BrokenPage("page_not_written", [](const std::string& page) { stdfs::remove(page); }),
        BrokenPicture("doc_picture_empty", "DOC",
                      [](const std::string& picture) { CutTo(picture, 0); }),
        BrokenPicture("xls_picture_empty", "XLS",
                      [](const std::string& picture) { CutTo(picture, 0); }),
        BrokenPicture("doc_picture_cut_short", "DOC",
                      [](const std::string& picture) {
                        CutTo(picture, stdfs::file_size(picture) / 2);
                      }),
        BrokenPicture("xls_picture_cut_short", "XLS",
                      [](const std::string& picture) {
                        CutTo(picture, stdfs::file_size(picture) / 2);
                      }),
        BrokenPicture("doc_picture_end_cut", "DOC",
                      [](const std::string& picture) {
                        CutTo(picture, stdfs::file_size(picture) - 12);
                      }),
        BrokenPicture("xls_picture_end_cut", "XLS",
                      [](const std::string& picture) {
                        CutTo(picture, stdfs::file_size(picture) - 12);
                      }),
        BrokenPicture("doc_picture_not_written", "DOC",
                      [](const std::string& picture) { stdfs::remove(picture); }),
        BrokenPicture("xls_picture_not_written", "XLS",
                      [](const std::string& picture) { stdfs::remove(picture); }),
        // What the page loads from beside it is all there and whole: the page is taken.
        Fault{.label = "saved_beside_all_there",
              .type = "DOC",
              .sample = "report.doc",
              .inject = SavedBeside(kWordPage,
                                    {{"filelist.xml", "<xml/>"}, {"image001.png", kWholePng}}),
              .says = nullptr},
        Fault{.label = "saved_beside_picture_missing",
              .type = "DOC",
              .sample = "report.doc",
              .inject = SavedBeside(kWordPage, {{"filelist.xml", "<xml/>"}}),
              .says = "@BASE_files/image001.png"},
        Fault{.label = "saved_beside_picture_cut_short",
              .type = "DOC",
              .sample = "report.doc",
              .inject = SavedBeside(kWordPage, {{"filelist.xml", "<xml/>"},
                                                {"image001.png", kWholePng.substr(0, 12)}}),
              .says = "@BASE_files/image001.png"},
        Fault{.label = "saved_beside_unquoted_and_escaped",
              .type = "DOC",
              .sample = "report.doc",
              .inject = SavedBeside(
                  "<html><body><img src=FILES/image%30%30%31.png width=1></body></html>",
                  {{"image001.png", kWholePng.substr(0, 12)}}),
              .says = "@BASE_files/image001.png"},
        // A page that names a file beside it that the save did not write (the document's
        // relative link to a picture) is taken: the link is the document's, no file went
        // missing.
        Fault{.label = "page_names_a_file_the_save_did_not_write",
              .type = "DOC",
              .sample = "report.doc",
              .inject = RewrittenPage([](const std::string& saved) {
                return std::regex_replace(ReadFile(saved), std::regex("</body>"),
                                          "<img src=\"pictures/relative.png\"></body>");
              }),
              .says = nullptr,
              .also =
                  [](Scene& scene, LoggingFactory&) {
                    EXPECT_NE(ReadFile(scene.page).find("pictures/relative.png"),
                              std::string::npos);
                    EXPECT_FALSE(stdfs::exists(scene.install.page_dir() + "pictures"));
                  }},
        // The export leaves out the tag of a picture whose file it could not write: the tags
        // of the linked picture and of the chart's picture beside it do not stand in for it,
        // and nothing of the page is kept.
        Fault{.label = "xls_picture_tag_left_out",
              .type = "XLS",
              .sample = "fixtures/large-picture.xls",
              .inject = RewrittenPage(WithoutTheLargePicture),
              .says = "the page could not be written",
              .retried = [](Scene& scene) { EXPECT_FALSE(LargePicture(scene.page).empty()); }},
        // What an office saves beside the page, a folder of its pictures too, moves into the
        // page folder with it.
        Fault{.label = "folder_saved_beside",
              .type = "DOC",
              .sample = "report.doc",
              .inject = AfterSave([](Scene&, const std::string& saved) {
                const std::string files = saved.substr(0, saved.size() - 4) + "_files";
                stdfs::create_directory(files);
                WriteFile(files + "/image001.png", "picture");
              }),
              .says = nullptr,
              .also =
                  [](Scene& scene, LoggingFactory&) {
                    EXPECT_EQ(
                        ReadFile(scene.install.page_dir() + scene.base + "_files/image001.png"),
                        "picture");
                  }},
        // Someone who may write to the page folder plants a symbolic link at the page's
        // path: the page replaces the link, and the file it pointed at stays as it was.
        Fault{.label = "link_planted_at_the_page",
              .type = "XLS",
              .sample = "report.xls",
              .plant =
                  [](Scene& scene) {
                    WriteFile(scene.secret, "precious");
                    stdfs::create_directories(scene.install.page_dir());
                    stdfs::create_symlink(scene.secret, scene.page);
                  },
              .says = nullptr,
              .office_asked = true,
              .also =
                  [](Scene& scene, LoggingFactory&) {
                    EXPECT_EQ(ReadFile(scene.secret), "precious");
                    EXPECT_FALSE(stdfs::is_symlink(scene.page));
                  }},
        LinkedFolder("page_folder_a_link", true), LinkedFolder("staging_folder_a_link", false),
        NotAPlainFile("staging_file_a_symbolic_link",
                      "Permission denied (a symbolic link): @STAGED",
                      [](Scene& scene) { stdfs::create_symlink(scene.secret, scene.staged); }),
        NotAPlainFile("staging_file_a_hard_link",
                      "Permission denied (a file with other links): @STAGED",
                      [](Scene& scene) { stdfs::create_hard_link(scene.secret, scene.staged); }),
        NotAPlainFile("staging_file_a_fifo", "Permission denied (not a plain file): @STAGED",
                      [](Scene& scene) {
                        ASSERT_EQ(::mkfifo(scene.staged.c_str(), 0644), 0) << errno;
                      }),
        NotAPlainFile("staging_file_a_folder", "Permission denied (not a plain file): @STAGED",
                      [](Scene& scene) { stdfs::create_directory(scene.staged); }),
        NotAPlainFile(
            "staging_file_of_another_user", "Permission denied (a file of another user): @STAGED",
            [](Scene& scene) {
              stdfs::copy_file(scene.secret, scene.staged);
              ASSERT_EQ(::chown(scene.staged.c_str(), 65534, 65534), 0) << errno;
            },
            true),
        // Someone who may write to the staging folder swaps the finished staging file for a
        // link to a document only this service may read, as the office is about to open it:
        // the office reads what was staged all the same, and the linked document is not
        // published.
        Fault{.label = "staging_file_swapped_for_a_link",
              .type = "DOC",
              .sample = "report.doc",
              .plant = [](Scene& scene) { WriteFile(scene.secret, kSecretPage); },
              .inject =
                  [](Scene& scene, LoggingFactory& factory) {
                    factory.configure = [&scene](LoggingApp& app) {
                      app.before_open = [&scene](OfficeApplication&) {
                        stdfs::rename(scene.staged, scene.staged + ".x");
                        stdfs::create_symlink(scene.secret, scene.staged);
                        stdfs::remove(scene.staged + ".x");
                      };
                    };
                  },
              .says = nullptr,
              .also =
                  [](Scene& scene, LoggingFactory& factory) {
                    ASSERT_TRUE(stdfs::is_symlink(scene.staged)) << "the swap did not happen";
                    ShowsTheReportNotTheSecret(scene, factory);
                  }},
        // Someone who may write to the page folder cannot swap the folder the office reads
        // its document from for a link to a folder of theirs, whose file links to a document
        // only this service may read: that folder is not in the page folder.
        Fault{
            .label = "folder_the_office_reads_swapped",
            .type = "DOC",
            .sample = "report.doc",
            .plant =
                [](Scene& scene) {
                  WriteFile(scene.secret, kSecretPage);
                  stdfs::create_directories(scene.elsewhere / "planted");
                  stdfs::create_symlink(scene.secret, scene.elsewhere / ("planted/" + scene.name));
                },
            .inject =
                [](Scene& scene, LoggingFactory& factory) {
                  factory.configure = [&scene](LoggingApp& app) {
                    app.before_open = [&scene](OfficeApplication&) {
                      for (const auto& entry :
                           stdfs::directory_iterator(scene.install.page_dir())) {
                        if (!stdfs::exists(entry.path() / scene.name)) continue;
                        stdfs::rename(
                            entry.path(),
                            scene.elsewhere / ("hidden" + std::to_string(++scene.swapped)));
                        stdfs::create_directory_symlink(scene.elsewhere / "planted", entry.path());
                      }
                    };
                  };
                },
            .says = nullptr,
            .also =
                [](Scene& scene, LoggingFactory& factory) {
                  EXPECT_EQ(scene.swapped, 0) << "the office's document was in the page folder";
                  ShowsTheReportNotTheSecret(scene, factory);
                }}),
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
        // Killed before the open, it is gone by then: an office that ends during the load
        // instead has the document tried once more in a fresh one, which converts it.
        if (!c.stop && c.before_open) {
          EXPECT_TRUE(test::WaitUntilGone({victim}));
        }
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
