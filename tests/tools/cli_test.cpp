// The velmora command as users and scripts drive it: output lines and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::RunCli;
using test::ScopedEnv;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Cli, ParsePrintsThePairsInOrderWithPasswordsHidden) {
  auto run = RunCli({"parse",
                     "ConnectString={Provider=SQLOLEDB;Data Source=(local);Initial "
                     "Catalog=reports};DBMS Name=Microsoft SQL Server;DBMS "
                     "Version=08.00.2039;Language=CHS;UserName=operator;UserID=42;AcctType=gy"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "ConnectString=Provider=SQLOLEDB;Data Source=(local);Initial Catalog=reports\n"
            "DBMS Name=Microsoft SQL Server\nDBMS Version=08.00.2039\nLanguage=CHS\n"
            "UserName=operator\nUserID=42\nAcctType=gy\n");

  run =
      RunCli({"parse", "ConnectString={Driver=x;Uid=u;PWD=secret; password = s2 ;Port=1};Pwd=top"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "ConnectString=Driver=x;Uid=u;PWD=***; password =***;Port=1\nPwd=***\n");
  EXPECT_EQ(run.out.find("secret"), std::string::npos);

  ScopedEnv dsn("VELMORA_DSN", "Language=ENG");
  run = RunCli({"parse", "-"});
  EXPECT_EQ(run.out, "Language=ENG\n");
}

TEST(Cli, ExitStatuses) {
  test::TestInstallation install;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{"parse", "Language=CHS;LANGUAGE=ENG"},
       2,
       "",
       "velmora: error 457: This key is already associated with an element of this "
       "collection\n"},
      {{"process-all", "ConnectString={x}", "r"},
       2,
       "",
       "velmora: error 5: Invalid procedure call or argument\n"},
      {{"process-all", "ConnectString={Driver=NoSuchDriver};Language=ENG", "r"}, 1, nullptr, ""},
      {{"delete-doc", "rpt1.DOC"}, 0, "", ""},
      {{"delete-doc", "a/b"}, 1, "DeleteDoc错误描述：Bad file name or number: a/b\n", ""},
      {{}, 64, "", nullptr},
      {{"no-such-command"}, 64, "", nullptr},
      {{"parse"}, 64, "", nullptr},
      {{"convert"}, 64, "", nullptr},
  };
  for (const Case& c : cases) {
    auto run = RunCli(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.exit_code, c.exit_code) << what << ": " << run.err;
    if (c.out) {
      EXPECT_EQ(run.out, c.out) << what;
    }
    if (c.err) {
      EXPECT_EQ(run.err, c.err) << what;
    }
  }
  auto run = RunCli({"process-all", "ConnectString={Driver=NoSuchDriver};Language=ENG", "r"});
  EXPECT_EQ(run.out.rfind("EISBinaryRead error description: ", 0), 0u) << run.out;
}

class ConvertCommand : public test::DatabaseTest {};

TEST_P(ConvertCommand, ConvertsPendingAndNamedReports) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "a", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "b", samples + "report.xls"}).exit_code, 0);
  test::TempDir dir;
  test::WriteFile(dir / "bad.doc", "no document at all");
  ASSERT_EQ(RunCli({"store", "upload", dsn, "c", dir / "bad.doc"}).exit_code, 0);

  auto run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 1);
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("failed: c: DocToHtml error description: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "converted 2, already converted 0, failed 1");

  ScopedEnv env("VELMORA_DSN", dsn.c_str());
  run = RunCli({"convert", "a", "b"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "converted 0, already converted 2, failed 0\n");

  run = RunCli({"store", "list", dsn});
  EXPECT_EQ(run.exit_code, 0);
  lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_NE(lines[1].find("\tconverted\tDoc/rpt"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("\tunconverted\t"), std::string::npos) << lines[3];
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertCommand);

TEST(Cli, DemoConvertsTheSamplesAndEndsWithThePagePaths) {
  test::TempDir dir;
  auto run = RunCli({"demo", "--dir", dir / "demo"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = lines.size() - 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(dir / "demo/install/TWSystem/TWWEB/M_Eis/rpt", 0), 0u) << lines[i];
    EXPECT_TRUE(stdfs::exists(lines[i])) << lines[i];
  }
  // Run again in the same folder: a fresh store, converted again.
  EXPECT_EQ(RunCli({"demo", "--dir", dir / "demo"}).exit_code, 0);
}

}  // namespace
}  // namespace velmora
