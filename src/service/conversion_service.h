// The conversion service itself: the state of one service object (its system path, its
// context and language) and every step of the pipeline. The public class CProcess
// (velmora/process.h) is a firewall over it; inside the library the batch converter and the
// tests use it directly. Used by one thread at a time.
//
// Every operation and step ends with a service::Outcome, never with message text: the
// caller localizes it in the language of the object's context (LanguageID()) where the
// result leaves the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/outcome.h"
#include "velmora/error.h"
#include "velmora/variant.h"

namespace velmora {

class CParse;
class CDataSource;
class OfficeTurns;

class ConversionService {
 public:
  // Takes the system path from the installation registry once; throws velmora::Error
  // when it cannot be read.
  ConversionService();
  // Releases the data-source object, then the parser.
  ~ConversionService();
  ConversionService(const ConversionService&) = delete;
  ConversionService& operator=(const ConversionService&) = delete;

  // Converts the report sName: read, stage, convert, delete the staging file, record the
  // page. Success when converted now or before; otherwise the first step's failure.
  service::Outcome ProcessAll(const std::string& sDsn, const std::string& sName);

  // Deletes the staging file sRptFile (trimmed); success also when there is none.
  service::Outcome DeleteDoc(const std::string& sRptFile);

  // Reads the report's document into 1024-byte chunks (each element of varDoc holds a byte
  // array). Success when read; MessageKey::kFinished when converted before; otherwise a
  // failure.
  service::Outcome EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
                                 std::string& sRptType, std::int32_t& lngSize,
                                 std::vector<Variant>& varDoc);

  // Records the page made from the staged file sRptFile for the report sRptName.
  service::Outcome EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                                    const std::string& sRptFile);

  // The object's state, for callers that inspect it.
  const std::string& SysPath() const { return m_sSysPath; }
  const std::string& LanguageID() const { return m_sLanguageID; }
  const std::shared_ptr<CParse>& Parser() const { return m_oParse; }
  const std::shared_ptr<CDataSource>& DataSource() const { return m_oDataSource; }

  // The steps of the pipeline, for the batch converter and the tests.
  // ProcessAll; once its page is recorded, the page the report had before and the files
  // beside it are removed (service/previous_pages.h), and what could not be is told in the
  // successful outcome's detail, a warning. *elsewhere (when given) is set when the report
  // turned out to be converted
  // by someone else, before this call or while it converted it. With turns, the office is
  // leased only during a turn of those. still_claimed (when given) is asked before the
  // office step and before the write-back whether the report is still this converter's:
  // once it answers false, nothing of the conversion is kept, the store is not touched, and
  // *given_up (when given) is set.
  service::Outcome Convert(const std::string& sDsn, const std::string& sName, bool* elsewhere,
                           OfficeTurns* turns, const std::function<bool()>& still_claimed = {},
                           bool* given_up = nullptr);

  // Rebuilds the parser, the data-source object and the language id from sDsn.
  void InitDsnContext(const std::string& sDsn);
  // Sweeps what ended processes left in the installation's staging and page folders and
  // in the temporary folder (service/leftovers.h), each when its sweep is due. Never throws.
  void SweepLeftovers() noexcept;
  // Writes the staging file from the chunk array.
  service::Outcome PutDoc(const std::string& sRptFile, std::int32_t lngSize,
                          const std::vector<Variant>& varDoc);
  // What a conversion moved into the page folder: the page and what was saved beside it.
  struct PlacedPage {
    std::string folder;
    std::vector<std::string> names;
  };
  // Makes the web page from the staging file.
  service::Outcome DocToHtml(const std::string& sRptFile);
  // DocToHtml; placed (when given) learns what it moved into the page folder; with turns,
  // the office is leased only during one of them.
  service::Outcome MakePage(const std::string& sRptFile, PlacedPage* placed, OfficeTurns* turns);
  // Removes what a conversion placed, links themselves and never what they point at.
  // Never fails: what cannot be removed stays.
  static void RemovePage(const PlacedPage& placed) noexcept;
  // The staged file name for a document of type sRptType: "rpt", the local time as 14
  // digits, a random part that keeps concurrent conversions apart, "." and the type.
  // Touches no file.
  std::string MakeStagedName(const std::string& sRptType);
  // The same with tag, the tag this process has in the staging folder (leftovers::Hold).
  std::string MakeStagedName(const std::string& sRptType, const std::string& tag);
  // What a write-back of a page left in the store.
  enum class PageRecord {
    kRecorded,     // the page is recorded for the report
    kElsewhere,    // the report was converted by someone else meanwhile; nothing changed
    kNotRecorded,  // nothing changed: the document was replaced, or a step failed
    kUnknown,      // the commit failed and the store could not be asked afterwards
  };
  // EISUpdImgAndPath; with read_document (a byte array, taken), only while the report's
  // stored document is still those bytes, else a failure and no change. *record (when
  // given) learns what the store holds afterwards. With read_document, *replaced_pages (when
  // given) learns the page references that the report's rows recorded before the page was
  // recorded and that no row names now (service/previous_pages.h); none otherwise.
  service::Outcome RecordPage(const std::string& sDsn, const std::string& sRptName,
                              const std::string& sRptFile, Variant* read_document,
                              PageRecord* record = nullptr,
                              std::vector<std::string>* replaced_pages = nullptr);

 private:
  std::string m_sSysPath;
  std::shared_ptr<CParse> m_oParse;
  std::shared_ptr<CDataSource> m_oDataSource;
  std::string m_sLanguageID;
};

}  // namespace velmora
