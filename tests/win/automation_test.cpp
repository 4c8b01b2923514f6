// The Windows layer's automation clients against the test servers: the office calls of the
// web page step (order, arguments, the server-safety settings, the quit on every path) and
// the product's message loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "env/globals.h"
#include "support/process_access.h"
#include "support/win_fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

using test::AutomationLog;
using test::WinInstallation;

// The directive a finished page must end with; the Word test compares the whole page, byte for
// byte, with this as its last line.
const char* const kInclude = "<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->";

// A text shorter than the prefix is simply unequal: compare stops at the end of the text, so an
// empty line needs no check of its own.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The log with the private folders of random names in the paths replaced: the page's of
// SaveAs (inside the page folder) by "<scratch>\NAME", the document's of Open (inside the
// temporary folder) by "<copy>\NAME".
std::vector<std::string> Normalized(const std::vector<std::string>& lines,
                                    const std::string& page_dir) {
  // Trailing separators are stripped so that exactly one backslash follows the folder below,
  // whichever way the system spells its temporary path.
  std::u8string temp = std::filesystem::temp_directory_path().u8string();
  while (!temp.empty() && (temp.back() == u8'\\' || temp.back() == u8'/')) temp.pop_back();
  // page_dir is used as it comes and must end in its separator, since the marker puts ".velmora-"
  // straight after the folder.
  const std::pair<std::string, std::string> folders[] = {
      {page_dir, "<scratch>"}, {std::string(temp.begin(), temp.end()) + "\\", "<copy>"}};
  std::vector<std::string> out;
  for (std::string line : lines) {
    for (const auto& [folder, shown] : folders) {
      // With the temporary folder C:\Temp, "FileName=C:\Temp\.velmora-1a2b\x.DOC;ReadOnly=True"
      // becomes "FileName=<copy>\x.DOC;ReadOnly=True".
      const std::string marker = "FileName=" + folder + ".velmora-";
      std::size_t at = line.find(marker);
      // A path outside a private folder stays as logged, so an office handed the staging file
      // itself would fail the comparisons with "<copy>".
      if (at == std::string::npos) continue;
      // The search starts behind the marker: the first backslash found ends the random name, and
      // it is kept as the one after "<copy>" or "<scratch>".
      std::size_t slash = line.find('\\', at + marker.size());
      if (slash != std::string::npos) {
        line = line.substr(0, at) + "FileName=" + shown + line.substr(slash);
      }
    }
    out.push_back(line);
  }
  return out;
}

// Each test stages a file, converts it by name and compares what the test servers logged.
// Installation and log are made anew for every test, so the calls of one never show in another.
class OfficeAutomation : public ::testing::Test {
 protected:
  void Stage(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(installation_.staging_dir());
    test::WriteFile(installation_.staging_dir() + name, content);
  }
  // Returns the step's own answer: empty after a conversion, otherwise the text of the failure.
  std::string DocToHtml(const std::string& name) {
    ConversionService process;
    return CProcessTestAccess::DocToHtml(process, name);
  }
  // The office's calls (a message of a failure also drives the loader).
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Normalized(log_.Lines(), installation_.page_dir())) {
      if (!StartsWith(line, "Loader ")) calls.push_back(line);
    }
    return calls;
  }

  WinInstallation installation_;
  AutomationLog log_;
};

// The lists are compared whole, so an extra, missing or reordered call fails. Both settings must
// come before Documents.Open, to be in force while the document loads.
TEST_F(OfficeAutomation, WordSavesThePageWithAlertsOffMacrosDisabledAndQuits) {
  Stage("rpt20240131174502.DOC", "a Word document");
  EXPECT_EQ(DocToHtml("rpt20240131174502.DOC"), "");

  // The office opens a private copy of the staging file, in the temporary folder.
  const std::vector<std::string> expected = {
      "Word.Application created",
      "Word.Application DisplayAlerts=0",
      "Word.Application AutomationSecurity=3",
      "Documents.Open FileName=<copy>\\rpt20240131174502.DOC"
      ";ConfirmConversions=False;ReadOnly=True;AddToRecentFiles=False",
      "Documents(1).SaveAs FileName=<scratch>\\rpt20240131174502.asp;FileFormat=8",
      "Documents(1).Close 0",
      "Word.Application Quit SaveChanges=0",
      "Word.Application released"};
  EXPECT_EQ(Calls(), expected);

  const std::string page = test::ReadFile(installation_.page_dir() + "rpt20240131174502.asp");
  // "a Word document" is 15 characters long, so the count in the page shows that the private copy
  // held the staged file in full.
  EXPECT_EQ(page, "<html><body><p>Word.Application page of 15 bytes</p></body></html>\r\n" +
                      std::string(kInclude) + "\r\n");
  // The folder of its pictures moves into the page folder with it; nothing else stays.
  EXPECT_TRUE(
      std::filesystem::exists(installation_.page_dir() + "rpt20240131174502_files\\image001.png"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(installation_.page_dir())) {
    left.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order; sorted, ".asp" comes before "_files" because '.' is
  // the smaller character.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"rpt20240131174502.asp", "rpt20240131174502_files"}));
}

TEST_F(OfficeAutomation, ExcelSavesWithFormat44AndQuits) {
  // The type is given in small letters here and in capitals in the failing save below; both reach
  // Excel.
  Stage("rpt20240131174502.xls", "a workbook");
  EXPECT_EQ(DocToHtml("rpt20240131174502.xls"), "");
  const std::vector<std::string> expected = {
      "Excel.Application created",
      "Excel.Application DisplayAlerts=False",
      "Excel.Application AutomationSecurity=3",
      "Workbooks.Open "
      "FileName=<copy>\\rpt20240131174502.xls;UpdateLinks=0;ReadOnly=True;AddToMru=False",
      "Workbooks(1).SaveAs FileName=<scratch>\\rpt20240131174502.asp;FileFormat=44",
      "Workbooks(1).Close 0",
      "Excel.Application Quit ",
      "Excel.Application released"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_TRUE(std::filesystem::exists(installation_.page_dir() + "rpt20240131174502.asp"));
}

TEST_F(OfficeAutomation, TheApplicationQuitsWhenTheOpenFails) {
  // The test server goes by the content: a document beginning with FAIL-OPEN makes its Open fail.
  Stage("rpt20240131174502.DOC", "FAIL-OPEN: a document the stand-in cannot open");
  const std::string result = DocToHtml("rpt20240131174502.DOC");
  EXPECT_TRUE(StartsWith(result, "DocToHtml错误描述：The document cannot be opened: ")) << result;
  const std::vector<std::string> calls = Calls();
  // Without this check a shorter log would make size() - 3 wrap round to a huge index.
  ASSERT_GE(calls.size(), 3u);
  // Quit follows the failed Open directly: there is no document to save or close.
  EXPECT_TRUE(StartsWith(calls[calls.size() - 3], "Documents.Open FileName="));
  EXPECT_EQ(calls[calls.size() - 2], "Word.Application Quit SaveChanges=0");
  EXPECT_EQ(calls.back(), "Word.Application released");
  EXPECT_FALSE(std::filesystem::exists(installation_.page_dir() + "rpt20240131174502.asp"));
}

TEST_F(OfficeAutomation, TheApplicationQuitsWhenTheSaveFailsAndNoPageIsLeft) {
  Stage("rpt20240131174502.XLS", "FAIL-SAVE: a workbook the stand-in cannot save");
  const std::string result = DocToHtml("rpt20240131174502.XLS");
  EXPECT_EQ(result, "DocToHtml错误描述：The page cannot be saved");
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Excel.Application Quit ");
  // After a failed save the workbook is not closed by a call of its own; Quit comes next.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return StartsWith(c, "Workbooks(1).Close"); }),
            0);
  // Nothing of the failed conversion stays in the page folder.
  EXPECT_TRUE(std::filesystem::is_empty(installation_.page_dir()));
}

TEST_F(OfficeAutomation, RefusedTypesStartNoApplication) {
  // Neither file is staged, yet the answer is the wrong format and not a missing file. DOCX shows
  // that the type is matched whole, not by its first three letters.
  for (const char* name : {"rpt20240131174502.PDF", "rpt20240131174502.DOCX"}) {
    EXPECT_EQ(DocToHtml(name), "文件格式错误！") << name;
  }
  EXPECT_TRUE(Calls().empty());
  // The page folder was made all the same.
  EXPECT_TRUE(std::filesystem::is_directory(installation_.page_dir()));
}

TEST_F(OfficeAutomation, NoOfficeInstalledIsTheCreationFailure) {
  Stage("rpt20240131174502.DOC", "a Word document");
  ASSERT_EQ(test::UnregisterAutomationServers(), 0);
  const std::string result = DocToHtml("rpt20240131174502.DOC");
  // Registered again before the result is looked at, because the tests that follow need the
  // servers.
  ASSERT_EQ(test::RegisterAutomationServers(), 0);
  EXPECT_TRUE(StartsWith(result,
                         "DocToHtml错误描述：ActiveX component can't create object: "
                         "Word.Application"))
      << result;
  EXPECT_FALSE(std::filesystem::exists(installation_.page_dir() + "rpt20240131174502.asp"));
}

// The product's loader, on threads of their own (each starts with an empty cache).
template <class F>
void OnFreshThread(F f) {
  // Joined before returning, so the caller reads a log to which the thread adds nothing more.
  std::thread t(f);
  t.join();
}

// Four texts need two loaders: both ENG texts share the first, CHT unloads it and sets up a
// second, and CHS gets its text back without a line in the log.
TEST(MessageLoader, IsConfiguredOncePerLanguageAndUnloadedOnAChange) {
  AutomationLog log;
  OnFreshThread([] {
    EXPECT_EQ(LocalizeText("文档不存在！", "ENG"), "The document does not exist!");
    EXPECT_EQ(LocalizeText("文件格式错误！", "ENG"), "Wrong file format!");
    EXPECT_EQ(LocalizeText("该报表名称不存在！", "CHT"), "該報表名稱不存在！");
    EXPECT_EQ(LocalizeText("文档不存在！", "CHS"), "文档不存在！");
  });
  const std::vector<std::string> expected = {
      "Loader created",        "Loader ResFileBaseName=Mossgrove",
      "Loader LanguageID=ENG", "Loader Unload",
      "Loader created",        "Loader ResFileBaseName=Mossgrove",
      "Loader LanguageID=CHT"};
  EXPECT_EQ(log.Lines(), expected);
}

TEST(MessageLoader, WithoutTheLoaderTheChineseTextComesBack) {
  ASSERT_EQ(test::UnregisterAutomationServers(), 0);
  OnFreshThread([] {
    // The blanks around the text are dropped even when there is no loader to translate it.
    EXPECT_EQ(LocalizeText(" 文档不存在！ ", "ENG"), "文档不存在！");
    EXPECT_EQ(LocalizeText("PutDoc错误描述：", "CHT"), "PutDoc错误描述：");
  });
  ASSERT_EQ(test::RegisterAutomationServers(), 0);
}

}  // namespace
}  // namespace velmora
