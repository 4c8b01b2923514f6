// velmora check, and the commands that convert refusing a description that no report could
// be converted with before they start anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/bound_folder.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::Lines;
using test::RunCli;
using test::ScopedVariable;

// The lines of a check's output that begin with prefix.
std::vector<std::string> LinesBeginning(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The velmora command run as the user nobody (setpriv), for what this user's rights decide.
// exit_code -1 when the command cannot be run so here (not root, or the build tree closed
// to others).
test::CliResult RunCliAsNobody(const std::vector<std::string>& args) {
  if (::geteuid() != 0 || !stdfs::exists("/usr/bin/setpriv")) return {};
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", VELMORA_CLI};
  const test::CliResult probe =
      test::RunCliProgram("/usr/bin/setpriv", {all[0], all[1], all[2], all[3], "--version"});
  if (probe.exit_code != 0) return {};
  all.insert(all.end(), args.begin(), args.end());
  return test::RunCliProgram("/usr/bin/setpriv", all);
}

// Opens a folder and those above it to others, so that another user reaches what is in it.
void OpenToOthers(const stdfs::path& folder) {
  for (stdfs::path p = folder; p != p.root_path(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0 && (info.st_mode & 0005) != 0005) {
      ::chmod(p.c_str(), (info.st_mode & 07777) | 0005);
    }
  }
}

class CheckCommand : public test::DatabaseTest {};

// A whole installation, as store init and a conversion leave it: every part is ok.
TEST_P(CheckCommand, AGoodInstallationIsAllOk) {
  test::TestInstallation install;
  db().CreateSchema();
  for (const bool folders_made : {false, true}) {
    SCOPED_TRACE(folders_made ? "page and staging folders there" : "made at the first conversion");
    if (folders_made) {
      stdfs::create_directories(install.page_dir());
      stdfs::create_directories(install.staging_dir());
    }
    auto run = RunCli({"check", db().Dsn("ENG")});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "check: every part is ok");
    EXPECT_EQ(LinesBeginning(run.out, "ok: ").size(), lines.size() - 1) << run.out;
    for (const char* part : {"ok: registry file ", "ok: page folder ", "ok: staging folder ",
                             "ok: connection description ", "ok: the store connects ",
                             "ok: the store has its tables", "ok: an office converts "}) {
      EXPECT_EQ(LinesBeginning(run.out, part).size(), 1u) << part << "\n" << run.out;
    }
    EXPECT_EQ(run.err, "");
  }
  // Nothing of the check stays: no page, no staging file.
  EXPECT_TRUE(stdfs::is_empty(install.page_dir()));
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));

  // The description from VELMORA_DSN, as "-" or without a DSN.
  ScopedVariable dsn("VELMORA_DSN", db().Dsn("CHT").c_str());
  EXPECT_EQ(RunCli({"check", "-"}).exit_code, 0);
  EXPECT_EQ(RunCli({"check"}).exit_code, 0);
}

// Each broken part of an installation is named with what to do; the others stay ok.
TEST_P(CheckCommand, EachBrokenPartIsNamed) {
  struct Case {
    const char* what;
    // Breaks the installation (its registry file, folders, store) or the description.
    std::function<void(test::TestInstallation&, std::string& dsn)> breaks;
    // The line that names the problem begins so (after "error: ").
    std::function<std::string(const test::TestInstallation&)> names;
  };
  const std::string registry_key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]";
  const Case cases[] = {
      {"no registry file",
       [](test::TestInstallation& install, std::string&) {
         stdfs::remove(install.registry_file());
       },
       [](const test::TestInstallation& install) {
         return "there is no registry file " + install.registry_file() + ": ";
       }},
      {"no Path in the registry file",
       [&](test::TestInstallation& install, std::string&) {
         test::WriteFile(install.registry_file(), "REGEDIT4\r\n\r\n" + registry_key + "\r\n");
       },
       [](const test::TestInstallation& install) {
         return "the registry file " + install.registry_file() +
                " names no installation folder: set \"Path\"";
       }},
      {"Path names no folder",
       [](test::TestInstallation& install, std::string&) {
         stdfs::remove_all(install.install_path());
       },
       [](const test::TestInstallation& install) {
         return "the installation folder " + install.install_path() + " does not exist: ";
       }},
      {"no web folder",
       [](test::TestInstallation& install, std::string&) {
         stdfs::remove_all(install.sys_path() + "/TWWEB");
       },
       [](const test::TestInstallation& install) {
         return "the web folder " + install.sys_path() + "/TWWEB does not exist: ";
       }},
      {"a page folder that is a link",
       [](test::TestInstallation& install, std::string&) {
         stdfs::create_directory(install.dir() / "elsewhere");
         stdfs::create_directory_symlink(install.dir() / "elsewhere",
                                         install.sys_path() + "/TWWEB/M_Eis");
       },
       [](const test::TestInstallation& install) {
         return "page folder " + install.sys_path() + "/TWWEB/M_Eis is a symbolic link";
       }},
      {"a key twice", [](test::TestInstallation&, std::string& dsn) { dsn += ";language=CHT"; },
       [](const test::TestInstallation&) {
         return "the connection description gives the key \"language\" twice";
       }},
      {"no Language",
       [](test::TestInstallation&, std::string& dsn) {
         dsn = dsn.substr(0, dsn.rfind(";Language="));
       },
       [](const test::TestInstallation&) {
         return "the connection description has no \"Language\": add Language=ENG";
       }},
      {"a language without messages",
       [](test::TestInstallation&, std::string& dsn) {
         dsn = dsn.substr(0, dsn.rfind(";Language=")) + ";Language=XYZ";
       },
       [](const test::TestInstallation&) {
         return "the connection description's Language=XYZ has no message catalogue";
       }},
      {"a braced driver name",
       [](test::TestInstallation&, std::string& dsn) {
         dsn = "ConnectString={Driver={PostgreSQL Unicode};Server=localhost};Language=ENG";
       },
       [](const test::TestInstallation&) {
         return "the connection string (\"ConnectString\") holds a \"{\": ";
       }},
      {"a store without its tables", [](test::TestInstallation&, std::string&) {},
       [](const test::TestInstallation&) {
         return "the store has no table t_RPT_EISDOC, t_Zq_RptGroup, t_SupportedProc, "
                "t_DataTypeInfo: make the tables with velmora store init DSN";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestInstallation install;
    test::TestDatabase store(GetParam());
    if (std::string(c.what) != "a store without its tables") store.CreateSchema();
    std::string dsn = store.Dsn("ENG");
    c.breaks(install, dsn);
    auto run = RunCli({"check", dsn});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::vector<std::string> errors = LinesBeginning(run.out, "error: ");
    ASSERT_EQ(errors.size(), 1u) << run.out;
    EXPECT_EQ(errors[0].rfind("error: " + c.names(install), 0), 0u) << run.out;
    EXPECT_EQ(Lines(run.out).back(), "check: 1 part to put right");
    EXPECT_EQ(LinesBeginning(run.out, "ok: an office converts ").size(), 1u) << run.out;
  }
}

// A folder the service writes in that this user may not write to is named with its owner;
// the store's file that this user may only read is named too.
TEST_P(CheckCommand, FoldersAndAStoreThatThisUserCannotWriteAreNamed) {
  test::TestInstallation install;
  db().CreateSchema();
  stdfs::create_directories(install.page_dir());
  OpenToOthers(install.page_dir());
  if (!db().is_postgresql()) OpenToOthers(stdfs::path(db().sqlite_file()).parent_path());
  auto run = RunCliAsNobody({"check", db().Dsn("ENG")});
  if (run.exit_code == -1) GTEST_SKIP() << "the command cannot be run as another user here";
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string page = install.sys_path() + "/TWWEB/M_Eis";
  EXPECT_EQ(Joined(LinesBeginning(run.out, "error: page folder ")),
            "error: page folder " + page +
                " is not writable by nobody (its owner is root, mode 0755): make it nobody's "
                "(chown nobody " +
                page + ") or run as the user who owns it\n")
      << run.out;
  EXPECT_EQ(LinesBeginning(run.out, "error: staging folder " + install.sys_path() +
                                        "/tmpDoc is missing and cannot be made: " +
                                        install.sys_path() + " is not writable by nobody")
                .size(),
            1u)
      << run.out;
  EXPECT_EQ(LinesBeginning(run.out, "ok: registry file ").size(), 1u) << run.out;
  EXPECT_EQ(LinesBeginning(run.out, "ok: an office converts ").size(), 1u) << run.out;
  if (!db().is_postgresql()) {
    EXPECT_EQ(LinesBeginning(run.out, "error: the store cannot be written as nobody (").size(), 1u)
        << run.out;
  }

  // A read-only file system (a service's sandbox), whoever owns the folder.
  test::BoundFolder bound(install.install_path(), true);
  if (!bound.mounted()) return;
  test::WriteFile(
      install.registry_file(),
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"" +
          test::RegEscape(bound.path()) + "\"\r\n");
  run = RunCli({"check", db().Dsn("ENG")});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(Joined(LinesBeginning(run.out, "error: ")),
            "error: page folder " + bound.path() +
                "/TWSystem/TWWEB/M_Eis is on a read-only file system here (a service's sandbox: "
                "add it to the unit's ReadWritePaths)\n"
                "error: staging folder " +
                bound.path() + "/TWSystem/tmpDoc is missing and cannot be made: " + bound.path() +
                "/TWSystem is on a read-only file system here (a service's sandbox: add it to "
                "the unit's ReadWritePaths)\n")
      << run.out;
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CheckCommand);

// A store that does not connect: a database file that is not there (which the check must not
// make), a server that nobody listens on.
TEST(Check, AStoreThatDoesNotConnectIsNamed) {
  test::TestInstallation install;
  const std::string missing = install.dir() / "none.db";
  const struct {
    std::string connect_string;
    std::string line;
  } cases[] = {
      {"Driver=SQLite3;Database=" + missing,
       "error: the store's database file " + missing + " does not exist: "},
      {"Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Database=none;Uid=none",
       "error: the store does not connect (database error [08001] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect_string);
    auto run = RunCli({"check", "ConnectString={" + c.connect_string + "};Language=ENG"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::vector<std::string> errors = LinesBeginning(run.out, "error: ");
    ASSERT_EQ(errors.size(), 1u) << run.out;
    EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << run.out;
    EXPECT_EQ(errors[0].find("-2147467259"), std::string::npos) << errors[0];
  }
  EXPECT_FALSE(stdfs::exists(missing));
}

TEST(Check, WithoutADescriptionItIsAUsageError) {
  ScopedVariable unset("VELMORA_DSN", nullptr);
  auto run = RunCli({"check"});
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_EQ(run.out, "");
}

class DescriptionRefusal : public test::DatabaseTest {};

// convert, watch and velmora_convert refuse a description that no report could be converted
// with, naming the key, before anything starts: no office (nothing in the temporary
// folder), no folder of the installation made, the store not asked (its report stays as it
// was).
TEST_P(DescriptionRefusal, ConvertWatchAndTheCInterfaceRefuseItBeforeAnythingStarts) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string doc = test::ReadFile(test::SamplePath("report.doc"));
  db().StoreReport("r1", Bytes(doc.begin(), doc.end()), "DOC");
  test::TempDir temporary;
  ScopedVariable tmpdir("TMPDIR", temporary.path().c_str());

  const std::string base = "ConnectString={" + db().connect_string() +
                           "};DBMS Name=" + db().dbms_name() +
                           ";DBMS Version=" + db().dbms_version();
  const struct {
    std::string dsn;
    int number;
    std::string text;
  } cases[] = {
      {base, 5,
       "the connection description has no \"Language\": add Language=ENG (English), CHS "
       "(Simplified Chinese) or CHT (Traditional Chinese)"},
      {base + ";Language=ENG;LANGUAGE=CHT", 457,
       "the connection description gives the key \"LANGUAGE\" twice (letter case ignored): "
       "give each key once"},
      {"ConnectString={Driver={PostgreSQL Unicode};Server=localhost};Language=ENG", 5,
       "the connection string (\"ConnectString\") holds a \"{\": its braced value ends at the "
       "first \"}\", so a braced value inside it is cut short; write the driver's name without "
       "braces (Driver=PostgreSQL Unicode, not Driver={PostgreSQL Unicode})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"convert", "--dsn", c.dsn, "--pending"},
             {"convert", c.dsn, "r1"},
             {"watch", c.dsn, "--interval", "0.1"},
         }) {
      SCOPED_TRACE(args[0]);
      test::BackgroundProgram program(args);
      ASSERT_TRUE(test::WaitUntil(
          [&] { return ::kill(program.pid(), 0) != 0 || !program.ErrorsSoFar().empty(); }));
      test::CliResult run = program.Wait();
      EXPECT_EQ(run.exit_code, 64);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "velmora: " + c.text + "\n");
    }
    test::CliResult run = test::RunCliProgram(VELMORA_C_CONVERT, {c.dsn});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "error " + std::to_string(c.number) + " (Velmora): " + c.text + "\n");
    run = test::RunCliProgram(VELMORA_C_CONVERT, {c.dsn, "r1"});
    EXPECT_EQ(run.out, "error " + std::to_string(c.number) + " (Velmora): " + c.text + "\n");
  }
  EXPECT_TRUE(stdfs::is_empty(temporary.path())) << "an office or a private folder was made";
  EXPECT_FALSE(stdfs::exists(install.page_dir()));
  EXPECT_FALSE(stdfs::exists(install.staging_dir()));
  EXPECT_EQ(db().ReportColumn("FChecked", "r1").ToLong(), 0);
  EXPECT_FALSE(db().ReportColumn("FBinaryImg", "r1").IsNull());

  // The same store with a whole description converts.
  auto run = RunCli({"convert", "--dsn", base + ";Language=ENG", "--pending", "-q"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(db().ReportColumn("FChecked", "r1").ToLong(), 1);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(DescriptionRefusal);

// The command's own lines tell a driver's failure by its SQLSTATE and text, not by the
// provider's number that tells nothing.
TEST(Check, ADriverFailureIsToldByItsSqlstateAndText) {
  auto run = RunCli({"store", "list",
                     "ConnectString={Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;"
                     "Database=none;Uid=none};Language=ENG"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err.rfind("velmora: database error [08001] ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("-2147467259"), std::string::npos) << run.err;
}

class BatchMessages : public test::DatabaseTest {};

// A batch's line names the report that an office refused, not the file it was staged in;
// the service's own call still answers as it always did.
TEST_P(BatchMessages, ARefusedDocumentIsNamedByItsReport) {
  test::TestInstallation install;
  db().CreateSchema();
  const std::string junk = "not a document at all";
  db().StoreReport("junk", Bytes(junk.begin(), junk.end()), "DOC");
  const std::string refusal = "DocToHtml error description: The office cannot read ";
  auto run = RunCli({"convert", db().Dsn("ENG"), "--pending"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "failed: junk: " + refusal +
                         "\"junk\" as a Word document: its content is in no format Word opens\n"
                         "converted 0, already converted 0, failed 1, skipped 0\n");
  run = RunCli({"process-all", db().Dsn("ENG"), "junk"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out.rfind(refusal + "rpt", 0), 0u) << run.out;
}

VELMORA_INSTANTIATE_DATABASE_TESTS(BatchMessages);

}  // namespace
}  // namespace velmora
