// CDataSource: a new connection, and the capability values and supported procedures of the
// database, loaded once per process and per DBMS name and version into the data-source
// group ("<DBMS Name><DBMS Version>DataSource") and answered from there.
#include <utility>

#include "catalogue/property_groups.h"
#include "catalogue/provider_values.h"
#include "context/data_source.h"
#include "context/parse.h"
#include "platform/factory.h"
#include "platform/keyed_dictionary.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/field.h"
#include "platform/odbc/recordset.h"
#include "platform/shared_property.h"

namespace velmora {

namespace {

constexpr const char* kSupportedProcQuery = "SELECT FProcName FROM t_SupportedProc";

// Recordset arguments of the load's query: forward-only, read-only, command text.
constexpr std::int32_t kOpenForwardOnly = 0;
constexpr std::int32_t kLockReadOnly = 1;
constexpr std::int32_t kCmdText = 1;

std::shared_ptr<SharedProperty> CreateProperty(SharedPropertyGroup& group,
                                               const std::string& name) {
  bool exists = false;
  return group.CreateProperty(name, exists);
}

}  // namespace

std::shared_ptr<odbc::Connection> CDataSource::Connection() const {
  std::string connect_string = ConnectString();
  std::shared_ptr<odbc::Connection> connection = CurrentFactory().CreateConnection();
  connection->Open(connect_string, "", "", -1);
  connection->SetCursorLocation(odbc::kUseClient);
  connection->SetCommandTimeout(0);
  return connection;
}

bool CDataSource::LoadDataSourceInfo(bool bRaiseError) const {
  try {
    const std::string connect_string = Parser().ConStr();

    // The load's own connection, with the layer's cursor location and time limits.
    std::shared_ptr<odbc::Connection> connection = CurrentFactory().CreateConnection();
    connection->Open(connect_string, "", "", -1);

    const CParse& parser = Parser();
    bool exists = false;
    std::shared_ptr<SharedPropertyGroup> group =
        OpenProcessGroup(parser.ConDBMSName() + parser.ConDBMSVersion() + "DataSource", exists);

    // Provider properties: none of these can fail the load.
    try {
      connection->RefreshProperties();
    } catch (...) {
    }
    StoreProviderValues(*group, [&connection](const std::string& provider_property) {
      return connection->Properties(provider_property);
    });

    // The supported procedures, as a set shared by reference with every reader.
    auto procedures = std::make_shared<KeyedDictionary>();
    {
      std::shared_ptr<odbc::Recordset> recordset = CurrentFactory().CreateRecordset();
      recordset->Open(kSupportedProcQuery, connection, kOpenForwardOnly, kLockReadOnly, kCmdText);
      while (!recordset->Eof()) {
        procedures->Add(recordset->Fields("FProcName").Value().ToString(), true);
        recordset->MoveNext();
      }
      recordset->Close();
    }
    CreateProperty(*group, "SupportedProc")->SetValue(std::move(procedures));
    CreateProperty(*group, "ConnectString")->SetValue(connect_string);
    // Last: a reader that sees the marker finds everything else written.
    CreateProperty(*group, "Connected")->SetValue(true);

    connection->Close();
    return true;
  } catch (...) {
    // The connection and the recordset are gone by now (released on the way out).
    if (bRaiseError) throw;
    return false;
  }
}

Variant CDataSource::GetSpmProperty(const std::string& sPropertyName, bool bRaiseError) const {
  const CParse& parser = Parser();
  bool exists = false;
  std::shared_ptr<SharedPropertyGroup> group =
      OpenProcessGroup(parser.ConDBMSName() + parser.ConDBMSVersion() + "DataSource", exists);

  if (CreateProperty(*group, "Connected")->Value() != Variant(true)) {
    if (!LoadDataSourceInfo(bRaiseError)) return Variant();
  }
  return group->Property(sPropertyName)->Value();
}

std::string CDataSource::DBMSVersion() const {
  return GetSpmProperty("DBMSVersion", false).ToString();
}

bool CDataSource::MultipleResults() const {
  return GetSpmProperty("MultipleResults", false).ToBool();
}

bool CDataSource::LikeEscapeClause() const {
  return GetSpmProperty("LikeEscapeClause", false).ToBool();
}

bool CDataSource::IEF() const {
  return GetSpmProperty("IEF", false).ToBool();
}

std::int32_t CDataSource::NumericFunctions() const {
  return GetSpmProperty("NumericFunctions", false).ToLong();
}

std::int32_t CDataSource::StringFunctions() const {
  return GetSpmProperty("StringFunctions", false).ToLong();
}

std::int32_t CDataSource::SystemFunctions() const {
  return GetSpmProperty("SystemFunctions", false).ToLong();
}

std::int32_t CDataSource::DateTimeFunctions() const {
  return GetSpmProperty("DateTimeFunctions", false).ToLong();
}

bool CDataSource::ProcSupported(const std::string& ProcName) const {
  return GetSpmProperty("SupportedProc", true).As<KeyedDictionary>()->Exists(ProcName);
}

}  // namespace velmora
