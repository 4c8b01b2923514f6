// The velmora command as users and scripts drive it: output lines and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Cli, HelpNamesTheProgramAndEndsWithExitStatusesAndEnvironment) {
  auto run = RunCli({"--help"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[1], "Usage: velmora [OPTIONS] SUBCOMMAND");
  EXPECT_EQ(run.out.find(VELMORA_CLI), std::string::npos) << "help names the build path";
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;

  // Each subcommand: its name and summary on one line, the next line the next subcommand.
  const std::vector<std::string> commands = {
      "parse",    "process-all", "delete-doc", "store",          "binary-read", "upd-img-and-path",
      "convert",  "demo",        "datasource", "proc-supported", "type-name",   "actual-type",
      "bind-type"};
  auto at = std::find(lines.begin(), lines.end(), "Subcommands:");
  ASSERT_NE(at, lines.end()) << run.out;
  for (const std::string& command : commands) {
    ++at;
    ASSERT_NE(at, lines.end()) << command;
    EXPECT_EQ(at->rfind("  " + command + " ", 0), 0u) << *at;
    EXPECT_GT(at->find_first_not_of(' ', 2 + command.size()), 2 + command.size()) << *at;
  }
  ++at;
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*at, "") << "a summary takes more than one line";

  const std::string exits = "Exit status:\n";
  const std::size_t tail = run.out.find(exits);
  ASSERT_NE(tail, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(tail),
            "Exit status:\n"
            "  0   the operation's result text is \"\" (success)\n"
            "  1   the result is a message, printed on standard output\n"
            "  2   the call failed: \"velmora: error NUMBER: DESCRIPTION\" on standard error\n"
            "  64  usage error\n"
            "\n"
            "Environment:\n"
            "  VELMORA_DSN       connection description for a DSN argument \"-\" and for\n"
            "                    convert without --dsn\n"
            "  VELMORA_REGISTRY  registry file of the installation's settings\n"
            "                    (default /etc/velmora/velmora.reg)\n");

  // A subcommand's help names it after the program.
  run = RunCli({"store", "upload", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Lines(run.out).at(1).rfind("Usage: velmora store upload ", 0), 0u) << run.out;
}

TEST(Cli, UsageErrorsSayWhatIsWrongAndBeginWithTheProgramName) {
  test::TestInstallation install;
  test::TempDir dir;
  const std::string missing = dir / "no-such.reg";
  const std::string no_dsn =
      "velmora: a connection description is needed: give DSN (convert: --dsn DSN) or set "
      "VELMORA_DSN";
  ScopedEnv unset("VELMORA_DSN", nullptr);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // "" when any text after "velmora: " will do
    std::string help;        // the command whose --help the second line names
  };
  const Case cases[] = {
      {{"--registry", missing, "parse", "Language=ENG"},
       "velmora: --registry: File does not exist: " + missing,
       "velmora parse"},
      {{"convert", "--pending"}, no_dsn, "velmora convert"},
      {{"convert", "r1", "r2"}, no_dsn, "velmora convert"},
      {{"parse", "-"}, no_dsn, "velmora parse"},
      {{"store", "list", "-"}, no_dsn, "velmora store list"},
      {{"convert", "--dsn", "Language=ENG"},
       "velmora: convert: give --pending or report names",
       "velmora convert"},
      {{}, "", "velmora"},
      {{"no-such-command"}, "", "velmora"},
      {{"store"}, "", "velmora store"},
      {{"store", "upload", "Language=ENG"}, "", "velmora store upload"},
      {{"type-name", "Language=ENG", "x", "1", "0"}, "", "velmora type-name"},
      {{"convert", "--pending", "r1"}, "", "velmora convert"},
  };
  for (const Case& c : cases) {
    auto run = RunCli(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    for (std::size_t i = 1; i < c.args.size(); ++i) what += " " + c.args[i];
    EXPECT_EQ(run.exit_code, 64) << what << ": " << run.err;
    EXPECT_EQ(run.out, "") << what;
    auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << what << ": " << run.err;
    if (c.first_line.empty()) {
      EXPECT_EQ(lines[0].rfind("velmora: ", 0), 0u) << what << ": " << lines[0];
      EXPECT_GT(lines[0].size(), 9u) << what;
    } else {
      EXPECT_EQ(lines[0], c.first_line) << what;
    }
    EXPECT_EQ(lines[1], "Try '" + c.help + " --help' for more information.") << what;
  }

  // A registry file that is there is used.
  test::WriteFile(dir / "velmora.reg", "REGEDIT4\r\n");
  auto run = RunCli({"--registry", dir / "velmora.reg", "parse", "Language=ENG"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Language=ENG\n");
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
  EXPECT_EQ(lines[1], "converted 2, already converted 0, failed 1, skipped 0");

  ScopedEnv env("VELMORA_DSN", dsn.c_str());
  run = RunCli({"convert", "a", "b"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "converted 0, already converted 2, failed 0, skipped 0\n");

  run = RunCli({"store", "list", dsn});
  EXPECT_EQ(run.exit_code, 0);
  lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_NE(lines[1].find("\tconverted\tDoc/rpt"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("\tunconverted\t"), std::string::npos) << lines[3];
}

// A report whose type cannot form a staged file name, between two good ones: the batch
// converts the others, counts it as failed and ends with its summary.
TEST_P(ConvertCommand, GoesOnPastAReportThatCannotBeStaged) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "a", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(
      RunCli({"store", "upload", dsn, "b", samples + "report.doc", "--type", "x/y"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "c", samples + "report.xls"}).exit_code, 0);

  auto run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("failed: b: PutDoc error description: Bad file name or number", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "converted 2, already converted 0, failed 1, skipped 0");
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));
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
