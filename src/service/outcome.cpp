#include "service/outcome.h"

#include "env/globals.h"
#include "platform/error.h"
#include "platform/odbc/odbc_errors.h"

namespace velmora::service {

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

std::string DescribeFailure(std::int32_t number, const std::string& description) {
  if (number == odbc::kProviderError) return "database error " + description;
  return "error " + std::to_string(number) + ": " + description;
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
      return LocalizeText(CatalogueId(key), language_id) + detail;
  }
}

Outcome Outcome::OfCurrentException(MessageKey key) {
  const Error error = ErrorOfCurrentException();
  return Outcome{error.number(), key, DescribeCurrentFailure()};
}

}  // namespace velmora::service
