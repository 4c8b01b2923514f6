// The outcomes of the service's steps and the text they become where they leave the library:
// every message key gives, in each shipped language, the text that callers have always been
// given, with the detail after it.
#include "service/outcome.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "env/globals.h"
#include "platform/error.h"

namespace velmora {
namespace {

using service::MessageKey;
using service::Outcome;

// On a thread of its own: a fresh loader cache.
template <class F>
void OnFreshThread(F f) {
  // The thread gets its own copy of f, but whatever a lambda captured by reference still belongs
  // to the caller. An exception that escapes f would end the whole test program, so the bodies use
  // EXPECT checks, which record a failure and go on.
  std::thread t(f);
  // Waiting here keeps the caller's locals alive while f uses them, and gets failures recorded
  // before the test ends.
  t.join();
}

TEST(Outcome, EveryKeyLocalizesToItsTextInEachLanguage) {
  struct Case {
    MessageKey key;
    // Appended unchanged in each language; empty for the messages that stand alone.
    const char* detail;
    const char* eng;
    const char* cht;
    const char* chs;  // also what a context without a catalogue ("") gives
  };
  // Shared by the two rows whose message carries a database error; its brackets and colon must
  // come through untouched.
  const char* d = "[HY000] no such table: t_RPT_EISDOC";
  const Case cases[] = {
      {MessageKey::kNoDocument, "", "The document does not exist!", "文檔不存在！", "文档不存在！"},
      {MessageKey::kPutDocFailed, "Bad file name or number: a\\b.DOC",
       "PutDoc error description: Bad file name or number: a\\b.DOC",
       "PutDoc錯誤描述：Bad file name or number: a\\b.DOC",
       "PutDoc错误描述：Bad file name or number: a\\b.DOC"},
      {MessageKey::kWrongFormat, "", "Wrong file format!", "文件格式錯誤！", "文件格式错误！"},
      {MessageKey::kDocToHtmlFailed, "The office wrote no page rpt1.asp",
       "DocToHtml error description: The office wrote no page rpt1.asp",
       "DocToHtml錯誤描述：The office wrote no page rpt1.asp",
       "DocToHtml错误描述：The office wrote no page rpt1.asp"},
      {MessageKey::kDeleteDocFailed, "Permission denied: /srv/r.DOC",
       "DeleteDoc error description: Permission denied: /srv/r.DOC",
       "DeleteDoc錯誤描述：Permission denied: /srv/r.DOC",
       "DeleteDoc错误描述：Permission denied: /srv/r.DOC"},
      {MessageKey::kNoSuchReport, "", "This report name does not exist!", "該報表名稱不存在！",
       "该报表名称不存在！"},
      {MessageKey::kNoReportDocument, "", "The document of this report does not exist!",
       "該報表實體不存在！", "该报表实体不存在！"},
      {MessageKey::kReadFailed, d,
       "EISBinaryRead error description: [HY000] no such table: t_RPT_EISDOC",
       "EISBinaryRead錯誤描述：[HY000] no such table: t_RPT_EISDOC",
       "EISBinaryRead错误描述：[HY000] no such table: t_RPT_EISDOC"},
      {MessageKey::kUpdateFailed, d,
       "EISUpdImgAndPath error description: [HY000] no such table: t_RPT_EISDOC",
       "EISUpdImgAndPath錯誤描述：[HY000] no such table: t_RPT_EISDOC",
       "EISUpdImgAndPath错误描述：[HY000] no such table: t_RPT_EISDOC"},
      // Never translated.
      {MessageKey::kFinished, "", "Finished", "Finished", "Finished"},
      {MessageKey::kNone, "", "", "", ""},
  };
  OnFreshThread([&] {
    for (const Case& c : cases) {
      const Outcome outcome = Outcome::Of(c.key, c.detail);
      // Names the failing row by its Chinese text, which is blank for kNone.
      SCOPED_TRACE(c.chs);
      EXPECT_EQ(outcome.Localize("ENG"), c.eng);
      EXPECT_EQ(outcome.Localize("CHT"), c.cht);
      EXPECT_EQ(outcome.Localize("CHS"), c.chs);
      EXPECT_EQ(outcome.Localize(""), c.chs);
      // The catalogue id is what LocalizeText translates.
      if (*service::CatalogueId(c.key)) {
        // Ties the table to the catalogue: for kReadFailed the translated id must be
        // "EISBinaryRead error description: ", trailing space included, because the detail follows
        // with no separator added. Keys with an empty id skip this check.
        EXPECT_EQ(outcome.Localize("ENG"),
                  LocalizeText(service::CatalogueId(c.key), "ENG") + c.detail);
      }
    }
  });
}

// kFinished reads like good news but is not ok, so a caller that tests ok() does not treat it as
// success.
TEST(Outcome, OnlySuccessIsOk) {
  EXPECT_TRUE(Outcome::Success().ok());
  EXPECT_FALSE(Outcome::Of(MessageKey::kFinished).ok());
  EXPECT_FALSE(Outcome::Of(MessageKey::kNoSuchReport).ok());
  // Without a number argument the number is 0, so 0 does not mean success; only ok() tells that.
  EXPECT_EQ(Outcome::Of(MessageKey::kNoSuchReport).number, 0);
}

// Here the number becomes part of the text: 9 gives "error 9: " and then the description, the same
// under ENG and CHT.
TEST(Outcome, ACallThatFailedTellsItsNumberAndDescription) {
  const Outcome outcome = Outcome::Of(MessageKey::kCallFailed, "Subscript out of range", 9);
  EXPECT_EQ(outcome.Localize("ENG"), "error 9: Subscript out of range");
  EXPECT_EQ(outcome.Localize("CHT"), "error 9: Subscript out of range");
}

// A failure the database driver reported is told by its diagnostics, not by the provider's
// number, in the batch's lines; every other failure by its number.
TEST(Outcome, ADriverFailureIsToldByItsDiagnostics) {
  const Outcome outcome =
      Outcome::Of(MessageKey::kCallFailed, "[08001] could not connect", -2147467259);
  EXPECT_EQ(outcome.Localize("ENG"), "database error [08001] could not connect");
  EXPECT_EQ(service::DescribeFailure(-2147467259, "[HY000] [SQLite]connect failed"),
            "database error [HY000] [SQLite]connect failed");
  EXPECT_EQ(service::DescribeFailure(70, "Permission denied"), "error 70: Permission denied");
}

TEST(Outcome, TheFailureBeingHandledGivesItsNumberAndDescription) {
  struct Case {
    // Holds a thrown value of any type, so one loop can cover library errors, standard exceptions
    // and a plain int.
    std::exception_ptr failure;
    std::int32_t number;
    const char* detail;
  };
  // An Error keeps its own number and description. Other exceptions get a number by type and keep
  // their what() text, while 42 has no text and takes the description of kInvalidCall.
  const Case cases[] = {
      {std::make_exception_ptr(Error(errc::kFileNotFound, "Velmora", "No such file: /x")),
       errc::kFileNotFound, "No such file: /x"},
      // The number as every edge reports it; the description as the steps always told it.
      {std::make_exception_ptr(std::bad_alloc()), errc::kOutOfMemory, "std::bad_alloc"},
      {std::make_exception_ptr(std::runtime_error("odd")), errc::kInvalidCall, "odd"},
      {std::make_exception_ptr(42), errc::kInvalidCall, "Invalid procedure call or argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    try {
      std::rethrow_exception(c.failure);
    } catch (...) {
      // Must run inside the handler, since it takes no exception argument and reads the one being
      // handled.
      const Outcome outcome = Outcome::OfCurrentException(MessageKey::kReadFailed);
      EXPECT_EQ(outcome.number, c.number);
      // The key is the caller's choice and does not depend on what was thrown.
      EXPECT_EQ(outcome.key, MessageKey::kReadFailed);
      EXPECT_EQ(outcome.detail, c.detail);
    }
  }
}

TEST(Outcome, LocalizingLeavesThePendingErrorRecord) {
  OnFreshThread([] {
    // The record must hold something first, or a Localize that cleared it would go unnoticed. The
    // fresh thread keeps this pending error away from other tests.
    RaiseToRecord(Error(errc::kDuplicateKey, "caller", "pending"));
    // A copy, not a reference, so the later comparison sees any change to the live record.
    const ErrorRecord before = ThreadErrorRecord();
    EXPECT_EQ(Outcome::Of(MessageKey::kWrongFormat).Localize("ENG"), "Wrong file format!");
    EXPECT_EQ(ThreadErrorRecord(), before);
  });
}

}  // namespace
}  // namespace velmora
