// velmora::CProcess: the conversion service. Turns a report document stored in the product
// database into a web page, and offers three of its steps on their own.
//
// Every operation returns a result text: "" for success, otherwise a message in the
// caller's language. Operations catch their own failures and turn them into messages;
// ProcessAll lets a failure of its first step (a connection description that cannot be
// made into a context) escape as velmora::Error. An object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/error.h"
#include "velmora/export.h"
#include "velmora/variant.h"

namespace velmora {

class VELMORA_API CProcess {
 public:
  // Takes the system path from the installation registry once; throws velmora::Error
  // when it cannot be read.
  CProcess();
  // Releases the data-source object, then the parser.
  ~CProcess();
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  // Converts the report sName: read, stage, convert, delete the staging file, record the
  // page. "" when converted now or before; otherwise the first step's message.
  std::string ProcessAll(const std::string& sDsn, const std::string& sName);

  // Deletes the staging file sRptFile (trimmed); "" also when there is none.
  std::string DeleteDoc(const std::string& sRptFile);

  // Reads the report's document into 1024-byte chunks (each element of varDoc holds a byte
  // array). "" when read; "Finished" when converted before; otherwise a message.
  std::string EISBinaryRead(const std::string& sDsn, const std::string& sRptName,
                            std::string& sRptType, std::int32_t& lngSize,
                            std::vector<Variant>& varDoc);

  // Records the page made from the staged file sRptFile for the report sRptName.
  std::string EISUpdImgAndPath(const std::string& sDsn, const std::string& sRptName,
                               const std::string& sRptFile);

  // The object's system path, taken at its creation.
  const std::string& SysPath() const;
  // The language id of the last context built (the last description that could be made
  // into one); "" before the first.
  const std::string& LanguageID() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
