// The velmora command as users and scripts drive it: output lines and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::Lines;
using test::RunCli;
using test::ScopedVariable;

TEST(Cli, ParsePrintsThePairsInOrderWithPasswordsHidden) {
  // The braces hold a value that has semicolons of its own, so everything from Provider to reports
  // is one value. The output shows it without the braces.
  auto run = RunCli({"parse",
                     "ConnectString={Provider=SQLOLEDB;Data Source=(local);Initial "
                     "Catalog=reports};DBMS Name=Microsoft SQL Server;DBMS "
                     "Version=08.00.2039;Language=CHS;UserName=operator;UserID=42;AcctType=gy"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "ConnectString=Provider=SQLOLEDB;Data Source=(local);Initial Catalog=reports\n"
            "DBMS Name=Microsoft SQL Server\nDBMS Version=08.00.2039\nLanguage=CHS\n"
            "UserName=operator\nUserID=42\nAcctType=gy\n");

  // Hiding has to work inside the braced value as well as at the top level, for Pwd and password
  // in any case and with spaces around the name. The space before the name is kept in the output,
  // while the whole value, spaces included, becomes ***.
  run =
      RunCli({"parse", "ConnectString={Driver=x;Uid=u;PWD=secret; password = s2 ;Port=1};Pwd=top"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "ConnectString=Driver=x;Uid=u;PWD=***; password =***;Port=1\nPwd=***\n");
  EXPECT_EQ(run.out.find("secret"), std::string::npos);

  // The dash makes parse take the description from VELMORA_DSN, so the variable has to be set
  // before the run.
  ScopedVariable dsn("VELMORA_DSN", "Language=ENG");
  run = RunCli({"parse", "-"});
  EXPECT_EQ(run.out, "Language=ENG\n");
}

TEST(Cli, ExitStatuses) {
  test::TestInstallation install;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    // In out and err, nullptr leaves that stream uncompared, while an empty string demands that
    // nothing was printed there.
    const char* out;
    const char* err;
  };
  // The table keeps three kinds of failure apart. Status 2 comes with a numbered error on stderr,
  // status 1 is a failed operation whose description goes to stdout with stderr empty, and status
  // 64 is a command line that cannot be used. Deleting a document that this test never put there
  // still gives 0.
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
    // The label for failure messages. The case without arguments has no first element to read,
    // hence the fixed text.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.exit_code, c.exit_code) << what << ": " << run.err;
    if (c.out) {
      EXPECT_EQ(run.out, c.out) << what;
    }
    if (c.err) {
      EXPECT_EQ(run.err, c.err) << what;
    }
  }
  // The table leaves this output uncompared, so its start is checked here. Searching backwards
  // from position 0 can match only at position 0, which makes rfind a prefix test; the other tests
  // use it in the same way.
  auto run = RunCli({"process-all", "ConnectString={Driver=NoSuchDriver};Language=ENG", "r"});
  EXPECT_EQ(run.out.rfind("EISBinaryRead error description: ", 0), 0u) << run.out;
}

// Run by name through PATH from another folder, the command finds its catalogues as it
// does by its full path: beside its own file, not relative to the folder it started in.
TEST(Cli, FoundThroughPathItAnswersInTheCallersLanguage) {
  const stdfs::path program(VELMORA_CLI);
  test::TempDir elsewhere;
  struct Case {
    const char* language;
    const char* prefix;
  };
  const Case cases[] = {{"ENG", "EISBinaryRead error description: "},
                        {"CHT", "EISBinaryRead錯誤描述："}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string dsn =
        std::string("ConnectString={Driver=NoSuchDriver};Language=") + c.language;
    // The description travels as the script's $1 instead of being pasted into it, so the shell
    // does not interpret its braces and semicolons. The program's folder goes in front of the old
    // PATH so that this build is found before an installed one.
    const std::string script = "cd '" + elsewhere.path().string() + "' && PATH='" +
                               program.parent_path().string() + "':\"$PATH\" " +
                               program.filename().string() + " process-all \"$1\" r";
    // With sh -c, the first word after the script becomes $0 and only the next one $1, so "sh" has
    // to stand before the description.
    auto run = test::RunCliProgram("/bin/sh", {"-c", script, "sh", dsn});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out.rfind(c.prefix, 0), 0u) << run.out;
  }
}

// The bash completion offers the commands that the program has, and each command's words.
TEST(Cli, BashCompletionOffersTheProgramsCommands) {
  const std::string framework = "/usr/share/bash-completion/bash_completion";
  if (!stdfs::exists(framework)) GTEST_SKIP() << "bash-completion is not installed";
  const std::string script =
      "source " + framework + "; source '" + VELMORA_SOURCE_DIR +
      "/completion/velmora.bash'; complete_line() { COMP_WORDS=(\"$@\"); "
      "COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); "
      "_velmora; printf '%s\\n' \"${COMPREPLY[*]}\"; }; "
      "complete_line velmora ''; complete_line velmora store ''; "
      "complete_line velmora --registry f store list x --format ''; "
      "complete_line velmora convert --p; complete_line velmora watch x --format ''; "
      "complete_line velmora convert --f";
  auto run = test::RunCliProgram("/bin/bash", {"-c", script});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;

  // The commands --help lists, each offered.
  std::vector<std::string> offered;
  std::istringstream words(lines[0]);
  for (std::string word; words >> word;) offered.push_back(word);
  const std::vector<std::string> help = Lines(RunCli({"--help"}).out);
  auto at = std::find(help.begin(), help.end(), "Subcommands:");
  ASSERT_NE(at, help.end());
  int commands = 0;
  for (++at; at != help.end() && !at->empty(); ++at) {
    const std::string command = at->substr(2, at->find(' ', 2) - 2);
    EXPECT_NE(std::find(offered.begin(), offered.end(), command), offered.end()) << command;
    ++commands;
  }
  EXPECT_GT(commands, 10);
  EXPECT_EQ(lines[1], "init upload list --help");
  EXPECT_EQ(lines[2], "tsv json");
  EXPECT_EQ(lines[3], "--pending");
  EXPECT_EQ(lines[4], "text json");
  EXPECT_EQ(lines[5], "--format");
}

TEST(Cli, VersionAndUnknownCommands) {
  auto run = RunCli({"--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The version is compared with what the library reports, so the test needs no change when the
  // version does.
  EXPECT_EQ(run.out, std::string("velmora ") + velmora_version() + "\n");

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stor", "list"}, {"help"}, {"--registry", "/dev/null", "prase", "x"}}) {
    run = RunCli(args);
    EXPECT_EQ(run.exit_code, 64) << args[0];
    // In the third case --registry takes /dev/null as its value, so the word to be reported is the
    // third argument, prase, and not the first.
    const std::string& word = args[0] == "--registry" ? args[2] : args[0];
    EXPECT_EQ(run.err, "velmora: unknown command '" + word +
                           "'\nTry 'velmora --help' for more information.\n");
  }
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
      "parse",          "process-all", "delete-doc",       "store",
      "retry",          "binary-read", "upd-img-and-path", "convert",
      "demo",           "watch",       "status",           "datasource",
      "proc-supported", "type-name",   "actual-type",      "bind-type",
      "check"};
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

  // The help ends with the exit statuses, each "  CODE  what it means", and the environment
  // variables the command reads, each named at the start of its entry.
  at = std::find(lines.begin(), lines.end(), "Exit status:");
  ASSERT_NE(at, lines.end()) << run.out;
  for (const char* code : {"0", "1", "2", "64", "129", "130", "141", "143"}) {
    ++at;
    ASSERT_NE(at, lines.end()) << code;
    EXPECT_EQ(at->rfind("  " + std::string(code) + " ", 0), 0u) << *at;
    const std::size_t after = 2 + std::string(code).size();
    EXPECT_GT(at->find_first_not_of(' ', after), after) << *at;
  }
  ASSERT_NE(++at, lines.end());
  EXPECT_EQ(*at, "");
  ASSERT_NE(++at, lines.end());
  EXPECT_EQ(*at, "Environment:");
  std::vector<std::string> variables;
  for (++at; at != lines.end(); ++at) {
    if (at->rfind("  VELMORA_", 0) == 0) variables.push_back(at->substr(2, at->find(' ', 2) - 2));
  }
  EXPECT_EQ(variables, (std::vector<std::string>{"VELMORA_DSN", "VELMORA_REGISTRY"}));
  EXPECT_NE(run.out.find("/etc/velmora/velmora.reg"), std::string::npos)
      << "the default registry file is named";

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
  // The cases that expect no_dsn hold only without this variable, and the environment the tests
  // are started from may have it set.
  ScopedVariable unset("VELMORA_DSN", nullptr);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // "" when any text after "velmora: " will do
    std::string help;        // the command whose --help the second line names
  };
  // Without --dsn, the words after convert are report names: r1 is not taken for a description, so
  // the complaint is about the missing DSN.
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
    // Several cases begin with the same word, so the label needs the whole command line to tell
    // them apart.
    for (std::size_t i = 1; i < c.args.size(); ++i) what += " " + c.args[i];
    EXPECT_EQ(run.exit_code, 64) << what << ": " << run.err;
    EXPECT_EQ(run.out, "") << what;
    auto lines = Lines(run.err);
    // A usage error is two lines, the complaint and the hint. The assertion comes before both are
    // read by index.
    ASSERT_EQ(lines.size(), 2u) << what << ": " << run.err;
    if (c.first_line.empty()) {
      EXPECT_EQ(lines[0].rfind("velmora: ", 0), 0u) << what << ": " << lines[0];
      // The prefix "velmora: " is 9 characters long, so a longer line has some text after it.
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

// Adds nothing to the fixture. It gives the suite a name of its own, under which it is
// instantiated for the databases.
class StoreCommand : public test::DatabaseTest {};

// What store list prints is read back by scripts: one line or one object per report,
// whatever its name holds; and a store without tables says what makes them.
TEST_P(StoreCommand, ListsEveryNameSoThatItReadsBackAndTellsWhatIsMissing) {
  const std::string dsn = db().Dsn("ENG");
  auto run = RunCli({"store", "list", dsn});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("(the store has no tables yet: 'velmora store init DSN' makes them)"),
            std::string::npos)
      << run.err;

  db().CreateSchema();
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(
      RunCli({"store", "upload", dsn, "tab\there\nline\\slash", samples + "report.doc"}).exit_code,
      0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "quote \" \x01", samples + "report.xls"}).exit_code, 0);
  // A file that is neither .doc nor .xls goes in only when its type is given.
  const std::string readme = std::string(VELMORA_SOURCE_DIR) + "/README.md";
  run = RunCli({"store", "upload", dsn, "readme", readme});
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_EQ(Lines(run.err).at(0),
            "velmora: the file " + readme +
                " is neither a .doc nor a .xls: give --type to store it as another type");
  EXPECT_EQ(RunCli({"store", "upload", dsn, "readme", readme, "--type", "PDF"}).exit_code, 0);

  const std::string doc_size = std::to_string(stdfs::file_size(samples + "report.doc"));
  const std::string xls_size = std::to_string(stdfs::file_size(samples + "report.xls"));
  const std::string readme_size = std::to_string(stdfs::file_size(readme));
  run = RunCli({"store", "list", dsn});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "name\ttype\tsize\tstate\tpage\tcause\treason\n"
            "quote \" \x01\tXLS\t" +
                xls_size +
                "\tunconverted\t\t\t\n"
                "readme\tPDF\t" +
                readme_size +
                "\tunconverted\t\t\t\n"
                "tab\\there\\nline\\\\slash\tDOC\t" +
                doc_size + "\tunconverted\t\t\t\n");
  run = RunCli({"store", "list", dsn, "--format", "json"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "[\n"
            "  {\"name\": \"quote \\\" \\u0001\", \"type\": \"XLS\", \"size\": " +
                xls_size +
                ", \"state\": \"unconverted\", \"page\": \"\"},\n"
                "  {\"name\": \"readme\", \"type\": \"PDF\", \"size\": " +
                readme_size +
                ", \"state\": \"unconverted\", \"page\": \"\"},\n"
                "  {\"name\": \"tab\\there\\nline\\\\slash\", \"type\": \"DOC\", \"size\": " +
                doc_size +
                ", \"state\": \"unconverted\", \"page\": \"\"}\n"
                "]\n");
}

// A document piped in is stored as it came, and read back through a pipe byte for byte: with
// "-" the document alone is on standard output and what is said about it on standard error.
TEST_P(StoreCommand, UploadsFromStandardInputAndReadsBackToStandardOutput) {
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  const std::string doc = test::ReadFile(samples + "report.doc");
  const std::string xls = test::ReadFile(samples + "report.xls");

  // Standard input has no extension to take the type from.
  auto run = RunCli({"store", "upload", dsn, "piped", "-"}, doc);
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_EQ(Lines(run.err).at(0),
            "velmora: the document comes from standard input: give its type with --type (DOC "
            "or XLS)");
  run = RunCli({"store", "list", dsn});
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;

  struct Case {
    std::string name;
    const std::string& bytes;
    const char* type;
  };
  const Case cases[] = {{"piped doc", doc, "DOC"}, {"piped xls", xls, "XLS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run = RunCli({"store", "upload", dsn, c.name, "-", "--type", c.type}, c.bytes);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    run = RunCli({"binary-read", dsn, c.name, "--out", "-"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out == c.bytes) << "the bytes read back differ from those piped in";
    // The line that a read without --out prints on standard output.
    const std::string line = RunCli({"binary-read", dsn, c.name}).out;
    EXPECT_EQ(line.rfind(std::string("type=") + c.type + " size=" + std::to_string(c.bytes.size()) +
                             " chunks=",
                         0),
              0u)
        << line;
    EXPECT_EQ(run.err, line);
  }
  // A report that is not there: its message on standard error, nothing on standard output.
  run = RunCli({"binary-read", dsn, "no such report", "--out", "-"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "This report name does not exist!\n");
  // Without "-" the command prints as it did: the message, or the line, on standard output.
  run = RunCli({"binary-read", dsn, "no such report"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "This report name does not exist!\n");
  test::TempDir dir;
  run = RunCli({"binary-read", dsn, "piped doc", "--out", dir / "doc"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("type=DOC size=" + std::to_string(doc.size()) + " chunks=", 0), 0u)
      << run.out;
  EXPECT_TRUE(test::ReadFile(dir / "doc") == doc);
  EXPECT_FALSE(stdfs::exists("-"));
}

// A TEST_P runs only for the parameters that its suite is instantiated with.
VELMORA_INSTANTIATE_DATABASE_TESTS(StoreCommand);

// A store that store init makes is its owner's alone (it holds every stored document, and
// whoever may read it may also hold its claims); a store file that is there keeps its mode,
// as whoever shares it with a group set it.
TEST(Cli, StoreInitMakesAStoreForItsOwnerOnlyAndLeavesAnExistingOnesMode) {
  test::TestInstallation install;
  struct Case {
    const char* what;
    int existing_mode;  // -1: no file yet
    stdfs::perms expected;
  };
  const Case cases[] = {
      {"new", -1, stdfs::perms::owner_read | stdfs::perms::owner_write},
      {"there, readable by all", 0644,
       stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
           stdfs::perms::others_read},
      {"there, shared with a group", 0660,
       stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
           stdfs::perms::group_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string file = dir / "reports.db";
    if (c.existing_mode >= 0) {
      test::WriteFile(file, "");
      stdfs::permissions(file, static_cast<stdfs::perms>(c.existing_mode));
    }
    const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + file + "};Language=ENG";
    auto run = RunCli({"store", "init", dsn});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, c.expected);
    // The store works: a report goes in and is listed.
    const std::string doc = std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc";
    EXPECT_EQ(RunCli({"store", "upload", dsn, "r", doc}).exit_code, 0);
    EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all, c.expected);
  }
}

// Only store init makes a store: the other commands name a SQLite file that is not there,
// and leave nothing in its place.
TEST(Cli, OnlyStoreInitMakesASqliteStore) {
  test::TempDir dir;
  const std::string file = dir / "reports.db";
  const std::string dsn = "ConnectString={Driver=SQLite3;Database=" + file + "};Language=ENG";
  const std::string doc = std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc";
  const std::vector<std::vector<std::string>> commands = {
      {"store", "list", dsn},
      {"store", "upload", dsn, "r", doc},
      {"convert", "--dsn", dsn, "--pending"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.at(1));
    auto run = RunCli(command);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE((run.out + run.err).find("The database file " + file + " does not exist"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_FALSE(stdfs::exists(file));
  }
}

// A command that works in the installation folder says when the settings name none, and
// store init makes the folders that the first conversion needs.
TEST(Cli, TheInstallationIsSetUpBeforeItIsUsed) {
  test::TempDir dir;
  const std::string dsn =
      "ConnectString={Driver=SQLite3;Database=" + dir / "reports.db" + "};Language=ENG";
  const std::string missing = dir / "missing.reg";
  {
    // Set in a block of its own, so that this setting ends before the next one begins.
    ScopedVariable registry("VELMORA_REGISTRY", missing.c_str());
    auto run = RunCli({"delete-doc", "rpt1.DOC"});
    // The missing registry file is only a warning: the command still runs and its status stays 0.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "velmora: warning: there is no registry file " + missing +
                           ": write one that names the installation folder (\"Path\") and give "
                           "it with VELMORA_REGISTRY or --registry\n");
  }
  test::WriteFile(dir / "empty.reg", "REGEDIT4\r\n");
  {
    ScopedVariable registry("VELMORA_REGISTRY", (dir / "empty.reg").c_str());
    // Here the file exists but has no "Path", which calls for a different warning from that for a
    // missing file.
    auto run = RunCli({"store", "init", dsn});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "velmora: warning: the registry file " + dir / "empty.reg" +
                           " names no installation folder: set \"Path\" under "
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\n");
  }
  // The init above worked on this same database file, so it is removed to let the next one start
  // from nothing.
  stdfs::remove(dir / "reports.db");
  test::TestInstallation install;
  // With the folder gone, the TWWEB found at the end can only have been made by store init.
  stdfs::remove_all(install.sys_path());
  auto run = RunCli({"store", "init", dsn});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(stdfs::is_directory(install.sys_path() + "/TWWEB"));
}

TEST(Cli, AMissingDatabaseFolderIsNamed) {
  test::TempDir dir;
  const std::string folder = dir / "no-such-folder";
  auto run =
      RunCli({"store", "list",
              "ConnectString={Driver=SQLite3;Database=" + folder + "/reports.db};Language=ENG"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(": the database's folder " + folder + " does not exist"),
            std::string::npos)
      << run.err;
}

// A suite of its own on the same database fixture, instantiated below its tests.
class ConvertCommand : public test::DatabaseTest {};

TEST_P(ConvertCommand, ConvertsPendingAndNamedReports) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string dsn = db().Dsn("ENG");
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  ASSERT_EQ(RunCli({"store", "upload", dsn, "a", samples + "report.doc"}).exit_code, 0);
  ASSERT_EQ(RunCli({"store", "upload", dsn, "b", samples + "report.xls"}).exit_code, 0);
  test::TempDir dir;
  // The extension is .doc, so the upload accepts the file as a document. The bad content comes to
  // light only when it is converted.
  test::WriteFile(dir / "bad.doc", "no document at all");
  ASSERT_EQ(RunCli({"store", "upload", dsn, "c", dir / "bad.doc"}).exit_code, 0);

  auto run = RunCli({"convert", "--dsn", dsn, "--pending"});
  EXPECT_EQ(run.exit_code, 1);
  auto lines = Lines(run.out);
  // A converted report prints no line of its own, so three reports give one failure and the
  // summary.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("failed: c: DocToHtml error description: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "converted 2, already converted 0, failed 1, skipped 0");

  // Set only now, so that the run above depends on --dsn alone and the next one on the variable
  // alone.
  ScopedVariable env("VELMORA_DSN", dsn.c_str());
  // Naming a report that is already converted is no error: it is counted apart and the status is
  // 0.
  run = RunCli({"convert", "a", "b"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "converted 0, already converted 2, failed 0, skipped 0\n");

  run = RunCli({"store", "list", dsn});
  EXPECT_EQ(run.exit_code, 0);
  lines = Lines(run.out);
  // The heading and the three reports in order of name, so lines[1] is a and lines[3] is c. The
  // failed report is still unconverted.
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
  // The upload takes any text as the type. The slash does harm only later, when the type becomes
  // part of a file name.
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
  // Neither the two conversions nor the failed one may leave a staged file behind.
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ConvertCommand);

// Runs the command with its standard error on a terminal that tells the width columns (0: a
// terminal that tells none) and its standard output to /dev/null; returns what the terminal
// was sent.
std::string RunOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(master, 0) << std::strerror(errno);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "";
  // Held open here until the child has it, so that the terminal is not hung up before.
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(terminal, 0) << std::strerror(errno);
  struct winsize size {};
  size.ws_col = columns;
  size.ws_row = columns == 0 ? 0 : 24;
  EXPECT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  std::vector<std::string> words = {VELMORA_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(terminal, 2) < 0) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(terminal);
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      shown.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: every end of the terminal is closed
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  return shown;
}

// The columns a text takes on a terminal, for the names of these tests: ASCII characters
// one each, the Chinese ones two.
std::size_t TerminalWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      width += 1, i += 1;
    } else {
      EXPECT_EQ(lead & 0xF0, 0xE0) << "a character cut in the middle";
      EXPECT_LE(i + 3, text.size()) << "a character cut in the middle";
      width += 2, i += 3;
    }
  }
  return width;
}

// The progress line is cut to the terminal's width, so that it never wraps onto a second
// line that the next \r would leave behind: the width the terminal tells, else COLUMNS, else
// 80; long names are cut between characters, wide ones counted as two columns.
TEST(Cli, TheProgressLineFitsTheTerminal) {
  test::TestInstallation install;
  test::TempDir dir;
  const std::string samples = std::string(VELMORA_SOURCE_DIR) + "/samples/";
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "季度報表";
  const std::string names[] = {"report " + std::string(100, 'a'), "report " + wide,
                               "report\t" + std::string(100, 'b')};

  struct Case {
    unsigned short terminal;  // the width the terminal tells, 0: none
    const char* variable;     // COLUMNS, nullptr: not set
    std::size_t columns;      // the width the line must fit
  };
  const Case cases[] = {{40, nullptr, 40}, {50, "30", 50}, {0, "30", 30}, {0, nullptr, 80}};
  int store = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("terminal " + std::to_string(c.terminal) + ", COLUMNS " +
                 (c.variable ? c.variable : "unset"));
    const std::string dsn = "ConnectString={Driver=SQLite3;Database=" +
                            dir / ("reports" + std::to_string(++store) + ".db") + "};Language=ENG";
    ASSERT_EQ(RunCli({"store", "init", dsn}).exit_code, 0);
    for (const std::string& name : names) {
      ASSERT_EQ(RunCli({"store", "upload", dsn, name, samples + "report.doc"}).exit_code, 0);
    }
    ScopedVariable variable("COLUMNS", c.variable);
    const std::string shown = RunOnTerminal({"convert", "--dsn", dsn, "--pending"}, c.terminal);
    std::size_t widest = 0;
    int progress = 0;
    std::istringstream in(shown);
    for (std::string piece; std::getline(in, piece, '\r');) {
      if (piece.rfind("\033[K", 0) == 0) piece.erase(0, 3);
      while (!piece.empty() && piece.back() == '\n') piece.pop_back();
      if (piece.empty()) continue;
      EXPECT_EQ(piece.find_first_of("\t\n\033"), std::string::npos) << piece;
      EXPECT_EQ(piece.front(), '[') << piece;
      const std::size_t width = TerminalWidth(piece);
      EXPECT_LT(width, c.columns) << piece;
      widest = std::max(widest, width);
      ++progress;
    }
    EXPECT_GE(progress, 3) << shown;
    // The long names are cut, not left out: a line takes all but the last column.
    EXPECT_EQ(widest, c.columns - 1) << shown;
  }
}

TEST(Cli, DemoConvertsTheSamplesAndEndsWithThePagePaths) {
  test::TempDir dir;
  auto run = RunCli({"demo", "--dir", dir / "demo"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  // The page paths are the last two lines, one for each sample. The assertion above also keeps the
  // unsigned subtraction from wrapping round when there are fewer than two lines.
  for (std::size_t i = lines.size() - 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(dir / "demo/install/TWSystem/TWWEB/M_Eis/rpt", 0), 0u) << lines[i];
    EXPECT_TRUE(stdfs::exists(lines[i])) << lines[i];
  }
  // Run again in the same folder: a fresh store, converted again.
  EXPECT_EQ(RunCli({"demo", "--dir", dir / "demo"}).exit_code, 0);
}

// A demo folder that someone else prepared (in a shared folder, say) is refused before
// anything is written, wherever in it the link or the foreign folder is.
TEST(Cli, DemoRefusesAFolderThatIsNotTheUsersOwn) {
  // Only root can give a folder to another user, so the cases that do so are passed over for
  // everybody else.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    // Called before the command runs, when elsewhere exists but demo does not. Each case therefore
    // creates whatever part of demo it needs.
    std::function<void(const stdfs::path& demo, const stdfs::path& elsewhere)> plant;
  };
  const Case cases[] = {
      {"the installation folder a link elsewhere", false,
       [](const stdfs::path& demo, const stdfs::path& elsewhere) {
         stdfs::create_directories(demo);
         stdfs::create_directory_symlink(elsewhere, demo / "install");
       }},
      {"the demo folder itself a link", false,
       [](const stdfs::path& demo, const stdfs::path& elsewhere) {
         stdfs::create_directory_symlink(elsewhere, demo);
       }},
      {"a link deep inside", false,
       [](const stdfs::path& demo, const stdfs::path& elsewhere) {
         // The folders above the link are real ones made by this user, so a check of the top level
         // alone would miss it.
         stdfs::create_directories(demo / "install/TWSystem/TWWEB");
         stdfs::create_directory_symlink(elsewhere, demo / "install/TWSystem/TWWEB/M_Eis");
       }},
      {"a folder anybody may write to", false,
       [](const stdfs::path& demo, const stdfs::path&) {
         stdfs::create_directories(demo / "install");
         // The permissions are set after the folder is made, because the umask would otherwise
         // take some of them away.
         stdfs::permissions(demo / "install", stdfs::perms::all);
       }},
      {"the demo folder of another user", true,
       [](const stdfs::path& demo, const stdfs::path&) {
         stdfs::create_directories(demo);
         // Inside the lambda a failed ASSERT leaves only the lambda: the failure is recorded, but
         // the test goes on and runs the command.
         ASSERT_EQ(::chown(demo.c_str(), 65534, 65534), 0);
       }},
      {"a folder of another user inside", true,
       [](const stdfs::path& demo, const stdfs::path&) {
         stdfs::create_directories(demo / "install/TWSystem");
         // The demo folder and install stay the user's own. Only the folder below them is foreign,
         // so the check has to look at owners further down too.
         ASSERT_EQ(::chown((demo / "install/TWSystem").c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    // A new folder for each case, so that nothing planted by one is there for the next.
    test::TempDir dir;
    const stdfs::path demo = dir / "demo";
    const stdfs::path elsewhere = dir / "elsewhere";
    // The links need an existing target, since a command that followed one has to be able to write
    // there for the check below to notice.
    stdfs::create_directory(elsewhere);
    c.plant(demo, elsewhere);
    auto run = RunCli({"demo", "--dir", demo});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    // Only the start is compared, as the reason after the colon differs from case to case.
    EXPECT_EQ(
        run.err.rfind(
            "velmora: error 70: The demo folder " + demo.string() + " is not this user's own: ", 0),
        0u)
        << run.err;
    EXPECT_TRUE(stdfs::is_empty(elsewhere));
    std::error_code ec;
    // The refusal has to come before the store is created. Where demo is itself a link, this path
    // leads into elsewhere. With ec given, a path that cannot be examined throws no exception.
    EXPECT_FALSE(stdfs::exists(demo / "reports.db", ec));
  }
}

}  // namespace
}  // namespace velmora
