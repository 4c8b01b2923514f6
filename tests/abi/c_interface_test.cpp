// The C interface end to end, from a program written in C.
#include <gtest/gtest.h>

#include "support/db.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::ReadFile;

class CInterface : public test::DatabaseTest {};

TEST_P(CInterface, ConvertsAReportAndReportsFailures) {
  test::TestInstallation install;
  db().CreateSchema();
  std::string doc = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/samples/report.doc");
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r1"), Variant(Bytes(doc.begin(), doc.end())), Variant("DOC")});

  test::CliResult run = test::RunCliProgram(VELMORA_C_CLIENT, {db().Dsn("ENG"), "r1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::size_t chunks = doc.size() / 1024 + 1;
  EXPECT_EQ(run.out,
            "read: type=DOC size=" + std::to_string(doc.size()) +
                " chunks=" + std::to_string(chunks) + " total=" + std::to_string(doc.size()) +
                "\n"
                "binary-read: []\n"
                "process-all: []\n"
                "again: []\n"
                "binary-read: [Finished]\n"
                "delete-doc: [DeleteDoc error description: Bad file name or number: a/b]\n"
                "bad-dsn: error 457 (Velmora): This key is already associated with an element "
                "of this collection\n"
                "cleared: 0\n");
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CInterface);

}  // namespace
}  // namespace velmora
