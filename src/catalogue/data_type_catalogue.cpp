// CDataSource: the data-type catalogue. The rows of t_DataTypeInfo are loaded once per
// process and per DBMS name and version into the data-type group
// ("<DBMS Name><DBMS Version>DataTypeInfo"), one property per data type code holding the
// row as a dictionary, and every lookup reads them from there.
#include <string>
#include <utility>

#include "catalogue/property_groups.h"
#include "context/data_source.h"
#include "context/parse.h"
#include "env/record_to_dictionary.h"
#include "platform/factory.h"
#include "platform/keyed_dictionary.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/field.h"
#include "platform/odbc/recordset.h"
#include "platform/shared_property.h"

namespace velmora {

namespace {

constexpr const char* kDataTypeQuery = "select * from t_DataTypeInfo";

// Whether a column value is greater / less than a number, compared as numbers.
bool Greater(const Variant& a, std::int32_t b) {
  return a.ToDouble() > static_cast<double>(b);
}
bool Less(const Variant& a, std::int32_t b) {
  return a.ToDouble() < static_cast<double>(b);
}

// The row's scale bounds applied to nScale: the upper bound first, then the lower, so a
// lower bound above the upper one wins.
void ClampScale(const Variant& max_scale, const Variant& min_scale, std::int32_t& nScale) {
  if (!max_scale.IsNull() && Less(max_scale, nScale)) nScale = max_scale.ToLong();
  if (!min_scale.IsNull() && Greater(min_scale, nScale)) nScale = min_scale.ToLong();
}

// "precision[,scale])": what follows the "(" of a type name.
std::string Arguments(std::int32_t precision, std::int32_t scale, bool with_scale) {
  std::string text = std::to_string(precision);
  if (with_scale) text += "," + std::to_string(scale);
  return text + ")";
}

}  // namespace

void CDataSource::LoadDataTypeInfo(const std::shared_ptr<SharedPropertyGroup>& spmGroup) const {
  std::shared_ptr<odbc::Recordset> recordset = CurrentFactory().CreateRecordset();
  recordset->SetCursorLocation(odbc::kUseClient);
  recordset->Open(kDataTypeQuery, ConnectString(), -1, -1, -1);
  while (!recordset->Eof()) {
    const std::int32_t position = recordset->Fields("FDataType").Value().ToLong();
    bool exists = false;
    spmGroup->CreatePropertyByPosition(position, exists)->SetValue(RecordToDictionary(*recordset));
    recordset->MoveNext();
  }
  // Releasing the recordset closes it and the connection it made.
}

std::shared_ptr<KeyedDictionary> CDataSource::GetDataTypeInfo(std::int32_t DataType) const {
  const CParse& parser = Parser();
  bool exists = false;
  std::shared_ptr<SharedPropertyGroup> group =
      OpenProcessGroup(parser.ConDBMSName() + parser.ConDBMSVersion() + "DataTypeInfo", exists);
  if (!exists) LoadDataTypeInfo(group);
  return group->PropertyByPosition(DataType)->Value().As<KeyedDictionary>();
}

std::string CDataSource::GetTypeName(std::int32_t DataType, std::int32_t& Precision,
                                     std::int32_t& nScale, std::int32_t& ActualType,
                                     std::int32_t& ActualSize, std::int32_t& BindType) const {
  std::shared_ptr<KeyedDictionary> row = GetDataTypeInfo(DataType);
  const Variant& max_precision = row->Item("FMaxPrecision");
  const Variant& min_scale = row->Item("FMinScale");
  const Variant& max_scale = row->Item("FMaxScale");
  const std::string type_name = row->Item("FTypeName").ToString();

  // A precision beyond the type's largest: no name, and nothing handed back.
  if (!max_precision.IsNull() && Less(max_precision, Precision)) return "";

  ClampScale(max_scale, min_scale, nScale);

  std::string name;
  if (max_precision.IsNull()) {
    // The type takes no precision: its name as it stands.
    name = type_name;
    Precision = 0;
    nScale = 0;
  } else {
    const bool with_scale = !max_scale.IsNull();
    const std::size_t open = type_name.find('(');
    if (open == std::string::npos) {
      name = type_name + "(" + Arguments(Precision, nScale, with_scale);
    } else {
      // Whatever stands between the first "(" and the first ")" is replaced; what follows
      // the ")" is kept. Without a ")" the name is closed after the arguments.
      std::size_t close = type_name.find(')');
      if (close == std::string::npos) close = open;
      name = type_name.substr(0, open + 1) + Arguments(Precision, nScale, with_scale) +
             type_name.substr(close + 1);
    }
  }

  ActualType = row->Item("FActualType").ToLong();
  BindType = row->Item("FBindType").ToLong();
  const Variant& actual_size = row->Item("FActualSize");
  ActualSize = actual_size.IsNull() ? Precision : actual_size.ToLong();
  return name;
}

std::int32_t CDataSource::GetActualType(std::int32_t DataType, std::int32_t& Precision,
                                        std::int32_t& nScale, std::int32_t& ActualSize,
                                        std::int32_t& BindType) const {
  std::shared_ptr<KeyedDictionary> row = GetDataTypeInfo(DataType);
  const Variant& max_precision = row->Item("FMaxPrecision");
  const Variant& min_scale = row->Item("FMinScale");
  const Variant& max_scale = row->Item("FMaxScale");

  if (!max_precision.IsNull() && Less(max_precision, Precision)) return 0;

  ClampScale(max_scale, min_scale, nScale);

  BindType = row->Item("FBindType").ToLong();
  const Variant& actual_size = row->Item("FActualSize");
  ActualSize = actual_size.IsNull() ? Precision : actual_size.ToLong();
  return row->Item("FActualType").ToLong();
}

std::int32_t CDataSource::GetBindType(std::int32_t DataType) const {
  return GetDataTypeInfo(DataType)->Item("FBindType").ToLong();
}

}  // namespace velmora
