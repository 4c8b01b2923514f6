/*
 * Classifies and words the result of a service step from its error number, message key and detail.
 * A caught exception becomes such a result in OfCurrentException; cause() then derives the party
 * at fault from key and number, while Localize builds the text from CatalogueId or DescribeFailure
 * plus the detail. The functions share no state, but several switch over the same keys, so a new
 * key has to be placed in each of them.
 */
#include "service/outcome.h"

#include "env/globals.h"
#include "platform/error.h"
#include "platform/odbc/odbc_errors.h"

namespace velmora::service {

// The returned texts are look-up keys as well as wording: changing one character here parts it
// from its entry in the catalogues.
const char* CatalogueId(MessageKey key) {
  switch (key) {
    case MessageKey::kNoDocument:
      return "文档不存在！";
    case MessageKey::kPutDocFailed:
      return "PutDoc错误描述：";
    case MessageKey::kWrongFormat:
      return "文件格式错误！";
    case MessageKey::kDocToHtmlFailed:
      return "DocToHtml错误描述：";
    case MessageKey::kDeleteDocFailed:
      return "DeleteDoc错误描述：";
    case MessageKey::kNoSuchReport:
      return "该报表名称不存在！";
    case MessageKey::kNoReportDocument:
      return "该报表实体不存在！";
    case MessageKey::kReadFailed:
      return "EISBinaryRead错误描述：";
    case MessageKey::kUpdateFailed:
      return "EISUpdImgAndPath错误描述：";
    case MessageKey::kNone:
    case MessageKey::kFinished:
    case MessageKey::kCallFailed:
      break;
  }
  return "";
}

// With number 53 and description "x" this gives "error 53: x"; with the provider's number the same
// description gives "database error x".
std::string DescribeFailure(std::int32_t number, const std::string& description) {
  if (number == odbc::kProviderError) return "database error " + description;
  return "error " + std::to_string(number) + ": " + description;
}

const char* CauseName(Cause cause) {
  switch (cause) {
    case Cause::kNone:
      return "";
    case Cause::kDocument:
      return "document";
    case Cause::kInstallation:
      return "installation";
    case Cause::kStore:
      return "store";
    case Cause::kConflict:
      return "conflict";
    case Cause::kInternal:
      return "internal";
  }
  return "";
}

const char* KeyName(MessageKey key) {
  switch (key) {
    case MessageKey::kNone:
      return "";
    case MessageKey::kFinished:
      return "Finished";
    case MessageKey::kNoDocument:
      return "NoDocument";
    case MessageKey::kPutDocFailed:
      return "PutDocFailed";
    case MessageKey::kWrongFormat:
      return "WrongFormat";
    case MessageKey::kDocToHtmlFailed:
      return "DocToHtmlFailed";
    case MessageKey::kDeleteDocFailed:
      return "DeleteDocFailed";
    case MessageKey::kNoSuchReport:
      return "NoSuchReport";
    case MessageKey::kNoReportDocument:
      return "NoReportDocument";
    case MessageKey::kReadFailed:
      return "ReadFailed";
    case MessageKey::kUpdateFailed:
      return "UpdateFailed";
    case MessageKey::kCallFailed:
      return "CallFailed";
  }
  return "";
}

Cause Outcome::cause() const {
  // Tested before the key, since memory can run out in any step; otherwise a DocToHtml failure
  // with this number would reach the default below and be blamed on the document.
  if (number == errc::kOutOfMemory) return Cause::kInternal;
  switch (key) {
    case MessageKey::kNone:
    case MessageKey::kFinished:
      return Cause::kNone;
    case MessageKey::kNoDocument:
    case MessageKey::kWrongFormat:
    case MessageKey::kNoReportDocument:
      return Cause::kDocument;
    case MessageKey::kPutDocFailed:
    case MessageKey::kDeleteDocFailed:
      return Cause::kInstallation;
    case MessageKey::kDocToHtmlFailed:
      // Both branches return, so nothing falls through to the next key. For example, kPathNotFound
      // gives kInstallation, while 0 or an unlisted number gives kDocument.
      switch (number) {
        case errc::kCantCreate:
        case errc::kPermissionDenied:
        case errc::kPathNotFound:
        case errc::kFileNotFound:
          return Cause::kInstallation;
        default:
          return Cause::kDocument;
      }
    case MessageKey::kNoSuchReport:
      return Cause::kConflict;
    case MessageKey::kReadFailed:
      return Cause::kStore;
    case MessageKey::kUpdateFailed:
      // The write-back found the document replaced (no error of its own), or there was no
      // page to record; else the store's.
      if (number == 0) return Cause::kConflict;
      if (number == errc::kFileNotFound || number == errc::kInvalidCall) {
        return Cause::kInstallation;
      }
      return Cause::kStore;
    case MessageKey::kCallFailed:
      return Cause::kInternal;
  }
  return Cause::kInternal;
}

std::string Outcome::Localize(const std::string& language_id) const {
  switch (key) {
    case MessageKey::kNone:
      return "";
    case MessageKey::kFinished:
      return "Finished";
      return "being converted elsewhere";
    case MessageKey::kCallFailed:
      return DescribeFailure(number, detail);
    default:
      // The detail follows with no separator, because the texts that introduce one end in their
      // own colon. An untranslated key needs its own case above, or it would be looked up under an
      // empty id.
      return LocalizeText(CatalogueId(key), language_id) + detail;
  }
}

Outcome Outcome::OfCurrentException(MessageKey key) {
  const Error error = ErrorOfCurrentException();
  // The values are given by position, so they must keep the order of Outcome's fields.
  return Outcome{error.number(), key, DescribeCurrentFailure()};
}

}  // namespace velmora::service
