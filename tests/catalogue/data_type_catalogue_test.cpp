// Loading the data-type catalogue from t_DataTypeInfo, and the sample contents of schema/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_helpers.h"
#include "env/record_to_dictionary.h"
#include "platform/keyed_dictionary.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/recordset.h"
#include "platform/odbc/sql_script.h"
#include "support/db.h"

namespace velmora::test {
namespace {

// Checks that data-type lookups load t_DataTypeInfo of a real database once into a process-wide
// group and answer from that group afterwards. A test prepares the table, describes a data source
// by connect string, name and version, and then asks it about type codes. Name and version choose
// the group while the connect string does not, so a test that needs a fresh load takes its version
// from UniqueVersion. A CountingFactory installed before the first lookup shows how many
// recordsets the lookups opened, also after a load that failed halfway.
class DataTypeCatalogueTest : public DatabaseTest {
 protected:
  // Loads schema/<backend>-datatypes.sql into the database's t_DataTypeInfo.
  void LoadSampleTypes() {
    // The schema comes first because the script's statements fill a table that must already exist.
    // A test that uses this helper needs no CreateSchema of its own.
    db().CreateSchema();
    const std::string script =
        ReadFile(std::string(VELMORA_SOURCE_DIR) + "/schema/" + GetParam() + "-datatypes.sql");
    for (const std::string& statement : odbc::SplitScript(script)) {
      db().Execute(statement);
    }
  }
  // The code is a Variant so that a test can store NULL as a code. A later GetBindType of a stored
  // row answers the fixed 201.
  void InsertType(const Variant& code, const std::string& name) {
    db().Execute(
        "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FActualType, "
        "FBindType) VALUES (?, ?, 100, 200, 201)",
        {code, name});
  }
};

TEST_P(DataTypeCatalogueTest, RecordToDictionaryTakesTheRowInColumnOrder) {
  auto connection = db().Connect();
  odbc::Recordset rs;
  rs.Open("SELECT 7 AS FOne, NULL AS FNothing, 'text' AS FText", connection, 0, 1, 1);
  auto row = RecordToDictionary(rs);
  ASSERT_EQ(row->Count(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : row->Entries()) keys.push_back(key);
  // PostgreSQL folds unquoted column aliases to lower case, so the keys follow what the database
  // reports and not the spelling in the query.
  if (db().is_postgresql()) {
    EXPECT_EQ(keys, (std::vector<std::string>{"fone", "fnothing", "ftext"}));
  } else {
    EXPECT_EQ(keys, (std::vector<std::string>{"FOne", "FNothing", "FText"}));
  }
  // Lookups by key ignore case: "FOne" finds the key "fone" on PostgreSQL, and "FTEXT" finds
  // "FText" on the other backend.
  EXPECT_EQ(row->Item("FOne").ToLong(), 7);
  EXPECT_TRUE(row->Item("FNothing").IsNull());
  EXPECT_EQ(row->Item("FTEXT"), Variant("text"));
  // Every call gives a dictionary of its own.
  EXPECT_NE(RecordToDictionary(rs), row);
}

TEST_P(DataTypeCatalogueTest, SampleTypeNamesAreDeclarationsTheDatabaseAccepts) {
  LoadSampleTypes();
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), db().dbms_name(), UniqueVersion()));
  auto rows = db().Query("SELECT FDataType FROM t_DataTypeInfo");
  // A lower limit on the row count keeps the loop below from passing on an empty table.
  ASSERT_GE(rows.size(), 10u);
  int column = 0;
  for (const auto& r : rows) {
    std::int32_t code = r[0].ToLong();
    // Declared inside the loop because GetTypeName writes its arguments back: a scale clamped or
    // zeroed for one code must not become the input for the next.
    std::int32_t precision = 6, scale = 4, actual_type = 0, actual_size = 0, bind_type = 0;
    std::string name = ds.GetTypeName(code, precision, scale, actual_type, actual_size, bind_type);
    SCOPED_TRACE(std::to_string(code) + ": " + name);
    // An empty name is the answer for a precision above the type's maximum. It would make the
    // CREATE TABLE below meaningless, so the test stops here.
    ASSERT_FALSE(name.empty());
    EXPECT_NE(actual_type, 0);
    EXPECT_NE(bind_type, 0);
    EXPECT_EQ(ds.GetBindType(code), bind_type);
    // The database itself judges the name. The running number gives each type a table of its own:
    // t_TypeCheck1, t_TypeCheck2 and so on.
    db().Execute("CREATE TABLE t_TypeCheck" + std::to_string(++column) + " (FValue " + name + ")");
  }
  std::int32_t precision = 18, scale = 2, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(ds.GetTypeName(131, precision, scale, actual_type, actual_size, bind_type),
            "NUMERIC(18,2)");
}

TEST_P(DataTypeCatalogueTest, LoadsOncePerProcessAndPerNameAndVersion) {
  LoadSampleTypes();
  // The second database names code 200 differently, so the text of an answer tells which table it
  // was loaded from.
  TestDatabase second(GetParam());
  second.CreateSchema();
  second.Execute(
      "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FActualType, "
      "FBindType) VALUES (200, 'SECOND()', 10, 1, 1)");
  const std::string version = UniqueVersion();
  CountingFactory factory;
  ScopedFactory scoped(&factory);

  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "TypesDBMS", version));
  std::int32_t precision = 30, scale = 0, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(ds.GetTypeName(200, precision, scale, actual_type, actual_size, bind_type),
            "VARCHAR(30)");
  EXPECT_EQ(factory.recordsets, 1);
  EXPECT_EQ(factory.connections, 0) << "the recordset makes its connection itself";

  // Other lookups, other objects, another database with the same name and version: all
  // answered from the first load.
  CDataSource later = DataSourceOn(Describe(second.connect_string(), "TypesDBMS", version));
  // Precision is passed by reference, so it is set again before each GetTypeName call whose result
  // depends on it.
  precision = 30;
  EXPECT_EQ(later.GetTypeName(200, precision, scale, actual_type, actual_size, bind_type),
            "VARCHAR(30)");
  EXPECT_EQ(later.GetBindType(205), ds.GetBindType(205));
  EXPECT_EQ(later.GetActualType(3, precision, scale, actual_size, bind_type),
            ds.GetActualType(3, precision, scale, actual_size, bind_type));
  EXPECT_EQ(factory.recordsets, 1);

  // Another version is another catalogue.
  CDataSource other = DataSourceOn(Describe(second.connect_string(), "TypesDBMS", UniqueVersion()));
  // The second database allows at most 10 for code 200. The earlier 30 would give an empty name,
  // while 5 gives SECOND(5).
  precision = 5;
  EXPECT_EQ(other.GetTypeName(200, precision, scale, actual_type, actual_size, bind_type),
            "SECOND(5)");
  EXPECT_EQ(factory.recordsets, 2);
}

TEST_P(DataTypeCatalogueTest, AFailedLoadKeepsWhatItStoredAndIsNotRepeated) {
  db().CreateSchema();
  // The order matters: the load stores code 1, stops at the NULL code and does not get to code 3.
  InsertType(1, "FIRST()");
  InsertType(Variant::Null(), "BROKEN()");
  InsertType(3, "THIRD()");
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "TypesDBMS", UniqueVersion()));

  // The first lookup loads, and the NULL code fails it.
  EXPECT_EQ(CaptureError([&] { ds.GetBindType(1); }).number(), errc::kTypeMismatch);
  // The group exists now: what was stored answers, the rest is missing for good.
  EXPECT_EQ(ds.GetBindType(1), 201);
  // The error differs from the first one: the load is not tried again, so code 3 is simply a code
  // without a row.
  EXPECT_EQ(CaptureError([&] { ds.GetBindType(3); }).number(), errc::kInvalidCall);
  EXPECT_EQ(factory.recordsets, 1);
}

TEST_P(DataTypeCatalogueTest, WithoutTheTableTheFirstLookupRaisesTheQueryError) {
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "TypesDBMS", UniqueVersion()));

  // The same query opened directly supplies the expected error, so no driver message is written
  // into the test. This recordset does not come from the factory and is not counted below.
  odbc::Recordset direct;
  direct.SetCursorLocation(odbc::kUseClient);
  Error expected = CaptureError(
      [&] { direct.Open("select * from t_DataTypeInfo", db().connect_string(), -1, -1, -1); });
  ExpectSameError(CaptureError([&] { ds.GetBindType(3); }), expected);
  // The empty group stays: later lookups find no row and do not query again.
  EXPECT_EQ(CaptureError([&] { ds.GetBindType(3); }).number(), errc::kInvalidCall);
  EXPECT_EQ(factory.recordsets, 1);
}

TEST_P(DataTypeCatalogueTest, ColumnsBeyondTheUsedOnesAreCarried) {
  db().CreateSchema();
  // The added column gets a value that no lookup asks for. The load has to take it along without
  // disturbing the columns that are used.
  db().Execute("ALTER TABLE t_DataTypeInfo ADD FRemark VARCHAR(20)");
  db().Execute(
      "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, "
      "FActualType, FBindType, FActualSize, FRemark) VALUES (9, 'MONEY', NULL, NULL, NULL, 6, 5, "
      "8, 'r')");
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "TypesDBMS", UniqueVersion()));
  // With a NULL FMaxPrecision the name stays as stored, and the 19 and 4 passed in come back as 0
  // and 0. The size 8 is the row's FActualSize.
  std::int32_t precision = 19, scale = 4, actual_type = 0, actual_size = 0, bind_type = 0;
  EXPECT_EQ(ds.GetTypeName(9, precision, scale, actual_type, actual_size, bind_type), "MONEY");
  EXPECT_EQ(precision, 0);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(actual_type, 6);
  EXPECT_EQ(actual_size, 8);
  EXPECT_EQ(bind_type, 5);
}

VELMORA_INSTANTIATE_DATABASE_TESTS(DataTypeCatalogueTest);

}  // namespace
}  // namespace velmora::test
