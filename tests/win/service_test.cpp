// The conversion service on Windows: staging files under the installation's Windows paths,
// the report store read and written back with Chinese report names on SQLite and
// PostgreSQL, and the whole pipeline against the office stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/process_access.h"
#include "support/win_fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

using test::WinInstallation;

// A fixed linear congruential sequence, so the bytes are the same in each run. Unsigned arithmetic
// wraps by definition. The byte is taken from bit 16 up because the low bits of such a sequence
// repeat after a few steps.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<Variant> Chunks(const Bytes& bytes) {
  std::vector<Variant> chunks;
  // The loop includes the end position, so the last chunk is always shorter than 1024 bytes. 2053
  // bytes give 1024, 1024 and 5, while 2048 bytes give two full chunks and an empty one, and no
  // bytes give a single empty chunk.
  for (std::size_t at = 0; at <= bytes.size(); at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, bytes.size() - at);
    chunks.emplace_back(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
  }
  return chunks;
}

std::filesystem::path U8(const std::string& path) {
  // The bytes are UTF-8. Without the u8string Windows would read them in the system's code page
  // and miss Chinese names.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

TEST(WinStaging, ThePathsAreTheInstallationsWindowsPaths) {
  WinInstallation installation;
  ConversionService process;
  EXPECT_EQ(process.SysPath(), installation.install_path() + "\\TWSystem");
  // Two full chunks and a rest of 5 bytes, so the joining of chunks and a short last one are both
  // covered.
  const Bytes document = Pattern(2048 + 5);
  EXPECT_EQ(
      CProcessTestAccess::PutDoc(process, " rpt20240131174502.DOC ",
                                 static_cast<std::int32_t>(document.size()), Chunks(document)),
      "");
  // The name was passed with a space on each side, and the file must be found without them.
  const std::string staged = installation.staging_dir() + "rpt20240131174502.DOC";
  const std::string bytes = test::ReadFile(staged);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), document);

  // A read-only staging file is deleted all the same.
  std::filesystem::permissions(U8(staged), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(CProcessTestAccess::DeleteDoc(process, "rpt20240131174502.DOC"), "");
  EXPECT_FALSE(std::filesystem::exists(U8(staged)));
  EXPECT_EQ(CProcessTestAccess::DeleteDoc(process, "rpt20240131174502.DOC"),
            "");  // none there: nothing to do
}

TEST(WinStaging, NamesThatLeaveTheStagingFolderAreRefused) {
  WinInstallation installation;
  ConversionService process;
  // One name climbs out by its parent. The next is relative to the current folder of drive C and
  // has no separator at all. The last uses the forward slash, which Windows also takes as a
  // separator.
  for (const char* name : {"..\\rpt.DOC", "C:rpt.DOC", "sub/rpt.DOC"}) {
    // The size and the data agree, so the name is the only thing left to refuse.
    const std::string result = CProcessTestAccess::PutDoc(process, name, 3, {Variant(Bytes(3))});
    EXPECT_EQ(result.rfind("PutDoc错误描述：Bad file name or number", 0), 0u) << result;
  }
}

TEST(WinStaging, AMissingInstallationFolderIsPathNotFound) {
  WinInstallation installation;
  // Only the folder goes. The installation object stays, so the paths still point to the place
  // where the folder was.
  std::filesystem::remove_all(U8(installation.install_path()));
  ConversionService process;
  const std::string result =
      CProcessTestAccess::PutDoc(process, "rpt20240131174502.DOC", 3, {Variant(Bytes(3))});
  EXPECT_EQ(result.rfind("PutDoc错误描述：", 0), 0u) << result;
  EXPECT_NE(result.find(installation.staging_dir()), std::string::npos) << result;
}

class WinReportStore : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or a fatal failure in the base only returns from the base's own SetUp. Without this
    // check the schema would be created on a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    db().CreateSchema();
  }
};

TEST_P(WinReportStore, ChineseReportsAreReadAndWrittenBack) {
  WinInstallation installation;
  const std::string name = "二〇二四年财务报表（第一季度）";
  // 3089 bytes make three chunks of 1024 and one of 17, the four expected below.
  const Bytes document = Pattern(3 * 1024 + 17);
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,?)",
               {Variant(name), Variant(document), Variant("DOC"), Variant(0)});
  db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, ?)",
               {Variant(name), Variant(1)});

  CProcess process;
  std::string type;
  std::int32_t size = 0;
  std::vector<Variant> chunks;
  ASSERT_EQ(process.EISBinaryRead(db().Dsn("ENG"), name, type, size, chunks), "");
  EXPECT_EQ(type, "DOC");
  EXPECT_EQ(size, static_cast<std::int32_t>(document.size()));
  ASSERT_EQ(chunks.size(), 4u);
  Bytes joined;
  for (const Variant& c : chunks)
    joined.insert(joined.end(), c.AsBytes().begin(), c.AsBytes().end());
  EXPECT_EQ(joined, document);

  // The page is recorded once it is in the page folder.
  EXPECT_EQ(process.EISUpdImgAndPath(db().Dsn("ENG"), name, "rpt20240131174502.DOC")
                .rfind("EISUpdImgAndPath error description: ", 0),
            0u);
  EXPECT_EQ(process.EISUpdImgAndPath(db().Dsn("ENG"), name, "..\\..\\..\\..\\etc\\passwd.DOC")
                .rfind("EISUpdImgAndPath error description: ", 0),
            0u);
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)}),
            Variant(0));
  std::filesystem::create_directories(installation.page_dir());
  std::ofstream(installation.page_dir() + "rpt20240131174502.asp") << "<html></html>";
  ASSERT_EQ(process.EISUpdImgAndPath(db().Dsn("ENG"), name, "rpt20240131174502.DOC"), "");
  // The path is stored relative and with a forward slash, and the .DOC name has become the name of
  // its .asp page. The same value goes into both tables.
  EXPECT_EQ(db().QueryValue("SELECT FPath FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)}),
            Variant("Doc/rpt20240131174502.asp"));
  EXPECT_EQ(db().QueryValue("SELECT FAspPage FROM t_Zq_RptGroup WHERE FRptGroupName = ?",
                            {Variant(name)}),
            Variant("Doc/rpt20240131174502.asp"));
  // The report now has its page, so reading it again returns this word instead of the document.
  EXPECT_EQ(process.EISBinaryRead(db().Dsn(), name, type, size, chunks), "Finished");

  // A name that is not there: the message in the caller's language.
  EXPECT_EQ(process.EISBinaryRead(db().Dsn("CHT"), "不存在的报表", type, size, chunks),
            "該報表名稱不存在！");
}

TEST_P(WinReportStore, DriverDiagnosticsReachTheMessage) {
  WinInstallation installation;
  CProcess process;
  std::string type;
  std::int32_t size = 0;
  std::vector<Variant> chunks;
  // Without the table the query fails in the driver itself, after the connection has been made.
  db().Execute("DROP TABLE t_RPT_EISDOC");
  const std::string result = process.EISBinaryRead(db().Dsn(), "报表", type, size, chunks);
  // The bracket right after the prefix opens the driver's own text, so the diagnostic is passed on
  // and not replaced by a general message.
  EXPECT_EQ(result.rfind("EISBinaryRead错误描述：[", 0), 0u) << result;
  // Compared in upper case because databases write the name differently. PostgreSQL folds unquoted
  // names to lower case.
  EXPECT_NE(UpperAscii(result).find("T_RPT_EISDOC"), std::string::npos) << result;
}

TEST_P(WinReportStore, ProcessAllConvertsThroughTheOfficeStandIn) {
  WinInstallation installation;
  test::AutomationLog log;
  const std::string name = "月度报表·华东区";
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,?)",
               {Variant(name), Variant(Pattern(5000)), Variant("XLS"), Variant(0)});
  db().Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, ?)",
               {Variant(name), Variant(2)});
  CProcess process;
  ASSERT_EQ(process.ProcessAll(db().Dsn("ENG"), name), "");

  const Variant path =
      db().QueryValue("SELECT FPath FROM t_RPT_EISDOC WHERE FName = ?", {Variant(name)});
  const std::string reference = path.ToString();
  // Must hold before the substr below, which cuts off the four characters of "Doc/" because
  // page_dir already stands for that folder.
  ASSERT_EQ(reference.rfind("Doc/rpt", 0), 0u) << reference;
  const std::string page = installation.page_dir() + reference.substr(4);
  const std::string content = test::ReadFile(page);
  EXPECT_EQ(content.rfind("<html><body><p>Excel.Application page of 5000 bytes</p>", 0), 0u);
  // The staging folder is empty again; the office was asked to quit.
  EXPECT_TRUE(std::filesystem::is_empty(U8(installation.staging_dir())));
  const std::vector<std::string> calls = log.Lines();
  // The line ends with a space because the log puts the arguments after it and Quit was called
  // with none.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Excel.Application Quit "), calls.end());
  EXPECT_EQ(process.ProcessAll(db().Dsn("ENG"), name), "");  // converted before: nothing to do
}

// Runs each TEST_P of this class once for each database that the macro sets up.
VELMORA_INSTANTIATE_DATABASE_TESTS(WinReportStore);

}  // namespace
}  // namespace velmora
