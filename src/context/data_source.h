// CDataSource: what the component knows about the database a connection description
// points to. It holds the description's parser (ParseObject) and answers the values taken
// straight from it here; its cached capability values and supported procedures
// (catalogue/data_source_info.cpp) and its data-type catalogue
// (catalogue/data_type_catalogue.cpp) live in process-wide shared property groups keyed by
// DBMS name and version. Every operation fails with Error 91 while ParseObject is unset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/variant.h"

namespace velmora {

class CParse;
class KeyedDictionary;
class SharedPropertyGroup;
namespace odbc {
class Connection;
}

class CDataSource {
 public:
  // ParseObject: read, assign by value (a copy of the parser) and assign by reference.
  std::shared_ptr<CParse> ParseObject() const;
  void LetParseObject(const CParse& parser);
  void SetParseObject(std::shared_ptr<CParse> parser);

  // A new open connection on ConnectString with client-side cursors and no command time
  // limit; the caller owns it.
  std::shared_ptr<odbc::Connection> Connection() const;
  // ParseObject.ConStr, read at every call.
  std::string ConnectString() const;
  // ParseObject.ConDBMSName, read at every call.
  std::string DBMSName() const;

  // Cached values of the data-source group ("" / false / 0 when it cannot be loaded).
  std::string DBMSVersion() const;
  bool MultipleResults() const;
  bool LikeEscapeClause() const;
  bool IEF() const;
  std::int32_t NumericFunctions() const;
  std::int32_t StringFunctions() const;
  std::int32_t SystemFunctions() const;
  std::int32_t DateTimeFunctions() const;
  // Whether t_SupportedProc lists ProcName; a failed load raises its error.
  bool ProcSupported(const std::string& ProcName) const;

  // Data-type catalogue.
  void LoadDataTypeInfo(const std::shared_ptr<SharedPropertyGroup>& spmGroup) const;
  std::string GetTypeName(std::int32_t DataType, std::int32_t& Precision, std::int32_t& nScale,
                          std::int32_t& ActualType, std::int32_t& ActualSize,
                          std::int32_t& BindType) const;
  std::int32_t GetActualType(std::int32_t DataType, std::int32_t& Precision, std::int32_t& nScale,
                             std::int32_t& ActualSize, std::int32_t& BindType) const;
  std::int32_t GetBindType(std::int32_t DataType) const;

  // Whether DBMSName is exactly "Oracle".
  bool IsOracle() const;

 private:
  bool LoadDataSourceInfo(bool bRaiseError) const;
  Variant GetSpmProperty(const std::string& sPropertyName, bool bRaiseError) const;
  std::shared_ptr<KeyedDictionary> GetDataTypeInfo(std::int32_t DataType) const;

  // The parser; Error 91 when unset.
  const CParse& Parser() const;

  std::shared_ptr<CParse> m_oParseObject;
};

}  // namespace velmora
