// What a step of the conversion service ends with, as a value: the error number, the key of
// its message and the detail that goes with it. No step makes message text; the text is made
// once, in the caller's language, where a result leaves the library (CProcess, the batch's
// observer), by Localize.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace velmora::service {

// The service's messages. The translated ones are named in the catalogues (locale/*.po) by
// their Simplified Chinese text, CatalogueId; the others are never translated.
enum class MessageKey {
  kNone,              // success: no message
  kFinished,          // "Finished": the report was converted before (EISBinaryRead)
  kNoDocument,        // "文档不存在！": nothing to stage
  kPutDocFailed,      // "PutDoc错误描述：" and the detail
  kWrongFormat,       // "文件格式错误！": neither a .doc nor a .xls
  kDocToHtmlFailed,   // "DocToHtml错误描述：" and the detail
  kDeleteDocFailed,   // "DeleteDoc错误描述：" and the detail
  kNoSuchReport,      // "该报表名称不存在！"
  kNoReportDocument,  // "该报表实体不存在！": the report's row holds no document
  kReadFailed,        // "EISBinaryRead错误描述：" and the detail
  kUpdateFailed,      // "EISUpdImgAndPath错误描述：" and the detail
  kCallFailed,        // DescribeFailure: a batch's report whose step failed outright
};

// What a failed step is put down to, whatever its message: what the watch's schedule and the
// store's record of failures go by.
enum class Cause {
  kNone,          // success
  kDocument,      // the document is refused, unreadable, protected or missing: the report's
  kInstallation,  // the installation is at fault: the office, the page or staging folder
  kStore,         // the store could not be read or written
  kConflict,      // another converter or an upload came in between (a document replaced)
  kInternal,      // anything else (no memory, a fault of Velmora's own)
};

// The canonical name of a cause: "document", "installation", "store", "conflict",
// "internal" ("" for kNone).
const char* CauseName(Cause cause);

// A key's name, as a record of it gives it: "DocToHtmlFailed" and so on ("" for kNone).
const char* KeyName(MessageKey key);

// The catalogue id of a translated key (the text that the catalogues translate), "" for a
// key that is not translated.
const char* CatalogueId(MessageKey key);

// A failure as the command's, the watch's and the batch's own lines tell it: "error NUMBER:
// DESCRIPTION"; one that the database driver reported, whose number (the provider's
// unspecified failure) tells nothing, as "database error " and the driver's diagnostics
// ("[SQLSTATE] text"). The messages of the service's operations keep their own form.
std::string DescribeFailure(std::int32_t number, const std::string& description);

struct Outcome {
  // The number of the error behind a failure, as ErrorOfCurrentException gives it; 0 when
  // the step found the failure itself (no such report, say) and on success.
  std::int32_t number = 0;
  MessageKey key = MessageKey::kNone;
  // What is told after the key's text: the failure's description (names of files, the
  // driver's diagnostics), untranslated.
  std::string detail;

  // Whether the step succeeded: its result text is "".
  bool ok() const { return key == MessageKey::kNone; }

  // The result text in the language language_id: "" on success; for a translated key its
  // catalogue text as LocalizeText gives it, followed by the detail; the fixed texts of the
  // others. Never throws (but for memory), and leaves the thread's pending error record as
  // it found it.
  std::string Localize(const std::string& language_id) const;

  static Outcome Success() { return {}; }
  // A failure the step found itself.
  static Outcome Of(MessageKey key, std::string detail = "", std::int32_t number = 0) {
    return Outcome{number, key, std::move(detail)};
  }
  // The failure being handled, told with key; call it only inside a catch block. The number
  // is ErrorOfCurrentException's, the detail the failure's description
  // (DescribeCurrentFailure).
  static Outcome OfCurrentException(MessageKey key);

  // What the failure is put down to: by its key, and for the office's step by its number
  // (an office that cannot be made, a page folder that cannot be written: the
  // installation's; running out of memory: internal; else the document's).
  Cause cause() const;

  bool operator==(const Outcome&) const = default;
};

}  // namespace velmora::service
