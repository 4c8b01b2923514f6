// The velmora command's data-source subcommands, each run in a process of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "catalogue_helpers.h"
#include "platform/odbc/sql_script.h"
#include "platform/text.h"
#include "support/db.h"
#include "support/fixtures.h"

namespace velmora::test {
namespace {

// Parameterised over the databases under test: each TEST_P body runs once for each database
// instantiated below, and GetParam() is also the prefix of the data-type script's file name, so a
// new parameter value needs a matching script in schema/.
class DataSourceCliTest : public DatabaseTest {
 protected:
  std::string Dsn() { return db().Dsn("ENG"); }
  // The script is split because Execute gets one statement at a time. Call it after CreateSchema,
  // as the type test does.
  void LoadSampleTypes() {
    const std::string script =
        ReadFile(std::string(VELMORA_SOURCE_DIR) + "/schema/" + GetParam() + "-datatypes.sql");
    for (const std::string& statement : odbc::SplitScript(script)) {
      db().Execute(statement);
    }
  }
};

TEST_P(DataSourceCliTest, DatasourcePrintsTheCachedValuesInInterfaceOrder) {
  db().CreateSchema();
  CliResult r = RunCli({"datasource", Dsn()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // An assertion that stops the test here, because the lines are indexed below and a shorter
  // output would be read past its end.
  ASSERT_EQ(lines.size(), 10u) << r.out;
  const std::vector<std::string> names = {"ConnectString",    "DBMSName",         "DBMSVersion",
                                          "MultipleResults",  "LikeEscapeClause", "IEF",
                                          "NumericFunctions", "StringFunctions",  "SystemFunctions",
                                          "DateTimeFunctions"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // also fixes the order of the names.
    EXPECT_EQ(lines[i].rfind(names[i] + ": ", 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines[1], "DBMSName: " + db().dbms_name());
  EXPECT_EQ(lines[2], "DBMSVersion: " + db().dbms_version());
  if (db().is_postgresql()) {
    EXPECT_EQ(lines[3], "MultipleResults: true");
    EXPECT_EQ(lines[4], "LikeEscapeClause: true");
    EXPECT_NE(lines[6], "NumericFunctions: 0");
    // The password of the connect string is not shown.
    EXPECT_NE(r.out.find("Pwd=***"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(lines[0], "ConnectString: " + db().connect_string());
    EXPECT_EQ(lines[4], "LikeEscapeClause: false");
    EXPECT_EQ(lines[6], "NumericFunctions: 0");
  }
}

TEST_P(DataSourceCliTest, ProcSupportedAnswersTrueOrFalse) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_Post')");
  CliResult yes = RunCli({"proc-supported", Dsn(), "sp_Post"});
  EXPECT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_EQ(yes.out, "true\n");
  // A name without a row is still an answered question: the "no" is in the output, while the exit
  // code stays 0.
  CliResult no = RunCli({"proc-supported", Dsn(), "sp_Other"});
  EXPECT_EQ(no.exit_code, 0) << no.err;
  EXPECT_EQ(no.out, "false\n");
}

TEST_P(DataSourceCliTest, ALoadFailureReachesTheUserAsAFailedCall) {
  // No tables: the cached values answer empty, ProcSupported fails.
  CliResult values = RunCli({"datasource", Dsn()});
  EXPECT_EQ(values.exit_code, 0) << values.err;
  // The line break straight after the space shows that the value is empty, not merely that the
  // label is there.
  EXPECT_NE(values.out.find("DBMSVersion: \n"), std::string::npos) << values.out;
  CliResult r = RunCli({"proc-supported", Dsn(), "sp"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("velmora: database error [", 0), 0u) << r.err;
  // Case is ignored because a database may report the name folded; PostgreSQL turns unquoted names
  // into lower case.
  EXPECT_NE(FindNoCase(r.err, "t_SupportedProc"), std::string::npos) << r.err;
}

TEST_P(DataSourceCliTest, TypeCommandsPrintTheNameAndTheArgumentsAfterwards) {
  db().CreateSchema();
  LoadSampleTypes();
  CliResult name = RunCli({"type-name", Dsn(), "131", "18", "2"});
  EXPECT_EQ(name.exit_code, 0) << name.err;
  EXPECT_EQ(name.out, "NUMERIC(18,2)\t18\t2\t131\t18\t5\n");

  // The scale goes in as 0 and comes back as 4, in the name and in the third field, so the command
  // prints the arguments as the call left them.
  CliResult fixed = RunCli({"type-name", Dsn(), "6", "10", "0"});
  EXPECT_EQ(fixed.out, "NUMERIC(10,4)\t10\t4\t131\t10\t5\n");

  // A size that no type can hold is not an error: the name is empty, so the line starts with a
  // tab, 2000 and 2 come back unchanged and the last three fields are 0.
  CliResult too_large = RunCli({"type-name", Dsn(), "131", "2000", "2"});
  EXPECT_EQ(too_large.exit_code, 0) << too_large.err;
  EXPECT_EQ(too_large.out, "\t2000\t2\t0\t0\t0\n");

  CliResult actual = RunCli({"actual-type", Dsn(), "200", "50", "0"});
  EXPECT_EQ(actual.exit_code, 0) << actual.err;
  EXPECT_EQ(actual.out, "200\t50\t0\t50\t200\n");

  CliResult bind = RunCli({"bind-type", Dsn(), "131"});
  EXPECT_EQ(bind.exit_code, 0) << bind.err;
  EXPECT_EQ(bind.out, "5\n");

  // 4242 is a well-formed number, so it gets past the argument check and fails in the call itself,
  // with 2 instead of the usage code 64.
  CliResult unknown = RunCli({"bind-type", Dsn(), "4242"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "velmora: error 5: Invalid procedure call or argument\n");
}

TEST_P(DataSourceCliTest, DashTakesTheDescriptionFromTheEnvironment) {
  db().CreateSchema();
  db().Execute("INSERT INTO t_SupportedProc (FProcName) VALUES ('sp_env')");
  // Has to stay in scope until RunCli returns, since the command reads the variable in its own
  // process. The row inserted above makes "true" possible only if the description led to this
  // database.
  ScopedVariable env("VELMORA_DSN", Dsn().c_str());
  CliResult r = RunCli({"proc-supported", "-", "sp_env"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
}

VELMORA_INSTANTIATE_DATABASE_TESTS(DataSourceCliTest);

// One number too few, then a word in place of a number. Both give 64, not the 2 of a failed call,
// although the description is only a dummy.
TEST(DataSourceCli, UsageErrors) {
  EXPECT_EQ(RunCli({"type-name", "ConnectString={x}", "1", "2"}).exit_code, 64);
  EXPECT_EQ(RunCli({"bind-type", "ConnectString={x}", "abc"}).exit_code, 64);
}

// Unlike missing tables, which leave the values empty with exit code 0, an incomplete description
// makes the datasource command itself fail.
TEST(DataSourceCli, AMissingKeyIsAFailedCall) {
  CliResult r = RunCli({"datasource", "ConnectString={Driver=SQLite3;Database=:memory:}"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "velmora: error 5: Invalid procedure call or argument\n");
}

}  // namespace
}  // namespace velmora::test
