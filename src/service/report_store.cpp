// The conversion service: the report store. Reads a report's stored document as 1024-byte chunks
// and records the page made from it (t_RPT_EISDOC and t_Zq_RptGroup).
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/private_folder.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "service/conversion_service.h"
#include "service/page_name.h"
#include "service/previous_pages.h"
#include "store/connect_string.h"
#include "store/report_states.h"
#include "store/write_backs.h"

namespace velmora {

namespace {

using service::MessageKey;
using service::Outcome;

constexpr const char* kSource = "Velmora";
constexpr std::int32_t kChunkSize = 1024;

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

// Whether a row of the report records the page (each conversion's page has a name of its
// own).
constexpr const char* kSelectRecorded =
    "SELECT COUNT(*), 0 FROM t_RPT_EISDOC WHERE FName = ? AND FPath = ?";

// The first two columns of each row of a query, as text ("" for Null).
std::vector<std::pair<std::string, std::string>> QueryPairs(
    const std::shared_ptr<odbc::Connection>& cnn, const std::string& sql,
    const std::vector<Variant>& params) {
  std::shared_ptr<odbc::Recordset> rs = CurrentFactory().CreateRecordset();
  rs->SetActiveConnection(cnn);
  rs->Open(sql, params);
  std::vector<std::pair<std::string, std::string>> rows;
  auto text = [](const Variant& v) {
    return v.type() == Variant::Type::Null ? std::string() : v.ToString();
  };
  for (; !rs->Eof(); rs->MoveNext()) {
    rows.emplace_back(text(rs->Fields(std::size_t{0}).Value()),
                      text(rs->Fields(std::size_t{1}).Value()));
  }
  return rows;
}

// The checked updates of a conversion's write-back, inside the transaction in progress.
// When the report's stored document is no longer the one converted, nothing changes, and
// the outcome tells whether the report was converted by someone else meanwhile (the store's
// one rule, store/report_states.h) or its document replaced.
WriteBack::Outcome WriteConverted(odbc::Connection& cnn, const WriteBack& write_back) {
  std::vector<Variant> params{Variant(write_back.page), Variant(write_back.name),
                              write_back.document};
  if (cnn.Execute(kUpdateConvertedDocument, std::move(params)) == 0) {
    // A connection that is not owned: the recordset holds it only for the query.
    std::shared_ptr<odbc::Connection> borrowed(&cnn, [](odbc::Connection*) {});
    return store::IsConverted(borrowed, write_back.name) ? WriteBack::Outcome::kElsewhere
                                                         : WriteBack::Outcome::kReplaced;
  }
  cnn.Execute(kUpdateGroup, {Variant(write_back.page), Variant(write_back.name)});
  return WriteBack::Outcome::kRecorded;
}

// After a commit whose outcome is not known (the connection lost while committing, say):
// whether the report's row records the page now, asked on a new connection. nullopt when
// the store cannot be asked.
std::optional<bool> RecordedAfterAll(const std::string& connect_string,
                                     const WriteBack& write_back) noexcept {
  try {
    std::shared_ptr<odbc::Connection> cnn = CurrentFactory().CreateConnection();
    cnn->SetPooling(false);
    cnn->Open(connect_string);
    const auto rows =
        QueryPairs(cnn, kSelectRecorded, {Variant(write_back.name), Variant(write_back.page)});
    return !rows.empty() && Trim(rows.front().first) != "0";
  } catch (...) {
    return std::nullopt;
  }
}

// The page reference of a staged file: "Doc/" and its page name. Fewer than four
// characters are an invalid argument.
std::string PageReference(const std::string& sRptFile) {
  return "Doc/" + PageName(sRptFile);
}

}  // namespace

Outcome ConversionService::EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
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
      return Outcome::Of(MessageKey::kNoSuchReport);
    }
    // Only the first row is used.
    if (Trim(rs->Fields("FChecked").Value().ToString()) == "1") {
      rs.reset();
      cnn.reset();
      return Outcome::Of(MessageKey::kFinished);
    }

    odbc::Field& image = rs->Fields("FBinaryImg");
    lngSize = image.ActualSize();
    sRptType = TrimCopy(rs->Fields("FType").Value().ToString());

    Outcome result;
    if (lngSize > 0) {
      const std::int32_t q = lngSize / kChunkSize;
      const std::int32_t r = lngSize % kChunkSize;
      // A new array of q + 1 elements; those not read yet stay empty should a read fail.
      varDoc = std::vector<Variant>(static_cast<std::size_t>(q) + 1);
      for (std::int32_t k = 0; k <= q; ++k) {
        varDoc[static_cast<std::size_t>(k)] = Variant(image.GetChunk(k < q ? kChunkSize : r));
      }
    } else {
      result = Outcome::Of(MessageKey::kNoReportDocument);
    }
    rs.reset();
    cnn.reset();
    return result;
  } catch (...) {
    rs.reset();
    cnn.reset();
    return Outcome::OfCurrentException(MessageKey::kReadFailed);
  }
}

Outcome ConversionService::EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                                            const std::string& sRptFile) {
  return RecordPage(sDsn, sRptName, sRptFile, nullptr);
}

Outcome ConversionService::RecordPage(const std::string& sDsn, const std::string& sRptName,
                                      const std::string& sRptFile, Variant* read_document,
                                      PageRecord* record,
                                      std::vector<std::string>* replaced_pages) {
  PageRecord ignored = PageRecord::kNotRecorded;
  PageRecord& state = record ? *record : ignored;
  state = PageRecord::kNotRecorded;
  if (replaced_pages) replaced_pages->clear();
  std::shared_ptr<odbc::Connection> cnn;
  try {
    InitDsnContext(sDsn);
    const std::string connect_string = store::ConnectStringOf(sDsn);
    // Only a page that the staging step could have named, and that is there: the report's
    // document is cleared for it, and a page that nobody can open would lose it.
    const std::string unnamed = WhyNoStagedName(sRptFile);
    if (!unnamed.empty()) throw Error(errc::kInvalidCall, kSource, unnamed);
    WriteBack write_back;
    write_back.page = PageReference(sRptFile);
    write_back.name = TrimCopy(sRptName);
    const std::string page_path = PageFolder() + PageName(sRptFile);
    if (!fs::FileExists(page_path) || fs::IsSymbolicLink(page_path)) {
      throw Error(
          errc::kFileNotFound, kSource,
          "There is no page " + page_path + " to record; the report's document stays as it is");
    }
    cnn = CurrentFactory().CreateConnection();
    cnn->Open(connect_string);
    if (read_document) write_back.document = std::move(*read_document);
    // The pages the report's rows that hold the document record now, read before the
    // write-back (in its transaction, a read before its writes would keep SQLite from
    // waiting for another writer). The write-back changes only rows that still hold the
    // document, and whatever a row names after the commit is never removed.
    std::vector<std::string> previous;
    if (read_document && replaced_pages) {
      try {
        previous = previous_pages::Read(*cnn, write_back.name, write_back.document);
      } catch (...) {
        // Not known: every page of before stays, and the write-back says how the store is.
      }
    }
    // Once the page is committed: the pages the report's rows recorded before that no row
    // names now. When the store cannot say, every one of them stays.
    auto note_replaced = [&] {
      if (!replaced_pages || previous.empty()) return;
      try {
        *replaced_pages = previous_pages::Unnamed(*cnn, previous);
      } catch (...) {
        replaced_pages->clear();
      }
    };
    auto document_replaced = [&] {
      cnn.reset();
      return Outcome::Of(MessageKey::kUpdateFailed, kDocumentReplaced);
    };
    // After a failed commit the store is asked again: the page is recorded when its row
    // says so, else not, and the outcome stays unknown when the store cannot say.
    auto commit_failed = [&](std::exception_ptr failure) -> Outcome {
      cnn.reset();
      const std::optional<bool> recorded = RecordedAfterAll(connect_string, write_back);
      if (recorded && *recorded) {
        state = PageRecord::kRecorded;
        return Outcome::Success();
      }
      state = recorded ? PageRecord::kNotRecorded : PageRecord::kUnknown;
      std::rethrow_exception(failure);
    };

    if (read_document && cnn->TakesTurns()) {
      WriteBackTogether(connect_string, *cnn, write_back, WriteConverted);
      switch (write_back.outcome) {
        case WriteBack::Outcome::kRecorded:
          note_replaced();
          cnn.reset();
          state = PageRecord::kRecorded;
          return Outcome::Success();
        case WriteBack::Outcome::kElsewhere:
          cnn.reset();
          state = PageRecord::kElsewhere;
          return Outcome::Success();
        case WriteBack::Outcome::kReplaced:
          return document_replaced();
        case WriteBack::Outcome::kFailed:
          std::rethrow_exception(write_back.failure);
        case WriteBack::Outcome::kUnknown:
          return commit_failed(write_back.failure);
        default:
          break;  // alone, below
      }
    }

    // Both updates or neither: a report marked converted with its document cleared must
    // also have its page in its group rows, or a later conversion could not mend it.
    cnn->BeginTrans();
    if (read_document) {
      const WriteBack::Outcome outcome = WriteConverted(*cnn, write_back);
      if (outcome != WriteBack::Outcome::kRecorded) {
        cnn->RollbackTrans();
        if (outcome == WriteBack::Outcome::kReplaced) return document_replaced();
        cnn.reset();
        state = PageRecord::kElsewhere;
        return Outcome::Success();
      }
    } else {
      const std::vector<Variant> params{Variant(write_back.page), Variant(write_back.name)};
      cnn->Execute(kUpdateDocument, params);
      cnn->Execute(kUpdateGroup, params);
    }
    try {
      cnn->CommitTrans();
    } catch (...) {
      if (cnn->InTransaction()) {
        try {
          cnn->RollbackTrans();
        } catch (...) {
          // Releasing the connection below rolls back what the rollback could not.
        }
      }
      return commit_failed(std::current_exception());
    }
    if (read_document) note_replaced();
    cnn.reset();
    state = PageRecord::kRecorded;
    return Outcome::Success();
  } catch (...) {
    if (cnn && cnn->InTransaction()) {
      try {
        cnn->RollbackTrans();
      } catch (...) {
        // Releasing the connection below rolls back what the rollback could not.
      }
    }
    cnn.reset();
    return Outcome::OfCurrentException(MessageKey::kUpdateFailed);
  }
}

}  // namespace velmora
