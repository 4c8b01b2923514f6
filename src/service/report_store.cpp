// CProcess: the report store. Reads a report's stored document as 1024-byte chunks and
// records the page made from it (t_RPT_EISDOC and t_Zq_RptGroup).
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "env/globals.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "service/page_name.h"
#include "service/write_backs.h"
#include "store/connect_string.h"
#include "velmora/process.h"

namespace velmora {

namespace {

constexpr const char* kSource = "Velmora";
constexpr const char* kFinished = "Finished";
constexpr std::int32_t kChunkSize = 1024;

constexpr const char* kNoSuchReport = "该报表名称不存在！";
constexpr const char* kNoDocument = "该报表实体不存在！";
constexpr const char* kReadPrefix = "EISBinaryRead错误描述：";
constexpr const char* kUpdatePrefix = "EISUpdImgAndPath错误描述：";

constexpr const char* kSelectDocument =
    "SELECT FBinaryImg, FType, FChecked FROM t_RPT_EISDOC WHERE FName = ?";
constexpr const char* kUpdateDocument =
    "UPDATE t_RPT_EISDOC SET FPath = ?, FBinaryImg = NULL, FChecked = 1 WHERE FName = ?";
// The write-back of a conversion, which records the page only for the document it was made
// from: a document uploaded meanwhile stays, unconverted.
constexpr const char* kUpdateConvertedDocument =
    "UPDATE t_RPT_EISDOC SET FPath = ?, FBinaryImg = NULL, FChecked = 1 "
    "WHERE FName = ? AND FBinaryImg = ?";
constexpr const char* kDocumentReplaced =
    "the report's stored document was replaced while it was being converted; the page was not "
    "recorded and the new document stays for the next conversion";
constexpr const char* kUpdateGroup =
    "UPDATE t_Zq_RptGroup SET FAspPage = ? WHERE FRptGroupName = ? AND FRptStyle = 1";

// The checked updates of a conversion's write-back, inside the transaction in progress;
// false when the report's stored document is no longer the one converted (nothing changed).
bool WriteConverted(odbc::Connection& cnn, const WriteBack& write_back) {
  std::vector<Variant> params{Variant(write_back.page), Variant(write_back.name),
                              write_back.document};
  if (cnn.Execute(kUpdateConvertedDocument, std::move(params)) == 0) return false;
  cnn.Execute(kUpdateGroup, {Variant(write_back.page), Variant(write_back.name)});
  return true;
}

// The page reference of a staged file: "Doc/" and its page name. Fewer than four
// characters are an invalid argument.
std::string PageReference(const std::string& sRptFile) {
  return "Doc/" + PageName(sRptFile);
}

}  // namespace

std::string CProcess::EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
                                    std::string& sRptType, std::int32_t& lngSize,
                                    std::vector<Variant>& varDoc) {
  std::shared_ptr<odbc::Connection> cnn;
  std::shared_ptr<odbc::Recordset> rs;
  try {
    InitDsnContext(sDsn);
    cnn = CurrentFactory().CreateConnection();
    cnn->Open(store::ConnectStringOf(sDsn));
    rs = CurrentFactory().CreateRecordset();
    rs->SetActiveConnection(cnn);
    rs->Open(kSelectDocument, {Variant(TrimCopy(sRptName))});

    if (rs->Eof()) {
      rs.reset();
      cnn.reset();
      return LocalizeText(kNoSuchReport, m_sLanguageID);
    }
    // Only the first row is used.
    if (Trim(rs->Fields("FChecked").Value().ToString()) == "1") {
      rs.reset();
      cnn.reset();
      return kFinished;
    }

    odbc::Field& image = rs->Fields("FBinaryImg");
    lngSize = image.ActualSize();
    sRptType = TrimCopy(rs->Fields("FType").Value().ToString());

    std::string result;
    if (lngSize > 0) {
      const std::int32_t q = lngSize / kChunkSize;
      const std::int32_t r = lngSize % kChunkSize;
      // A new array of q + 1 elements; those not read yet stay empty should a read fail.
      varDoc = std::vector<Variant>(static_cast<std::size_t>(q) + 1);
      for (std::int32_t k = 0; k <= q; ++k) {
        varDoc[static_cast<std::size_t>(k)] = Variant(image.GetChunk(k < q ? kChunkSize : r));
      }
      result = "";
    } else {
      result = LocalizeText(kNoDocument, m_sLanguageID);
    }
    rs.reset();
    cnn.reset();
    return result;
  } catch (...) {
    rs.reset();
    cnn.reset();
    const std::string description = DescribeCurrentFailure();
    return LocalizeText(kReadPrefix, m_sLanguageID) + description;
  }
}

std::string CProcess::EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                                       const std::string& sRptFile) {
  return RecordPage(sDsn, sRptName, sRptFile, nullptr);
}

std::string CProcess::RecordPage(const std::string& sDsn, const std::string& sRptName,
                                 const std::string& sRptFile, Variant* read_document,
                                 bool* replaced) {
  std::shared_ptr<odbc::Connection> cnn;
  try {
    InitDsnContext(sDsn);
    const std::string connect_string = store::ConnectStringOf(sDsn);
    cnn = CurrentFactory().CreateConnection();
    cnn->Open(connect_string);
    WriteBack write_back;
    write_back.page = PageReference(sRptFile);
    write_back.name = TrimCopy(sRptName);
    if (read_document) write_back.document = std::move(*read_document);
    auto document_replaced = [&] {
      cnn.reset();
      if (replaced) *replaced = true;
      return LocalizeText(kUpdatePrefix, m_sLanguageID) + kDocumentReplaced;
    };

    if (read_document && cnn->TakesTurns()) {
      WriteBackTogether(connect_string, *cnn, write_back, WriteConverted);
      switch (write_back.outcome) {
        case WriteBack::Outcome::kRecorded:
          cnn.reset();
          return "";
        case WriteBack::Outcome::kReplaced:
          return document_replaced();
        case WriteBack::Outcome::kFailed:
          std::rethrow_exception(write_back.failure);
        default:
          break;  // alone, below
      }
    }

    // Both updates or neither: a report marked converted with its document cleared must
    // also have its page in its group rows, or a later conversion could not mend it.
    cnn->BeginTrans();
    if (read_document) {
      if (!WriteConverted(*cnn, write_back)) {
        cnn->RollbackTrans();
        return document_replaced();
      }
    } else {
      const std::vector<Variant> params{Variant(write_back.page), Variant(write_back.name)};
      cnn->Execute(kUpdateDocument, params);
      cnn->Execute(kUpdateGroup, params);
    }
    cnn->CommitTrans();
    cnn.reset();
    return "";
  } catch (...) {
    if (cnn && cnn->InTransaction()) {
      try {
        cnn->RollbackTrans();
      } catch (...) {
        // Releasing the connection below rolls back what the rollback could not.
      }
    }
    cnn.reset();
    const std::string description = DescribeCurrentFailure();
    return LocalizeText(kUpdatePrefix, m_sLanguageID) + description;
  }
}

}  // namespace velmora
