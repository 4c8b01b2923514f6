// Exceptions of other libraries (the office's own, for one, which derive from nothing of
// the standard library) thrown through the platform seam: every C call still returns, with
// a message or a failed call's number, and the host goes on.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/factory.h"
#include "support/db.h"
#include "support/fixtures.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

// Makes the factory or the clock throw an object that is no std::exception, and checks that the C
// calls turn it into text instead of letting it escape. Each throwing wrapper has a flag the test
// switches between calls, so one process object goes through several failures in turn. A second
// fixture checks the write-back's refusals of page names. In both, the stored row is read
// afterwards to show that a failed call changed nothing.
struct Foreign {};  // thrown by value, as UNO throws its exceptions

struct ThrowingFactory : FactoryWrapper {
  bool connection = false;
  std::shared_ptr<odbc::Connection> CreateConnection() override {
    if (connection) throw Foreign{};
    return FactoryWrapper::CreateConnection();
  }
};

struct ThrowingClock : EnvWrapper {
  bool clock = false;
  LocalTime Now() override {
    if (clock) throw Foreign{};
    return EnvWrapper::Now();
  }
};

// Takes over a result string: copies it, then gives the memory back to the library that allocated
// it. A null pointer reads as an empty string.
std::string Take(char* text) {
  std::string s = text ? text : "";
  velmora_free(text);
  return s;
}

class ForeignExceptions : public test::DatabaseTest {};

TEST_P(ForeignExceptions, ComeBackAsMessagesAtTheCInterface) {
  test::TestInstallation install;
  db().CreateSchema();
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r1"), Variant(Bytes(10, 1)), Variant("DOC")});
  const std::string dsn = db().Dsn("ENG");
  // The wrappers are declared before the scoped objects that install them, so they are destroyed
  // after those and the installed pointers do not outlive their targets.
  ThrowingFactory factory;
  test::ScopedFactory scoped(&factory);
  ThrowingClock env;
  ScopedEnv scoped_env(&env);
  velmora_process* process = nullptr;
  ASSERT_EQ(velmora_process_create(&process), 0);

  struct Case {
    const char* what;
    bool connection;
    bool clock;
    const char* message;
  };
  // The prefix shows how far the conversion got: with no connection it stops at reading the
  // document, and with no clock it has read the document and stops at staging it.
  const Case cases[] = {
      {"the database layer", true, false,
       "EISBinaryRead error description: Invalid procedure call or argument"},
      {"the clock, while the staged name is made", false, true,
       "PutDoc error description: Invalid procedure call or argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both flags are set in every round, so the failure of one case does not carry over into the
    // next.
    factory.connection = c.connection;
    env.clock = c.clock;
    char* result = nullptr;
    // The call returns 0 although the conversion failed; the failure is only in the result text.
    EXPECT_EQ(velmora_process_all(process, dsn.c_str(), "r1", &result), 0);
    EXPECT_EQ(Take(result), c.message);
  }
  factory.connection = true;
  env.clock = false;
  // The page must exist, or the write-back would refuse the staged name for that reason and the
  // connection's exception would not be what is tested.
  install.PlacePage("rpt1.asp");
  char* result = nullptr;
  EXPECT_EQ(velmora_eis_upd_img_and_path(process, dsn.c_str(), "r1", "rpt1.DOC", &result), 0);
  EXPECT_EQ(Take(result), "EISUpdImgAndPath error description: Invalid procedure call or argument");
  velmora_process_release(process);
  // None of the three failed calls has marked the report converted.
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = 'r1'").ToLong(), 0);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ForeignExceptions);

// The write-back through the C interface refuses a staged file name that names no page of
// the page folder, and one whose page is not there, and changes nothing.
class CWriteBack : public test::DatabaseTest {};

TEST_P(CWriteBack, RecordsOnlyAPageThatIsThere) {
  test::TestInstallation install;
  db().CreateSchema();
  db().Execute("INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?,?,?,0)",
               {Variant("r1"), Variant(Bytes(10, 1)), Variant("DOC")});
  const std::string dsn = db().Dsn("ENG");
  velmora_process* process = nullptr;
  ASSERT_EQ(velmora_process_create(&process), 0);
  const std::string prefix = "EISUpdImgAndPath error description: ";
  // The first two names contain path separators. The third is a plain file name, refused because
  // its page has not been placed yet.
  for (const char* staged :
       {"..\\..\\..\\..\\etc\\passwd.DOC", "a/b.DOC", "rpt20240131174502_0123456789abcdef.DOC"}) {
    SCOPED_TRACE(staged);
    char* result = nullptr;
    EXPECT_EQ(velmora_eis_upd_img_and_path(process, dsn.c_str(), "r1", staged, &result), 0);
    // rfind with start 0 can match only at the beginning, so this is a "starts with" test. The
    // rest of the message is left open, as it may differ between the names.
    EXPECT_EQ(Take(result).rfind(prefix, 0), 0u);
  }
  // Both columns are checked, since a write-back marks the report and also changes its stored
  // document.
  EXPECT_EQ(db().QueryValue("SELECT FChecked FROM t_RPT_EISDOC WHERE FName = 'r1'").ToLong(), 0);
  EXPECT_EQ(db().QueryValue("SELECT FBinaryImg FROM t_RPT_EISDOC WHERE FName = 'r1'"),
            Variant(Bytes(10, 1)));

  // This is the third name from the loop, now with its page in place, so its success shows that
  // the missing page was the reason for the refusal.
  install.PlacePage("rpt20240131174502_0123456789abcdef.asp");
  char* result = nullptr;
  EXPECT_EQ(velmora_eis_upd_img_and_path(process, dsn.c_str(), "r1",
                                         "rpt20240131174502_0123456789abcdef.DOC", &result),
            0);
  EXPECT_EQ(Take(result), "");
  // The recorded path is the page's, under Doc/ and with .asp, not the staged .DOC name that was
  // passed in.
  EXPECT_EQ(db().QueryValue("SELECT FPath FROM t_RPT_EISDOC WHERE FName = 'r1'"),
            Variant("Doc/rpt20240131174502_0123456789abcdef.asp"));
  velmora_process_release(process);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CWriteBack);

}  // namespace
}  // namespace velmora
