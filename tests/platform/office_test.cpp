// The office layer against real LibreOffice: the application objects, the pool's offices,
// their deadline, restarts and end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/libreoffice/stale_roots.h"
#include "platform/office_application.h"
#include "platform/process_state.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/folder_swap.h"
#include "support/http_listener.h"
#include "support/office_probe.h"
#include "support/small_disk.h"
#include "support/wait.h"

extern char** environ;

namespace velmora {
namespace {

// A test case's name from the application it is for and its fixture's file name.
std::string FixtureCaseName(const std::string& prog_id, const std::string& fixture) {
  std::string name = prog_id.substr(0, 4) + "_" + std::filesystem::path(fixture).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

using office::LeasedOfficePid;
using office::LiveOfficePids;
using test::ReadFile;
using test::SamplePath;
using test::TempDir;
using test::TestInstallation;
using test::WriteFile;

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::shared_ptr<OfficeApplication> MakeApp(const std::string& prog_id) {
  return CreatePooledOfficeApplication(prog_id);
}

// One document through an application object: Open, SaveAs, Close.
void Convert(OfficeApplication& app, const std::string& from, const std::string& to,
             std::int16_t format) {
  app.Open(from);
  app.SaveAs(to, format);
  app.Close(0);
}

// The text of a page without its tags, every run of white space made one space: a page may
// break its lines, and put tags, between any two words.
std::string OneSpaced(const std::string& text) {
  std::string out;
  bool in_tag = false;
  for (char ch : text) {
    if (in_tag || ch == '<') {
      in_tag = ch != '>';
      continue;
    }
    const bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    if (!space) {
      out += ch;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Every format of a family becomes a UTF-8 web page with the document's text, whatever the
// format the staged name's type suggests: the office's type detection looks at the content.
struct FormatCase {
  const char* format;   // what the file is
  const char* prog_id;  // the application it is staged for
  const char* fixture;  // below samples/
  std::vector<std::string> texts;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.format << " (" << c.fixture << ")";
}

class OfficeFormatsTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OfficeFormatsTest, BecomesAPageWithTheDocumentsText) {
  const FormatCase& c = GetParam();
  SCOPED_TRACE(c.format);
  TestInstallation install;
  TempDir dir;
  const bool word = std::strcmp(c.prog_id, "Word.Application") == 0;
  const std::string from = dir / (word ? "rpt20240131174502.DOC" : "rpt20240131174502.XLS");
  const std::string page = dir / "rpt20240131174502_0123456789abcdef.asp";
  std::filesystem::copy_file(SamplePath(c.fixture), from);
  auto app = MakeApp(c.prog_id);
  Convert(*app, from, page, word ? 8 : 44);
  const std::string html = test::PageText(ReadFile(page));
  EXPECT_NE(html.find("<html"), std::string::npos) << "not a web page";
  EXPECT_NE(html.find("charset=utf-8"), std::string::npos) << "not marked as UTF-8";
  const std::string text = OneSpaced(html);
  for (const std::string& expected : c.texts) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
  }
}

const std::vector<std::string> kReportTexts = {"季度财务报告", "Quarterly Financial Report",
                                               "营业收入", "华东", "Conclusion"};
const std::vector<std::string> kWorkbookTexts = {"收入 Revenue", "摘要 Summary", "华东 East",
                                                 "412000"};

INSTANTIATE_TEST_SUITE_P(
    Families, OfficeFormatsTest,
    ::testing::Values(
        FormatCase{"Word 97-2003",
                   "Word.Application",
                   "report.doc",
                   {"季度财务报告", "Quarterly Financial Report", "营业收入", "华东", "East",
                    "1,250,000", "结论", "Conclusion"}},
        FormatCase{"Word 6.0",
                   "Word.Application",
                   "fixtures/corpus/Word6.doc",
                   {"The quick brown fox jumps over the lazy dog"}},
        FormatCase{"Word 95",
                   "Word.Application",
                   "fixtures/corpus/Word95.doc",
                   {"The quick brown fox jumps over the lazy dog", "Paragraph 2", "BLUE BOLD",
                    "Last (4th) paragraph"}},
        FormatCase{"Word for Windows 2.0",
                   "Word.Application",
                   "fixtures/corpus/NEWSSLID.DOC",
                   {"Introduction to NEWS", "Chris Rusbridge, University of Dundee", "Netiquette",
                    "Slide 18"}},
        // Fields whose text comes from the layout: the page they are on, the page count, the
        // page of a bookmark.
        FormatCase{"Word 97-2003 with page fields",
                   "Word.Application",
                   "fixtures/page-fields.doc",
                   {"The totals are on page 2.", "This is page 2 of 2."}},
        FormatCase{"RTF named .doc", "Word.Application", "fixtures/report-rtf.doc", kReportTexts},
        FormatCase{"Word 2003 XML named .doc", "Word.Application",
                   "fixtures/report-word2003xml.doc", kReportTexts},
        FormatCase{"DOCX named .doc", "Word.Application", "fixtures/report-docx.doc", kReportTexts},
        FormatCase{"HTML named .doc", "Word.Application", "fixtures/report-html.doc", kReportTexts},
        FormatCase{"Excel 97-2003 (BIFF8)",
                   "Excel.Application",
                   "report.xls",
                   {"收入 Revenue", "摘要 Summary", "华东 East", "412000", "3986050",
                    "地区平均 Average per region"}},
        FormatCase{"Excel 3.0 (BIFF3)",
                   "Excel.Application",
                   "fixtures/corpus/testEXCEL_3.xls",
                   {"Lemons: Utilization of production", "California", "Arizona"}},
        FormatCase{"Excel 4.0 (BIFF4)",
                   "Excel.Application",
                   "fixtures/corpus/testEXCEL_4.xls",
                   {"Examination Coverage", "Returns examined"}},
        FormatCase{"Excel 5.0/95 (BIFF5)",
                   "Excel.Application",
                   "fixtures/corpus/testEXCEL_5.xls",
                   {"Numbers and their Squares", "Formatted", "Square"}},
        FormatCase{"Excel 2003 XML named .xls", "Excel.Application",
                   "fixtures/report-excel2003xml.xls", kWorkbookTexts},
        // Merged cells and a row placed by its index: every cell's text is on the page.
        FormatCase{"Excel 2003 XML with merged cells",
                   "Excel.Application",
                   "fixtures/corpus/merge_cells.xls.xml",
                   {"A1:B2", "C1:C2", "Separate blocks", "A3:B3", "C3", "are merged separately"}},
        FormatCase{"XLSX named .xls", "Excel.Application", "fixtures/report-xlsx.xls",
                   kWorkbookTexts},
        FormatCase{"HTML named .xls", "Excel.Application", "fixtures/report-html.xls",
                   kWorkbookTexts},
        // Encrypted with Excel's default password, which the office knows.
        FormatCase{"Excel 97-2003 encrypted with the default password", "Excel.Application",
                   "fixtures/report-default-password.xls", kWorkbookTexts}),
    [](const auto& info) { return FixtureCaseName(info.param.prog_id, info.param.fixture); });

TEST(OfficeApplicationTest, WritesTheImagesOfATextDocumentBesideThePage) {
  TestInstallation install;
  TempDir out;
  auto app = MakeApp("Word.Application");
  Convert(*app, SamplePath("report.doc"), out / "rpt1.asp", 8);
  std::string image;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rpt1_asp_", 0) == 0) image = name;
  }
  ASSERT_FALSE(image.empty()) << "no image beside the page";
  EXPECT_NE(ReadFile(out / "rpt1.asp").find(image), std::string::npos)
      << "the page does not link " << image;
}

TEST(OfficeApplicationTest, ReachesPathsThatNeedEscapingInAUrl) {
  TestInstallation install;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "报表 #1 %20 a+b");
  const std::string from = (dir.path() / "报表 #1 %20 a+b" / "源 ?.doc").string();
  const std::string to = (dir.path() / "报表 #1 %20 a+b" / "页 ?.asp").string();
  std::filesystem::copy_file(SamplePath("report.doc"), from);
  auto app = MakeApp("Word.Application");
  Convert(*app, from, to, 8);
  EXPECT_NE(ReadFile(to).find("Quarterly Financial Report"), std::string::npos);
}

TEST(OfficeApplicationTest, OtherProgIdsCannotBeCreated) {
  for (const char* id : {"PowerPoint.Application", "Word", "", "Excel.Application.8"}) {
    try {
      MakeApp(id);
      ADD_FAILURE() << id << " was created";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kCantCreate) << id;
    }
  }
}

// A whole PNG picture of one pixel.
const std::string kPicture = [] {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

struct BadCase {
  const char* name;
  const char* prog_id;
  std::string content;  // empty: the sample named by sample
  const char* sample;
  std::size_t keep;  // bytes of the sample kept (0: all)
  const char* says;  // in the description ("" when it may vary)
};

class OfficeRefusesTest : public ::testing::TestWithParam<BadCase> {};

// What the office's type detection finds to be of no format of the application's family,
// and what is of such a format but damaged, fails to open, and no page is written.
TEST_P(OfficeRefusesTest, FailsToOpenAndWritesNoPage) {
  const BadCase& c = GetParam();
  TestInstallation install;
  TempDir dir;
  std::string content = c.content;
  if (c.sample) {
    content = ReadFile(SamplePath(c.sample));
    if (c.keep) content.resize(c.keep);
  }
  const bool word = std::strcmp(c.prog_id, "Word.Application") == 0;
  const std::string from = dir / (word ? "rpt20240131174502.DOC" : "rpt20240131174502.XLS");
  WriteFile(from, content);
  auto app = MakeApp(c.prog_id);
  const pid_t pid = LeasedOfficePid(*app);
  try {
    app->Open(from);
    ADD_FAILURE() << c.name << " was opened";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
    EXPECT_NE(e.description().find(word ? "rpt20240131174502.DOC" : "rpt20240131174502.XLS"),
              std::string::npos)
        << e.description();
    EXPECT_EQ(e.description().find(dir.path().string()), std::string::npos)
        << "names the server's folder: " << e.description();
  }
  EXPECT_THROW(app->SaveAs(dir / "page.asp", word ? 8 : 44), Error);
  EXPECT_FALSE(std::filesystem::exists(dir / "page.asp"));
  // The office that refused the file goes on serving.
  app.reset();
  auto next = MakeApp(c.prog_id);
  EXPECT_EQ(LeasedOfficePid(*next), pid);
}

INSTANTIATE_TEST_SUITE_P(
    NotTheFormat, OfficeRefusesTest,
    ::testing::Values(BadCase{"random bytes", "Word.Application", test::RandomBytes(20000, 1),
                              nullptr, 0,
                              "as a Word document: its content is in no format Word opens"},
                      BadCase{"plain text", "Word.Application", "Quarterly report\r\n", nullptr, 0,
                              "as a Word document: its content is in no format Word opens"},
                      BadCase{"a picture", "Word.Application", kPicture, nullptr, 0,
                              "as a Word document: its content is in no format Word opens"},
                      BadCase{"a workbook", "Word.Application", "", "report.xls", 0,
                              "as a Word document: it is an Excel 97-2003 workbook"},
                      BadCase{"truncated", "Word.Application", "", "report.doc", 5000, ""},
                      BadCase{"random bytes", "Excel.Application", test::RandomBytes(20000, 2),
                              nullptr, 0,
                              "as an Excel workbook: its content is in no format Excel opens"},
                      BadCase{"truncated", "Excel.Application", "", "report.xls", 3000, ""},
                      BadCase{"a text document", "Excel.Application", "", "report.doc", 0,
                              "as an Excel workbook: it is a Word 97-2003 document"},
                      BadCase{"a picture", "Excel.Application", kPicture, nullptr, 0,
                              "as an Excel workbook: its content is in no format Excel opens"},
                      BadCase{"csv", "Excel.Application", "a,b\n1,2\n", nullptr, 0,
                              "as an Excel workbook: its content is in no format Excel opens"}),
    [](const auto& info) {
      std::string name = std::string(info.param.prog_id).substr(0, 4) + "_" + info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// A document encrypted with a password the office does not have: the password message at
// once (the office never asks or waits for the password), no page, and the office serves on.
struct PasswordCase {
  const char* prog_id;
  const char* fixture;
  const char* format;
};

class OfficePasswordTest : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(OfficePasswordTest, SaysTheDocumentIsPasswordProtected) {
  const PasswordCase& c = GetParam();
  TestInstallation install({"\"OfficeTimeout\"=\"30\""});
  TempDir dir;
  const bool word = std::strcmp(c.prog_id, "Word.Application") == 0;
  const std::string name = word ? "rpt20240131174502.DOC" : "rpt20240131174502.XLS";
  std::filesystem::copy_file(SamplePath(c.fixture), dir / name);
  auto app = MakeApp(c.prog_id);
  const pid_t pid = LeasedOfficePid(*app);
  try {
    app->Open(dir / name);
    ADD_FAILURE() << "opened without its password";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), name + " is " + c.format +
                                   " protected by a password; it cannot be converted without "
                                   "its password");
  }
  EXPECT_THROW(app->SaveAs(dir / "page.asp", word ? 8 : 44), Error);
  EXPECT_FALSE(std::filesystem::exists(dir / "page.asp"));
  app.reset();
  auto next = MakeApp(c.prog_id);
  EXPECT_EQ(LeasedOfficePid(*next), pid);
  Convert(*next, SamplePath(word ? "report.doc" : "report.xls"), dir / "page.asp", word ? 8 : 44);
}

INSTANTIATE_TEST_SUITE_P(
    Encrypted, OfficePasswordTest,
    ::testing::Values(
        PasswordCase{"Word.Application", "fixtures/report-password.doc", "a Word 97-2003 document"},
        PasswordCase{"Word.Application", "fixtures/corpus/password_password_cryptoapi.doc",
                     "a Word 97-2003 document"},
        PasswordCase{"Excel.Application", "fixtures/report-password.xls",
                     "an Excel 97-2003 workbook"},
        PasswordCase{"Excel.Application", "fixtures/corpus/35897-type4.xls",
                     "an Excel 97-2003 workbook"},
        PasswordCase{"Excel.Application", "fixtures/corpus/xor-encryption-abc.xls",
                     "an Excel 97-2003 workbook"},
        // Schemes the office cannot decrypt, so it never asks for their password.
        PasswordCase{"Excel.Application", "fixtures/corpus/password_2002_40_basecrypto.xls",
                     "an Excel 97-2003 workbook"},
        PasswordCase{"Excel.Application", "fixtures/corpus/password_2002_128_strong.xls",
                     "an Excel 97-2003 workbook"},
        // An encrypted package shows its type detection no format at all.
        PasswordCase{"Excel.Application", "fixtures/corpus/example_password.xlsx",
                     "an Excel workbook"}),
    [](const auto& info) { return FixtureCaseName(info.param.prog_id, info.param.fixture); });

TEST(OfficeApplicationTest, AMissingFileIsNotFound) {
  TestInstallation install;
  TempDir dir;
  auto app = MakeApp("Excel.Application");
  try {
    app->Open(dir / "missing.xls");
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kFileNotFound);
    EXPECT_NE(e.description().find("missing.xls"), std::string::npos);
  }
}

TEST(OfficeApplicationTest, CallsWithoutAnOpenDocumentFail) {
  TestInstallation install;
  TempDir dir;
  auto app = MakeApp("Word.Application");
  EXPECT_THROW(app->SaveAs(dir / "page.asp", 8), Error);
  EXPECT_THROW(app->Close(0), Error);
  app->Open(SamplePath("report.doc"));
  app->Close(0);
  try {
    app->SaveAs(dir / "page.asp", 8);
    FAIL() << "saved a closed document";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kSubscript);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "page.asp"));
}

TEST(OfficeApplicationTest, EachApplicationSavesItsOwnWebFormatOnly) {
  TestInstallation install;
  TempDir dir;
  auto word = MakeApp("Word.Application");
  word->Open(SamplePath("report.doc"));
  EXPECT_THROW(word->SaveAs(dir / "a.asp", 44), Error);
  EXPECT_THROW(word->Close(-1), Error);
  word->Close(0);
  word.reset();
  auto excel = MakeApp("Excel.Application");
  excel->Open(SamplePath("report.xls"));
  EXPECT_THROW(excel->SaveAs(dir / "b.asp", 8), Error);
  excel->Close(0);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.asp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.asp"));
}

TEST(OfficeApplicationTest, SaveAsReplacesAnExistingPage) {
  TestInstallation install;
  TempDir dir;
  WriteFile(dir / "page.asp", std::string(100000, 'x'));
  auto app = MakeApp("Excel.Application");
  Convert(*app, SamplePath("report.xls"), dir / "page.asp", 44);
  const std::string page = ReadFile(dir / "page.asp");
  EXPECT_EQ(page.find("xxxx"), std::string::npos);
  EXPECT_NE(page.find("412000"), std::string::npos);
}

// The office runs with a private profile and a pipe nobody can guess or take over.
TEST(OfficePoolTest, OfficesRunWithPrivateProfilesAndUnguessablePipes) {
  TestInstallation install;
  auto app = MakeApp("Word.Application");
  const pid_t pid = LeasedOfficePid(*app);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Contains(LiveOfficePids(), pid));

  const std::string root = test::OfficeRootOf(pid);
  ASSERT_FALSE(root.empty());
  struct stat st;
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << root;
  EXPECT_EQ(st.st_uid, ::getuid());

  const std::string pipe = test::OfficePipeOf(pid);
  std::size_t hex = 0;
  for (char c : pipe) hex += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  EXPECT_GE(hex, 32u) << pipe;
  const std::string socket = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe;
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << socket;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // The office's own process group, so that it is ended with everything it started.
  EXPECT_EQ(::getpgid(pid), pid);
  // And a network of its own, which reaches no host.
  EXPECT_NE(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net"),
            std::filesystem::read_symlink("/proc/self/ns/net"));
}

struct LinkCase {
  const char* label;
  const char* prog_id;
  const char* file;     // a fixture of samples/fixtures/, or the name of the content below
  std::string content;  // a page in HTML, when not empty
  std::int16_t format;
  const char* text;
};

// An HTML page under a document's name that links a picture, a style sheet and a frame.
const std::string kLinkingPage =
    "<html><head><link rel=\"stylesheet\" href=\"http://127.0.0.1:55555/style.css\"></head>"
    "<body><p>Linked page report</p><img src=\"http://127.0.0.1:55555/picture.png\">"
    "<iframe src=\"http://127.0.0.1:55555/frame.html\"></iframe>"
    "<table><tr><td>Linked page report</td></tr></table></body></html>";

class OfficeNoNetworkTest : public ::testing::TestWithParam<LinkCase> {};

// What a document links by URL (pictures above all) is never fetched: the listener at the URL
// sees no connection, and the document still becomes a page.
TEST_P(OfficeNoNetworkTest, NothingLinkedIsFetched) {
  const LinkCase& c = GetParam();
  TestInstallation install;
  TempDir dir;
  test::HttpListener listener;
  const std::string fixture =
      c.content.empty() ? ReadFile(SamplePath(std::string("fixtures/") + c.file)) : c.content;
  const std::string from = dir / c.file;
  WriteFile(from, test::WithPort(fixture, listener.port()));
  ASSERT_NE(ReadFile(from), fixture) << "the document links nothing on port 55555";
  auto app = MakeApp(c.prog_id);
  Convert(*app, from, dir / "page.asp", c.format);
  app.reset();
  EXPECT_NE(test::PageText(ReadFile(dir / "page.asp")).find(c.text), std::string::npos);
  EXPECT_EQ(listener.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, OfficeNoNetworkTest,
    ::testing::Values(LinkCase{"doc", "Word.Application", "linked-picture.doc", "", 8,
                               "Linked picture report"},
                      LinkCase{"xls", "Excel.Application", "linked-picture.xls", "", 44,
                               "Linked picture workbook"},
                      LinkCase{"html_as_doc", "Word.Application", "linked-page.doc", kLinkingPage,
                               8, "Linked page report"},
                      LinkCase{"html_as_xls", "Excel.Application", "linked-page.xls", kLinkingPage,
                               44, "Linked page report"}),
    [](const auto& info) { return std::string(info.param.label); });

// An office that freezes while it starts is killed at the conversion deadline, and nothing of
// it stays: neither its profile nor any of its socket files.
TEST(OfficePoolTest, AnOfficeFrozenWhileStartingFailsAtTheDeadlineAndLeavesNothing) {
  // The case's pool prepares its own profile: an office that fails to start from the profile
  // kept in the user's cache is started once more from a fresh one (the cache tests below).
  test::ScopedVariable no_cache("XDG_CACHE_HOME", "/dev/null/no-profile-cache");
  // Two offices are taken, so a third must start.
  TestInstallation install({"\"OfficeInstances\"=\"3\"", "\"OfficeQueueTimeout\"=\"0\""});
  auto busy1 = MakeApp("Word.Application");
  auto busy2 = MakeApp("Word.Application");
  const std::vector<pid_t> known = {LeasedOfficePid(*busy1), LeasedOfficePid(*busy2)};

  TestInstallation frozen_install(
      {"\"OfficeInstances\"=\"3\"", "\"OfficeQueueTimeout\"=\"0\"", "\"OfficeTimeout\"=\"3\""});
  // Stops the new office once it has made its first socket, while it is still starting.
  std::atomic<bool> done{false};
  pid_t victim = -1;
  std::string root;
  std::vector<std::string> sockets;
  std::thread watcher([&] {
    while (!done) {
      for (pid_t pid : LiveOfficePids()) {
        if (Contains(known, pid) || pid == victim) continue;
        const std::string its_root = test::OfficeRootOf(pid);
        if (its_root.empty()) continue;
        std::vector<std::string> listed;
        std::ifstream list(its_root + "/sockets");
        for (std::string line; std::getline(list, line);) listed.push_back(line);
        bool made = false;
        for (const std::string& path : listed) made = made || std::filesystem::exists(path);
        if (!made) continue;
        ::kill(pid, SIGSTOP);
        victim = pid;
        root = its_root;
        sockets = listed;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    MakeApp("Word.Application");
    ADD_FAILURE() << "an office started although it was frozen";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kCantCreate);
    EXPECT_NE(e.description().find("3 s"), std::string::npos) << e.description();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  watcher.join();
  ASSERT_GT(victim, 0) << "the new office was never seen starting";
  EXPECT_LT(waited, std::chrono::seconds(30)) << "the start was not bounded by OfficeTimeout";

  EXPECT_TRUE(test::WaitUntilGone({victim}));
  EXPECT_TRUE(test::WaitUntil([&] { return !std::filesystem::exists(root); })) << root;
  ASSERT_GE(sockets.size(), 2u) << "the pipe and the profile's own pipe";
  for (const std::string& socket : sockets) {
    EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
  }
}

// An office that has done its share of work goes on serving while its replacement starts,
// and retires only once the replacement is ready: no caller waits for the restart.
TEST(OfficePoolTest, AnOfficeIsReplacedAfterItsShareOfWorkWithoutAGap) {
  TestInstallation install({"\"OfficeMaxTasks\"=\"2\""});
  TempDir dir;
  std::vector<pid_t> pids;               // the office of each conversion
  std::vector<std::vector<pid_t>> live;  // the pool's processes while it ran
  std::size_t change = 0;
  for (int i = 0; i < 600 && change == 0; ++i) {
    auto app = MakeApp("Excel.Application");
    pids.push_back(LeasedOfficePid(*app));
    live.push_back(LiveOfficePids());
    Convert(*app, SamplePath("report.xls"), dir / "page.asp", 44);
    if (pids.size() > 1 && pids.back() != pids[pids.size() - 2]) change = pids.size() - 1;
  }
  ASSERT_GT(change, 0u) << "the office was never replaced";
  const pid_t old_office = pids[change - 1];
  const pid_t replacement = pids[change];
  // The replacement was running while the old office still converted.
  bool seen_before = false;
  for (std::size_t i = 0; i < change; ++i)
    seen_before = seen_before || Contains(live[i], replacement);
  EXPECT_TRUE(seen_before) << "the replacement was started only after the old office retired";

  const std::string root = test::OfficeRootOf(old_office);
  EXPECT_TRUE(test::WaitUntilGone({old_office}));
  // Its profile goes with it.
  EXPECT_TRUE(test::WaitUntil([&] { return root.empty() || !std::filesystem::exists(root); }))
      << root;
}

// The shutdown at exit while an office that has done its share of work is being replaced
// (as at the end of a batch whose offices each reach "OfficeMaxTasks" with its last
// documents): the office is retired at once, and the replacement, which then fails to start,
// touches nothing of it (the sanitizer builds see any such use of freed memory).
TEST(OfficePoolTest, AShutdownWhileAReplacementStartsEndsBothAndLeavesNothing) {
  TestInstallation install({"\"OfficeMaxTasks\"=\"1\""});
  TempDir dir;
  pid_t old_office;
  {
    auto app = MakeApp("Excel.Application");
    old_office = LeasedOfficePid(*app);
    Convert(*app, SamplePath("report.xls"), dir / "page.asp", 44);
  }
  // Given back after its one task: its replacement starts in the background now.
  const std::string root = test::OfficeRootOf(old_office);
  offices::Shutdown();
  EXPECT_TRUE(LiveOfficePids().empty());
  EXPECT_TRUE(test::WaitUntilGone({old_office}));
  EXPECT_TRUE(test::WaitUntil([&] { return root.empty() || !std::filesystem::exists(root); }))
      << root;
}

TEST(OfficePoolTest, AnOfficeKilledDuringAConversionFailsItAndIsReplaced) {
  TestInstallation install;
  TempDir dir;
  auto app = MakeApp("Word.Application");
  const pid_t pid = LeasedOfficePid(*app);
  app->Open(SamplePath("report.doc"));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  try {
    app->SaveAs(dir / "page.asp", 8);
    app->Close(0);
    FAIL() << "converted on a killed office";
  } catch (const Error& e) {
    EXPECT_FALSE(e.description().empty());
  }
  app.reset();
  EXPECT_TRUE(test::WaitUntilGone({pid}));

  auto next = MakeApp("Word.Application");
  EXPECT_NE(LeasedOfficePid(*next), pid);
  Convert(*next, SamplePath("report.doc"), dir / "page.asp", 8);
  EXPECT_NE(ReadFile(dir / "page.asp").find("Quarterly Financial Report"), std::string::npos);
}

// A copy in dir of the sample sample with "<marker> <when>" after its end: the office's test
// hook (VELMORA_TEST_OFFICE_ENDS, page_converter.cpp) ends the office that loads it, in no
// frame ("frameless") or in any load ("every load"). The office still reads it as the sample.
constexpr char kEndMarker[] = "velmora-test-end-of-office";
std::string EndingCopy(const TempDir& dir, const std::string& sample, const std::string& when) {
  const std::string path = dir / ("ending-" + sample);
  WriteFile(path, ReadFile(SamplePath(sample)) + std::string(kEndMarker) + " " + when);
  return path;
}

// A document of either application, and a text its page shows.
struct EndingCase {
  const char* prog_id;
  const char* sample;
  std::int16_t format;
  const char* text;
};
const EndingCase kEndingCases[] = {
    {"Word.Application", "report.doc", 8, "Quarterly Financial Report"},
    {"Excel.Application", "report.xls", 44, "Revenue"},
};

// The three steps in one call (true), or one by one.
void ConvertEither(OfficeApplication& app, bool one_call, const std::string& from,
                   const std::string& to, std::int16_t format) {
  if (one_call) {
    app.ConvertToPage(from, to, format);
  } else {
    Convert(app, from, to, format);
  }
}

class OfficeEndedInLoadTest : public testing::TestWithParam<std::tuple<EndingCase, bool>> {
 protected:
  const EndingCase& kind() const { return std::get<0>(GetParam()); }
  bool one_call() const { return std::get<1>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Steps, OfficeEndedInLoadTest,
                         testing::Combine(testing::ValuesIn(kEndingCases), testing::Bool()),
                         [](const auto& info) {
                           const std::string app = std::get<0>(info.param).prog_id;
                           return app.substr(0, app.find('.')) +
                                  (std::get<1>(info.param) ? "_OneCall" : "_StepByStep");
                         });

TEST_P(OfficeEndedInLoadTest, IsLoadedOnceMoreInAFreshOfficeInAHiddenFrame) {
  test::ScopedVariable ends("VELMORA_TEST_OFFICE_ENDS", kEndMarker);
  TestInstallation install;
  TempDir dir;
  const std::string doc = EndingCopy(dir, kind().sample, "frameless");
  auto app = MakeApp(kind().prog_id);
  const pid_t first = LeasedOfficePid(*app);
  ConvertEither(*app, one_call(), doc, dir / "page.asp", kind().format);
  EXPECT_NE(OneSpaced(ReadFile(dir / "page.asp")).find(kind().text), std::string::npos);
  const pid_t second = LeasedOfficePid(*app);
  EXPECT_NE(second, first);
  EXPECT_TRUE(test::WaitUntilGone({first}));
  EXPECT_TRUE(Contains(LiveOfficePids(), second));
  // The fresh office goes on serving as any other.
  Convert(*app, SamplePath(kind().sample), dir / "next.asp", kind().format);
  EXPECT_EQ(LeasedOfficePid(*app), second);
}

TEST_P(OfficeEndedInLoadTest, ThatEndsTwoOfficesFailsAloneAndTheNextDocumentConverts) {
  test::ScopedVariable ends("VELMORA_TEST_OFFICE_ENDS", kEndMarker);
  TestInstallation install;
  TempDir dir;
  const std::string doc = EndingCopy(dir, kind().sample, "every load");
  auto app = MakeApp(kind().prog_id);
  const pid_t first = LeasedOfficePid(*app);
  try {
    ConvertEither(*app, one_call(), doc, dir / "page.asp", kind().format);
    FAIL() << "converted a document that ends every office";
  } catch (const Error& e) {
    EXPECT_EQ(e.description(), "The office ended during Open");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "page.asp"));
  const pid_t second = LeasedOfficePid(*app);
  EXPECT_NE(second, first);
  app.reset();
  EXPECT_TRUE(test::WaitUntilGone({first, second}));

  auto next = MakeApp(kind().prog_id);
  Convert(*next, SamplePath(kind().sample), dir / "next.asp", kind().format);
  EXPECT_NE(OneSpaced(ReadFile(dir / "next.asp")).find(kind().text), std::string::npos);
}

TEST(OfficePoolTest, AnOfficeThatDiedWhileIdleIsReplaced) {
  TestInstallation install;
  TempDir dir;
  pid_t pid;
  {
    auto app = MakeApp("Excel.Application");
    pid = LeasedOfficePid(*app);
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(test::WaitUntilGone({pid}));
  auto app = MakeApp("Excel.Application");
  EXPECT_NE(LeasedOfficePid(*app), pid);
  Convert(*app, SamplePath("report.xls"), dir / "page.asp", 44);
}

TEST(OfficePoolTest, AStoppedOfficeIsKilledAtTheDeadlineAndReplaced) {
  TestInstallation install({"\"OfficeTimeout\"=\"2\""});
  TempDir dir;
  auto app = MakeApp("Word.Application");
  const pid_t pid = LeasedOfficePid(*app);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  try {
    app->Open(SamplePath("report.doc"));
    FAIL() << "opened on a stopped office";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("2 s"), std::string::npos) << e.description();
  }
  app.reset();
  EXPECT_TRUE(test::WaitUntilGone({pid}));

  TestInstallation relaxed;  // the time a new office needs to start
  auto next = MakeApp("Word.Application");
  EXPECT_NE(LeasedOfficePid(*next), pid);
  Convert(*next, SamplePath("report.doc"), dir / "page.asp", 8);
  EXPECT_NE(ReadFile(dir / "page.asp").find("Quarterly Financial Report"), std::string::npos);
}

TEST(OfficePoolTest, AtMostTheConfiguredOfficesAndABoundedWaitForOne) {
  TestInstallation install({"\"OfficeInstances\"=\"2\"", "\"OfficeQueueTimeout\"=\"1\""});
  TempDir dir;
  auto first = MakeApp("Word.Application");
  auto second = MakeApp("Excel.Application");
  EXPECT_NE(LeasedOfficePid(*first), LeasedOfficePid(*second));
  try {
    MakeApp("Word.Application");
    FAIL() << "a third office while two may run";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kCantCreate);
    EXPECT_NE(e.description().find("1 s"), std::string::npos) << e.description();
  }

  // Both work at the same time, each on its own office.
  std::thread other([&] { Convert(*second, SamplePath("report.xls"), dir / "b.asp", 44); });
  Convert(*first, SamplePath("report.doc"), dir / "a.asp", 8);
  other.join();
  EXPECT_NE(ReadFile(dir / "a.asp").find("Quarterly Financial Report"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "b.asp").find("412000"), std::string::npos);

  // A waiting caller gets the office that comes free.
  const pid_t busy = LeasedOfficePid(*first);
  TestInstallation longer({"\"OfficeInstances\"=\"2\"", "\"OfficeQueueTimeout\"=\"60\""});
  // The office comes free once the caller waits for one.
  const pid_t caller = test::ThisThreadId();
  std::thread release([&] {
    EXPECT_TRUE(test::WaitUntil([&] { return test::ThreadWaitsOnFutex(caller); }))
        << "the caller never waited";
    first.reset();
  });
  {
    auto third = MakeApp("Word.Application");
    EXPECT_EQ(LeasedOfficePid(*third), busy);
  }
  release.join();
}

// Offices started ahead start without a caller, and serve the callers that come next: they
// start no office of their own. Asked for no more than the pool has, it starts none.
TEST(OfficePoolTest, OfficesStartedAheadServeTheNextCallers) {
  auto live = [] {
    std::vector<pid_t> pids = LiveOfficePids();
    std::sort(pids.begin(), pids.end());
    return pids;
  };
  TestInstallation install;
  // One office, idle: each lease given back while the pool has more than one ends it.
  for (int i = 0; i < 8; ++i) MakeApp("Word.Application");
  ASSERT_TRUE(test::WaitUntil([&] { return live().size() == 1; })) << live().size();
  const std::vector<pid_t> one = live();
  office::OfficePool::Instance().StartAhead(1);
  office::OfficePool::Instance().StartAhead(5);  // at most "OfficeInstances"
  EXPECT_EQ(live(), one);

  // Released once the installation allows one office again: the extra ones are then ended,
  // as the tests after this one expect.
  std::vector<std::shared_ptr<OfficeApplication>> apps;
  TestInstallation more({"\"OfficeInstances\"=\"3\""});
  office::OfficePool::Instance().StartAhead(3);
  ASSERT_TRUE(test::WaitUntil([&] { return live().size() == 3; })) << live().size();
  const std::vector<pid_t> started = live();
  TempDir dir;
  for (int i = 0; i < 3; ++i) apps.push_back(MakeApp("Word.Application"));
  for (const auto& app : apps) EXPECT_TRUE(Contains(started, LeasedOfficePid(*app)));
  EXPECT_EQ(live(), started);
  Convert(*apps.back(), SamplePath("report.doc"), dir / "page.asp", 8);
  EXPECT_NE(ReadFile(dir / "page.asp").find("Quarterly Financial Report"), std::string::npos);
}

TEST(OfficePoolTest, AnOfficeThatCannotStartCannotBeCreated) {
  // The case's pool prepares its own profile: an office that fails to start from the profile
  // kept in the user's cache is started once more from a fresh one (the cache tests below).
  test::ScopedVariable no_cache("XDG_CACHE_HOME", "/dev/null/no-profile-cache");
  // Two offices are taken, so a third must start.
  TestInstallation install({"\"OfficeInstances\"=\"3\"", "\"OfficeQueueTimeout\"=\"0\""});
  auto busy1 = MakeApp("Word.Application");
  auto busy2 = MakeApp("Word.Application");
  // Where a new office's profile would go, nothing can be made.
  test::ScopedVariable temp("TMPDIR", (install.dir() / "missing").c_str());
  try {
    MakeApp("Word.Application");
    FAIL() << "created";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kCantCreate);
    EXPECT_FALSE(e.description().empty());
  }
}

// The host side of the end-of-host tests: run as a child of the test program (see below),
// converts one document, reports its offices (pid, profile root, pipe), then ends as it is
// told.
TEST(OfficeHostHelper, Run) {
  const char* mode = std::getenv("VELMORA_OFFICE_HELPER");
  if (!mode) GTEST_SKIP() << "runs only as a helper process";
  // The page goes to the test's own folder: a helper that is killed removes nothing.
  const std::string out = std::getenv("VELMORA_OFFICE_HELPER_OUT");
  auto app = MakeApp("Word.Application");
  Convert(*app, SamplePath("report.doc"), out + ".asp", 8);
  app.reset();
  {
    std::ofstream set_up(out + ".setup");
    set_up << office::SetUpOfficeRuns() << "\n";
  }
  {
    std::ofstream list(out);
    for (pid_t pid : LiveOfficePids()) {
      list << pid << " " << test::OfficeRootOf(pid);
      for (const std::string& socket : office::OfficeSocketFiles(pid)) list << " " << socket;
      list << "\n";
    }
  }
  if (std::string(mode) == "abort") {
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
  }
  if (std::string(mode) == "wait") {
    for (;;) ::pause();  // until killed
  }
}

struct HostEnd {
  const char* mode;
  bool killed;  // the test kills the helper with SIGKILL
};

struct HelperOffice {
  pid_t pid = 0;
  std::string root;
  std::vector<std::string> sockets;
};

// The start time of process pid (field 22 of its stat), "" when there is none: with its pid
// it names the process, since pids are reused.
std::string StartTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
  }
  return field;
}

std::vector<HelperOffice> ReadHelperOffices(const std::string& path) {
  std::vector<HelperOffice> offices;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    HelperOffice office;
    std::string socket;
    if (!(fields >> office.pid >> office.root)) continue;
    while (fields >> socket) office.sockets.push_back(socket);
    offices.push_back(office);
  }
  return offices;
}

// This test program started again as a host running OfficeHostHelper.Run, with its
// environment and the settings ("NAME=value") in place of any it has of those names; its
// standard output goes nowhere. With a folder over, the host runs in a mount namespace of its
// own in which the folder stand_in is bound over that folder, so that what the host and its
// offices do to it shows in stand_in alone. The host's pid, or -1 when it could not be
// started.
pid_t SpawnHost(const std::vector<std::string>& settings, const std::string& over = "",
                const std::string& stand_in = "") {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=OfficeHostHelper.Run"};
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) {
    const std::string_view entry(*var);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      return entry.starts_with(s.substr(0, s.find('=') + 1));
    });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (!over.empty()) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return -1;
    const pid_t host = ::fork();
    if (host == 0) {
      // Only system calls from here on: the test program has threads.
      if (::dup2(null_fd, 1) < 0 || ::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(stand_in.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(126);
      }
      ::execve(self.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(null_fd);
    return host;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t host = -1;
  const int spawned = posix_spawn(&host, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? host : -1;
}

class OfficeOutlivesNoHostTest : public ::testing::TestWithParam<HostEnd> {};

TEST_P(OfficeOutlivesNoHostTest, NoOfficeRemainsAfterTheHostEnds) {
  const HostEnd& end = GetParam();
  TestInstallation install;
  TempDir dir;
  const std::string out = dir / "offices";
  const pid_t helper = SpawnHost(
      {std::string("VELMORA_OFFICE_HELPER=") + end.mode, "VELMORA_OFFICE_HELPER_OUT=" + out});
  ASSERT_GT(helper, 0) << "the host could not be started";
  const std::string helper_start = StartTimeOf(helper);  // it lives until it has converted
  ASSERT_FALSE(helper_start.empty());

  std::vector<HelperOffice> offices;
  if (end.killed) {
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          offices = ReadHelperOffices(out);
          return !offices.empty();
        },
        std::chrono::seconds(120)))
        << "the host converted nothing";
    ::kill(helper, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  if (!end.killed) offices = ReadHelperOffices(out);
  ASSERT_FALSE(offices.empty()) << "the helper converted nothing";

  std::vector<pid_t> pids;
  for (const HelperOffice& office : offices) pids.push_back(office.pid);
  EXPECT_TRUE(test::WaitUntilGone(pids));

  const bool normal = std::string(end.mode) == "exit";
  // What a host ended without its exit handlers leaves, the next pool removes.
  if (!normal) office::RemoveStaleLeftovers();
  if (normal) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const HelperOffice& office : offices) {
    EXPECT_EQ(office.sockets.size(), 2u) << "the pipe and the profile's own pipe";
    EXPECT_FALSE(std::filesystem::exists(office.root)) << office.root;
    for (const std::string& socket : office.sockets) {
      EXPECT_FALSE(std::filesystem::exists(socket)) << socket;
    }
    std::error_code ignored;
    std::filesystem::remove_all(office.root, ignored);
    for (const std::string& socket : office.sockets) std::filesystem::remove(socket, ignored);
  }
  // Nor any other root of the host, such as the prepared profile its offices were copied from.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind("velmora-office-", 0) != 0) continue;
    std::ifstream owner(it->path() / "owner");
    pid_t pid = 0;
    std::string start;
    if (owner >> pid >> start) {
      // The same pid may be a later process's by now.
      EXPECT_FALSE(pid == helper && start == helper_start) << it->path() << " of the ended host";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, OfficeOutlivesNoHostTest,
                         ::testing::Values(HostEnd{"exit", false}, HostEnd{"abort", false},
                                           HostEnd{"wait", true}),
                         [](const auto& info) { return std::string(info.param.mode); });

// The pool keeps the profile it prepared in the user's cache ($XDG_CACHE_HOME/velmora), and
// the pools of later processes copy their offices' profiles from it instead of starting a
// set-up office first. Each case runs a host process (the helper above) on a cache folder of
// its own.
struct HostRun {
  bool converted = false;
  int set_up_runs = -1;  // set-up offices its pool started
};

HostRun RunHostOnCache(const std::string& cache_home) {
  TempDir dir;
  const std::string out = dir / "offices";
  HostRun run;
  const pid_t helper = SpawnHost({"XDG_CACHE_HOME=" + cache_home, "VELMORA_OFFICE_HELPER=exit",
                                  "VELMORA_OFFICE_HELPER_OUT=" + out});
  if (helper <= 0) {
    ADD_FAILURE() << "the host could not be started";
    return run;
  }
  int status = 0;
  ::waitpid(helper, &status, 0);
  run.converted = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  std::filesystem::exists(out + ".asp") &&
                  ReadFile(out + ".asp").find("Quarterly") != std::string::npos;
  std::ifstream set_up(out + ".setup");
  set_up >> run.set_up_runs;
  return run;
}

// Every path below root with its kind and size, and the contents of the markers; without
// the office's own settings cache (dconf), which it keeps in the same cache folder.
std::string TreeOf(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (path.filename() == "dconf") {
      it.disable_recursion_pending();
      continue;
    }
    std::string entry = std::filesystem::relative(path, root).string();
    if (it->is_symlink()) {
      entry += " -> link";
    } else if (it->is_regular_file()) {
      entry += " " + std::to_string(it->file_size());
      if (path.filename() == "key") entry += " " + ReadFile(path.string());
    }
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  std::string tree;
  for (const std::string& entry : entries) tree += entry + "\n";
  return tree;
}

// The entries of a velmora cache folder.
std::vector<std::filesystem::path> CacheEntries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

// A cache folder holding the profile a host process kept, made once and copied by the cases.
const std::filesystem::path& KeptCache() {
  static TempDir dir(test::PrivateTempBase());
  static const bool made = [] {
    const HostRun run = RunHostOnCache(dir / "cache");
    EXPECT_TRUE(run.converted);
    EXPECT_EQ(run.set_up_runs, 1);
    return true;
  }();
  (void)made;
  static const std::filesystem::path cache = dir.path() / "cache";
  return cache;
}

// The one entry of the velmora folder of cache is complete: its marker names key.
void ExpectComplete(const std::filesystem::path& cache, const std::string& key) {
  const auto entries = CacheEntries(cache / "velmora");
  ASSERT_EQ(entries.size(), 1u) << TreeOf(cache);
  EXPECT_EQ(ReadFile((entries[0] / "key").string()), key);
  EXPECT_TRUE(std::filesystem::exists(entries[0] / "profile/user/registrymodifications.xcu"));
}

void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

TEST(OfficeProfileCacheTest, ALaterProcessStartsFromTheKeptProfileWithoutASetUpOffice) {
  TempDir dir(test::PrivateTempBase());
  const std::filesystem::path cache = dir.path() / "missing/cache";
  std::filesystem::create_directories(cache.parent_path());
  const HostRun first = RunHostOnCache(cache.string());
  EXPECT_TRUE(first.converted);
  EXPECT_EQ(first.set_up_runs, 1);
  // Made private, with one complete entry and nothing else.
  struct stat st;
  for (const auto& folder : {cache, cache / "velmora"}) {
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  const auto entries = CacheEntries(cache / "velmora");
  ASSERT_EQ(entries.size(), 1u) << TreeOf(cache);
  EXPECT_EQ(entries[0].filename().string().rfind("office-profile-", 0), 0u) << entries[0];
  EXPECT_NE(ReadFile((entries[0] / "key").string()).find("soffice.bin"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(entries[0] / "profile/user/registrymodifications.xcu"));
  const std::string kept = TreeOf(cache);

  const HostRun second = RunHostOnCache(cache.string());
  EXPECT_TRUE(second.converted);
  EXPECT_EQ(second.set_up_runs, 0) << "a set-up office although a prepared profile was kept";
  // Used as it is: the host's shutdown leaves it.
  EXPECT_EQ(TreeOf(cache), kept);
}

struct UnsafeCase {
  const char* label;
  // Makes the cache folder to point XDG_CACHE_HOME at below dir, from a velmora folder
  // (kept, the velmora folder of a cache with a kept profile, or an empty folder).
  std::function<std::string(const std::filesystem::path& dir, const std::filesystem::path& velmora)>
      make;
};

void PrintTo(const UnsafeCase& c, std::ostream* os) {
  *os << c.label;
}

// A private cache folder holding velmora, made two levels below dir: below a folder that
// spoil then changes, and a private folder between them.
std::string CacheBelow(const std::filesystem::path& dir, const std::filesystem::path& velmora,
                       const std::function<void(const std::filesystem::path&)>& spoil) {
  const std::filesystem::path above = dir / "above";
  std::filesystem::create_directories(above / "home/cache");
  ::chmod(above.c_str(), 0755);
  ::chmod((above / "home").c_str(), 0700);
  ::chmod((above / "home/cache").c_str(), 0700);
  std::filesystem::rename(velmora, above / "home/cache/velmora");
  spoil(above);
  return (above / "home/cache").string();
}

class OfficeProfileCacheUnsafeTest : public ::testing::TestWithParam<std::tuple<UnsafeCase, bool>> {
};

// A cache folder or velmora folder that is a symbolic link, or that others may write to, or
// one below a folder that others may write to or that belongs to another user, is neither
// used nor written: the host prepares its own profile, converts, and leaves the folder alone.
TEST_P(OfficeProfileCacheUnsafeTest, IsNeitherUsedNorWritten) {
  const auto& [c, with_profile] = GetParam();
  TempDir dir(test::PrivateTempBase());
  const std::filesystem::path velmora = dir.path() / "source-velmora";
  if (with_profile) {
    CopyTree(KeptCache() / "velmora", velmora);
  } else {
    std::filesystem::create_directory(velmora);
  }
  ::chmod(velmora.c_str(), 0700);
  const std::string cache = c.make(dir.path(), velmora);
  const std::string before = TreeOf(dir.path());
  const HostRun run = RunHostOnCache(cache);
  EXPECT_TRUE(run.converted);
  EXPECT_EQ(run.set_up_runs, 1) << "the kept profile was used";
  EXPECT_EQ(TreeOf(dir.path()), before) << "the cache was written";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OfficeProfileCacheUnsafeTest,
    ::testing::Combine(
        ::testing::Values(UnsafeCase{"symlinked_cache",
                                     [](const auto& dir, const auto& velmora) {
                                       std::filesystem::create_directory(dir / "real");
                                       ::chmod((dir / "real").c_str(), 0700);
                                       std::filesystem::rename(velmora, dir / "real/velmora");
                                       std::filesystem::create_directory_symlink(dir / "real",
                                                                                 dir / "cache");
                                       return (dir / "cache").string();
                                     }},
                          UnsafeCase{"symlinked_velmora",
                                     [](const auto& dir, const auto& velmora) {
                                       std::filesystem::create_directory(dir / "cache");
                                       ::chmod((dir / "cache").c_str(), 0700);
                                       std::filesystem::create_directory_symlink(
                                           velmora, dir / "cache/velmora");
                                       return (dir / "cache").string();
                                     }},
                          UnsafeCase{"group_writable_cache",
                                     [](const auto& dir, const auto& velmora) {
                                       std::filesystem::create_directory(dir / "cache");
                                       ::chmod((dir / "cache").c_str(), 0770);
                                       std::filesystem::rename(velmora, dir / "cache/velmora");
                                       return (dir / "cache").string();
                                     }},
                          UnsafeCase{"other_writable_velmora",
                                     [](const auto& dir, const auto& velmora) {
                                       std::filesystem::create_directory(dir / "cache");
                                       ::chmod((dir / "cache").c_str(), 0700);
                                       std::filesystem::rename(velmora, dir / "cache/velmora");
                                       ::chmod((dir / "cache/velmora").c_str(), 0707);
                                       return (dir / "cache").string();
                                     }},
                          UnsafeCase{"group_writable_ancestor",
                                     [](const auto& dir, const auto& velmora) {
                                       return CacheBelow(dir, velmora, [](const auto& above) {
                                         ::chmod(above.c_str(), 0775);
                                       });
                                     }},
                          UnsafeCase{"ancestor_of_another_user",
                                     [](const auto& dir, const auto& velmora) {
                                       return CacheBelow(dir, velmora, [](const auto& above) {
                                         EXPECT_EQ(::chown(above.c_str(), test::kOtherUser,
                                                           test::kOtherUser),
                                                   0);
                                       });
                                     }},
                          UnsafeCase{"sticky_ancestor_open_to_all",
                                     [](const auto& dir, const auto& velmora) {
                                       return CacheBelow(dir, velmora, [](const auto& above) {
                                         ::chmod(above.c_str(), 01777);
                                       });
                                     }}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) ? "_with_profile" : "_empty");
    });

struct DamageCase {
  const char* label;
  void (*damage)(const std::filesystem::path& entry);
  bool replaced;  // not used: the host prepares its own profile and keeps it instead
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.label;
}

class OfficeProfileCacheDamageTest : public ::testing::TestWithParam<DamageCase> {};

// A kept profile that is incomplete or damaged never stops an office from starting: one
// without its marker, or with another installation's, is not used and is replaced; one the
// office cannot start from as it is goes.
TEST_P(OfficeProfileCacheDamageTest, DoesNotStopTheOfficeFromStarting) {
  const DamageCase& c = GetParam();
  TempDir dir(test::PrivateTempBase());
  const std::filesystem::path cache = dir.path() / "cache";
  CopyTree(KeptCache(), cache);
  const auto entries = CacheEntries(cache / "velmora");
  ASSERT_EQ(entries.size(), 1u);
  const std::filesystem::path entry = entries[0];
  const std::string key = ReadFile((entry / "key").string());
  c.damage(entry);
  const std::string damaged = TreeOf(cache);

  const HostRun run = RunHostOnCache(cache.string());
  EXPECT_TRUE(run.converted);
  EXPECT_NE(TreeOf(cache), damaged) << "the damaged profile was kept";
  if (c.replaced) {
    EXPECT_EQ(run.set_up_runs, 1);
    ExpectComplete(cache, key);
  }

  // And the next host starts as well, from a complete profile kept by then.
  const HostRun next = RunHostOnCache(cache.string());
  EXPECT_TRUE(next.converted);
  ExpectComplete(cache, key);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, OfficeProfileCacheDamageTest,
    ::testing::Values(
        DamageCase{"marker_missing",
                   [](const auto& entry) { std::filesystem::remove(entry / "key"); }, true},
        DamageCase{"marker_of_another_installation",
                   [](const auto& entry) {
                     WriteFile((entry / "key").string(), "velmora prepared office profile 0\n");
                   },
                   true},
        DamageCase{"profile_emptied",
                   [](const auto& entry) {
                     for (const auto& item : CacheEntries(entry / "profile")) {
                       std::filesystem::remove_all(item);
                     }
                   },
                   false},
        // Cannot be copied.
        DamageCase{"a_pipe_in_the_profile",
                   [](const auto& entry) {
                     ASSERT_EQ(::mkfifo((entry / "profile/user/pipe").c_str(), 0600), 0);
                   },
                   true},
        // An office cannot be started on a copy of it (the page converter cannot be registered
        // in it): the start is made again from a profile prepared afresh.
        DamageCase{"user_folder_a_file",
                   [](const auto& entry) {
                     std::filesystem::remove_all(entry / "profile/user");
                     WriteFile((entry / "profile/user").string(), "not a folder");
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.label); });

// Another user who can write the folder above the cache folder swaps the cache folder for a
// link to a cache of theirs, back and forth, while hosts start their offices: no office ever
// starts from their profile (whose macro is never even read), nothing is written into their
// folder, and every host converts.
TEST(OfficeProfileCacheTest, NoOfficeStartsFromAnotherUsersCacheSwappedIn) {
  TempDir dir(test::PrivateTempBase());
  const std::filesystem::path home = dir.path() / "home";
  std::filesystem::create_directory(home);
  ::chmod(home.c_str(), 0755);
  const std::filesystem::path cache = home / "cache";
  CopyTree(KeptCache(), cache);
  const std::filesystem::path other = dir.path() / "other";
  std::filesystem::create_directory(other);
  CopyTree(KeptCache(), other / "cache");
  for (const auto& entry : CacheEntries(other / "cache/velmora")) {
    std::filesystem::create_directories(entry / "profile/user/basic/Standard");
    WriteFile((entry / "profile/user/basic/Standard/Theirs.xba").string(), "theirs");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(other)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
  }
  ASSERT_EQ(::chown(other.c_str(), test::kOtherUser, test::kOtherUser), 0);
  const std::filesystem::path link = home / "link";
  std::filesystem::create_directory_symlink(other / "cache", link);
  const std::string other_before = test::StampedTree(other);
  test::AccessWatch watch(other);
  {
    test::NameSwapper swapper(cache, link);
    for (int run = 0; run < 6; ++run) {
      EXPECT_TRUE(RunHostOnCache(cache.string()).converted) << "run " << run;
    }
  }
  EXPECT_EQ(watch.Events(), 0) << "the other user's folder was read or written";
  EXPECT_EQ(test::StampedTree(other), other_before);
  for (const auto& entry : CacheEntries(cache / "velmora")) {
    EXPECT_EQ(entry.filename().string().rfind("office-profile-", 0), 0u) << entry;
  }
}

// Every path below root with its kind, mode, size and times of change, and the folder's own.
std::string StampsOf(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  auto stamp = [&](const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    entries.push_back(path.string() + " " + std::to_string(st.st_mode) + " " +
                      std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) +
                      "." + std::to_string(st.st_ctim.tv_nsec));
  };
  stamp(root);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    stamp(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

// The offices write below their own profile roots only: a host whose home and base
// directories are empty folders finds nothing there after its conversions but the profile
// cache, and the installation's cache of shared extensions (which an office running as root
// could write) is left as it was.
TEST(OfficeProfileCacheTest, OfficesWriteNothingIntoTheUsersFoldersNorTheInstallation) {
  TempDir dir(test::PrivateTempBase());
  const std::filesystem::path home = dir.path() / "home";
  const std::filesystem::path runtime = dir.path() / "run";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  ::chmod(home.c_str(), 0700);
  ::chmod(runtime.c_str(), 0700);
  // The installation's cache of shared extensions, as the hosts and their offices see it: an
  // empty folder of the test's, which nobody else on this machine writes to (their offices
  // may write to the real one meanwhile).
  std::error_code ec;
  const std::filesystem::path shared =
      std::filesystem::canonical("/usr/lib/libreoffice/share/uno_packages/cache", ec);
  const std::filesystem::path stand_in = dir.path() / "shared";
  std::filesystem::create_directory(stand_in);
  ::chmod(stand_in.c_str(), 0755);
  const std::string shared_before = StampsOf(stand_in);
  for (int run = 0; run < 2; ++run) {  // the first host keeps the profile, the second uses it
    const pid_t helper = SpawnHost(
        {"HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
         "XDG_CONFIG_HOME=" + (home / ".config").string(),
         "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "VELMORA_OFFICE_HELPER=exit", "VELMORA_OFFICE_HELPER_OUT=" + dir / "offices"},
        ec ? "" : shared.string(), stand_in.string());
    ASSERT_GT(helper, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadFile(dir / "offices.asp").find("Quarterly"), std::string::npos);
    std::ifstream set_up(dir / "offices.setup");
    int set_up_runs = -1;
    set_up >> set_up_runs;
    EXPECT_EQ(set_up_runs, run == 0 ? 1 : 0);
  }
  std::vector<std::string> outside;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::path& path = it->path();
    if (path == home / ".cache/velmora") {
      it.disable_recursion_pending();
      continue;
    }
    if (path == home || path == runtime || path == home / ".cache" || path == stand_in ||
        path.filename().string().rfind("offices", 0) == 0) {
      continue;
    }
    outside.push_back(path.string());
  }
  EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
  EXPECT_FALSE(CacheEntries(home / ".cache/velmora").empty()) << "no profile was kept";
  EXPECT_EQ(StampsOf(stand_in), shared_before) << "the installation's shared cache was written";
}

// A profile root as a host leaves it when killed: a profile tree of many files, and an owner
// file naming the host (a process that has ended), or no owner file when owner is empty.
std::string MakeLeftRoot(const std::filesystem::path& temp, const std::string& owner) {
  std::string root = (temp / "velmora-office-XXXXXX").string();
  EXPECT_NE(::mkdtemp(root.data()), nullptr);
  for (int d = 0; d < 20; ++d) {
    const std::filesystem::path dir =
        std::filesystem::path(root) / "profile/user" / ("d" + std::to_string(d)) / "sub";
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 20; ++f) WriteFile((dir / ("f" + std::to_string(f))).string(), "x");
  }
  if (!owner.empty()) WriteFile(root + "/owner", owner + "\n");
  return root;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "pid start-time boot-id pid-namespace" of a process that has ended.
std::string EndedHost() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  char ns[64] = {};
  EXPECT_GT(::readlink("/proc/self/ns/pid", ns, sizeof ns - 1), 0);
  return std::to_string(child) + " 1 " + ReadLine("/proc/sys/kernel/random/boot_id") + " " + ns;
}

// Every pool sweeps the stale roots when it is made, so several processes often sweep the
// same root at once. Whichever sweep returns first, the stale roots are gone by then: none
// gives up halfway because another removed something under it, and none is left half
// removed without its owner file, which no later sweep would recognise.
TEST(OfficeLeftoversTest, SweepsAtTheSameTimeRemoveEveryStaleRoot) {
  TempDir temp;
  test::ScopedVariable tmpdir("TMPDIR", temp.path().c_str());
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> roots;
    for (int i = 0; i < 6; ++i) roots.push_back(MakeLeftRoot(temp.path(), EndedHost()));
    std::atomic<int> early{0};
    std::vector<std::thread> sweeps;
    for (int i = 0; i < 8; ++i) {
      sweeps.emplace_back([&] {
        office::RemoveStaleLeftovers();
        for (const std::string& root : roots) {
          if (std::filesystem::exists(root)) ++early;
        }
      });
    }
    for (std::thread& sweep : sweeps) sweep.join();
    EXPECT_EQ(early.load(), 0) << "sweeps returned while a stale root was still there (round "
                               << round << ")";
    for (const std::string& root : roots) {
      EXPECT_FALSE(std::filesystem::exists(root)) << root << " (round " << round << ")";
    }
  }
}

// A root without its owner file is one being made right now (the owner is written first),
// one whose host was killed between making it and writing its owner, or one whose removal
// was cut short after the owner went. A sweep leaves an empty one while it is new and removes
// it once it has lain unchanged for minutes; one with anything else in it goes at once. A
// root whose host lives is never removed.
TEST(OfficeLeftoversTest, ARootWithoutItsOwnerIsRemovedWhenItIsNotBeingMade) {
  TempDir temp;
  test::ScopedVariable tmpdir("TMPDIR", temp.path().c_str());
  auto empty_root = [&] {
    std::string root = (temp.path() / "velmora-office-XXXXXX").string();
    EXPECT_NE(::mkdtemp(root.data()), nullptr);
    return root;
  };
  const std::string being_made = empty_root();
  const std::string never_owned = empty_root();
  const std::string half_removed = MakeLeftRoot(temp.path(), "");
  const std::string cut_owner = MakeLeftRoot(temp.path(), "12");
  const std::string live = MakeLeftRoot(temp.path(), "");
  {
    // The host's identity as the pool writes it: this process is alive.
    std::string stat = ReadLine("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
    }
    char ns[64] = {};
    ASSERT_GT(::readlink("/proc/self/ns/pid", ns, sizeof ns - 1), 0);
    WriteFile(live + "/owner", std::to_string(::getpid()) + " " + field + " " +
                                   ReadLine("/proc/sys/kernel/random/boot_id") + " " + ns + "\n");
  }
  const struct timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const std::string& root : {never_owned, live}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), long_ago, 0), 0) << root;
  }
  office::RemoveStaleLeftovers();
  EXPECT_TRUE(std::filesystem::exists(being_made)) << "a root being made";
  EXPECT_FALSE(std::filesystem::exists(never_owned)) << "a root left before its owner was written";
  EXPECT_FALSE(std::filesystem::exists(half_removed)) << "a root left half removed";
  EXPECT_FALSE(std::filesystem::exists(cut_owner)) << "a root left with a cut owner file";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(live) / "owner"))
      << "a root of a live host";
}

// Gives the tree at root, root itself included, to the other user of the tests.
void GiveTreeAway(const std::string& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
  }
  ASSERT_EQ(::lchown(root.c_str(), test::kOtherUser, test::kOtherUser), 0);
}

// Another user makes folders named like profile roots, stale by their owner files, and holds
// a lock on each; a root of this user's is locked by another process too. The sweep waits on
// none of them and looks into none of the other user's: it returns at once, leaving them,
// and removes the stale root of this user's that nobody holds. The locked root of this
// user's goes with a later sweep, once nobody holds it.
TEST(OfficeLeftoversTest, RootsOfAnotherUserOrHeldByAnotherAreSkippedAtOnce) {
  TempDir temp;
  test::ScopedVariable tmpdir("TMPDIR", temp.path().c_str());
  std::vector<std::string> theirs_held;
  for (int i = 0; i < 3; ++i) theirs_held.push_back(MakeLeftRoot(temp.path(), EndedHost()));
  const std::string theirs_free = MakeLeftRoot(temp.path(), EndedHost());
  const std::string ours_held = MakeLeftRoot(temp.path(), EndedHost());
  const std::string ours_free = MakeLeftRoot(temp.path(), EndedHost());
  for (const std::string& root : theirs_held) GiveTreeAway(root);
  GiveTreeAway(theirs_free);

  // The holder: locks the roots, becomes the other user, and waits to be killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<std::string> held = theirs_held;
  held.push_back(ours_held);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    for (const std::string& root : held) {
      const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    }
    if (::setgid(test::kOtherUser) != 0 || ::setuid(test::kOtherUser) != 0) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder did not lock the roots";
  ::close(ready[0]);
  {
    test::Watchdog watchdog("the sweep of the profile roots", std::chrono::seconds(20));
    office::RemoveStaleLeftovers();
  }
  for (const std::string& root : theirs_held) EXPECT_TRUE(std::filesystem::exists(root)) << root;
  EXPECT_TRUE(std::filesystem::exists(theirs_free + "/owner")) << "another user's root";
  EXPECT_TRUE(std::filesystem::exists(ours_held + "/owner")) << "a root held by another";
  EXPECT_FALSE(std::filesystem::exists(ours_free)) << "a stale root of ours";

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  office::RemoveStaleLeftovers();
  EXPECT_FALSE(std::filesystem::exists(ours_held)) << "a stale root of ours nobody holds now";
  for (const std::string& root : theirs_held) EXPECT_TRUE(std::filesystem::exists(root)) << root;
}

// A root's owner file is whole or not there at all, and one that cannot be written is an
// error: a root without it would look stale to another sweep while its office runs.
TEST(OfficeLeftoversTest, AnOwnerFileThatCannotBeWrittenIsAnErrorAndLeavesNone) {
  TempDir temp;
  test::SmallDisk disk(temp / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string root = temp / "disk/velmora-office-AbCdEf";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_TRUE(disk.LeaveFree(0));
  EXPECT_THROW(office::WriteOwner(root), Error);
  EXPECT_FALSE(std::filesystem::exists(root + "/owner"));
  disk.Empty();
  office::WriteOwner(root);
  EXPECT_EQ(ReadFile(root + "/owner"), sys::ProcessOwner() + "\n");
  EXPECT_THROW(office::WriteOwner(root), Error) << "an owner file is only ever made new";
}

}  // namespace
}  // namespace velmora
