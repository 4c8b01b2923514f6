// The rules of the data-type catalogue as one table, checked twice: on rows stored straight
// into a data-type group, and on the same rows loaded from t_DataTypeInfo of each database.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue_helpers.h"
#include "platform/keyed_dictionary.h"
#include "platform/shared_property.h"
#include "support/db.h"

namespace velmora::test {
namespace {

// Runs one table of rule cases through GetTypeName, GetActualType and GetBindType and compares the
// results, the by-reference arguments and the error numbers. A case's position in the table gives
// its type code, so storing and checking agree without a code in the table. One test writes the
// rows as dictionaries into the property group the data source will look for; the other inserts
// them into t_DataTypeInfo and lets the first lookup load them. Both then go through CheckCase, so
// a rule has to hold on either path.
const Variant N = Variant::Null();

// One row of t_DataTypeInfo (the columns the catalogue reads).
struct Row {
  // Each column is a Variant so that a case can make it Null. The cases fill the members by
  // position, so changing their order here changes the meaning of the whole table.
  Variant type_name, max_precision, min_scale, max_scale, actual_type, bind_type, actual_size;
};

// A type of its own, so that the variants in RuleCase can tell an expected error number from an
// ordinary std::int32_t result.
struct Fails {
  std::int32_t number;
};

// The by-reference arguments after a call.
struct After {
  std::int32_t precision, scale, actual_type, actual_size, bind_type;
};

// What the caller's out arguments hold before each call: a call that must leave them
// shows these afterwards.
constexpr std::int32_t kType0 = -7, kSize0 = -8, kBind0 = -9;

// The arguments are expected separately for the two calls because the calls treat them
// differently. For INT with a Null maximum precision and an input of 10,0, GetTypeName sets
// precision and scale to 0,0, while GetActualType leaves 10,0.
struct RuleCase {
  const char* what;
  std::vector<Row> rows;   // stored in this order under the case's code; none: no row
  bool no_fields = false;  // the code's row is a dictionary without entries
  std::int32_t precision, scale;
  // An empty string is a normal result here and not a failure: it is the answer when the precision
  // exceeds the maximum, such as 40 against 38.
  std::variant<std::string, Fails> name;     // GetTypeName
  After name_after;                          // (not checked when it fails)
  // Where the precision is above the maximum this is 0, the counterpart of the empty name.
  std::variant<std::int32_t, Fails> actual;  // GetActualType
  After actual_after;                      // actual_type unused: GetActualType has no such argument
  // This lookup takes only the code, so the precision cannot matter: the case with 40 against 38
  // still expects bind type 5.
  std::variant<std::int32_t, Fails> bind;  // GetBindType
};

// The upper scale bound is applied before the lower one. With bounds 6 and 4 and a scale of 5, the
// scale is first cut to 4 and then raised to 6, giving DECIMAL(20,6). A Null actual size is
// replaced by the precision as it stands at that point: DECIMAL(18,2) reports size 18, whereas INT
// with a Null maximum reports 0 from GetTypeName, which has zeroed the precision, and 10 from
// GetActualType, which has not.
const std::vector<RuleCase>& Cases() {
  static const std::vector<RuleCase> cases = {
      // The worked examples.
      {"DECIMAL() within its bounds",
       {{"DECIMAL()", 38, 0, 38, 131, 5, N}},
       false,
       18,
       2,
       "DECIMAL(18,2)",
       {18, 2, 131, 18, 5},
       131,
       {18, 2, 0, 18, 5},
       5},
      {"scale above the upper bound",
       {{"DECIMAL()", 38, 0, 10, 131, 5, N}},
       false,
       20,
       12,
       "DECIMAL(20,10)",
       {20, 10, 131, 20, 5},
       131,
       {20, 10, 0, 20, 5},
       5},
      {"scale below the lower bound",
       {{"DECIMAL()", 38, 4, 38, 131, 5, N}},
       false,
       20,
       2,
       "DECIMAL(20,4)",
       {20, 4, 131, 20, 5},
       131,
       {20, 4, 0, 20, 5},
       5},
      {"text after the closing parenthesis stays",
       {{"NUMERIC() IDENTITY", 38, 0, 38, 131, 5, N}},
       false,
       10,
       0,
       "NUMERIC(10,0) IDENTITY",
       {10, 0, 131, 10, 5},
       131,
       {10, 0, 0, 10, 5},
       5},
      {"no parentheses and no scale bound",
       {{"VARCHAR", 254, N, N, 200, 200, N}},
       false,
       50,
       0,
       "VARCHAR(50)",
       {50, 0, 200, 50, 200},
       200,
       {50, 0, 0, 50, 200},
       200},
      {"text between the parentheses is replaced",
       {{"FLOAT(53)", 53, N, N, 5, 5, 8}},
       false,
       24,
       0,
       "FLOAT(24)",
       {24, 0, 5, 8, 5},
       5,
       {24, 0, 0, 8, 5},
       5},
      {"an opening parenthesis without a closing one",
       {{"CHAR(", 254, N, N, 129, 200, N}},
       false,
       10,
       0,
       "CHAR(10)",
       {10, 0, 129, 10, 200},
       129,
       {10, 0, 0, 10, 200},
       200},
      {"Null maximum precision: the name as it stands",
       {{"INT", N, N, N, 3, 3, N}},
       false,
       10,
       0,
       "INT",
       {0, 0, 3, 0, 3},
       3,
       {10, 0, 0, 10, 3},
       3},
      {"precision above the maximum: no name, arguments kept",
       {{"NUMBER()", 38, 0, 38, 131, 5, N}},
       false,
       40,
       2,
       "",
       {40, 2, kType0, kSize0, kBind0},
       0,
       {40, 2, 0, kSize0, kBind0},
       5},
      // Edge cases.
      {"precision equal to the maximum is accepted",
       {{"VARCHAR()", 254, N, N, 200, 200, N}},
       false,
       254,
       3,
       "VARCHAR(254)",
       {254, 3, 200, 254, 200},
       200,
       {254, 3, 0, 254, 200},
       200},
      {"Null maximum precision with an actual size",
       {{"INT", N, N, N, 3, 3, 4}},
       false,
       10,
       2,
       "INT",
       {0, 0, 3, 4, 3},
       3,
       {10, 2, 0, 4, 3},
       3},
      {"Null maximum scale: no scale in the name, lower bound still applied",
       {{"TIME()", 7, 3, N, 134, 134, N}},
       false,
       5,
       1,
       "TIME(5)",
       {5, 3, 134, 5, 134},
       134,
       {5, 3, 0, 5, 134},
       134},
      {"Null minimum scale: no lower bound, negative scale written with its sign",
       {{"DECIMAL()", 38, N, 10, 131, 5, N}},
       false,
       12,
       -3,
       "DECIMAL(12,-3)",
       {12, -3, 131, 12, 5},
       131,
       {12, -3, 0, 12, 5},
       5},
      {"minimum scale above maximum scale: the upper bound first, so the minimum wins",
       {{"DECIMAL()", 38, 6, 4, 131, 5, N}},
       false,
       20,
       5,
       "DECIMAL(20,6)",
       {20, 6, 131, 20, 5},
       131,
       {20, 6, 0, 20, 5},
       5},
      {"scale and text inside the parentheses replaced, text after kept",
       {{"NUMBER(10,2) NOT NULL", 38, 0, 38, 131, 5, 9}},
       false,
       12,
       3,
       "NUMBER(12,3) NOT NULL",
       {12, 3, 131, 9, 5},
       131,
       {12, 3, 0, 9, 5},
       5},
      {"two rows with one code: the later row wins",
       {{"VARCHAR()", 100, N, N, 200, 200, N}, {"CHAR()", 20, N, N, 129, 129, N}},
       false,
       10,
       0,
       "CHAR(10)",
       {10, 0, 129, 10, 129},
       129,
       {10, 0, 0, 10, 129},
       129},
      {"two rows with one code: the later row's bounds apply",
       {{"CHAR()", 20, N, N, 129, 129, N}, {"VARCHAR()", 100, N, N, 200, 200, N}},
       false,
       50,
       0,
       "VARCHAR(50)",
       {50, 0, 200, 50, 200},
       200,
       {50, 0, 0, 50, 200},
       200},
      // Failures.
      {"Null FTypeName fails the name only",
       {{N, 38, 0, 38, 131, 5, N}},
       false,
       10,
       2,
       Fails{13},
       {},
       131,
       {10, 2, 0, 10, 5},
       5},
      {"Null FBindType fails every operation",
       {{"INT", N, N, N, 3, N, N}},
       false,
       10,
       0,
       Fails{13},
       {},
       Fails{13},
       {},
       Fails{13}},
      {"Null FActualType fails the operations that hand it out",
       {{"INT", N, N, N, N, 3, N}},
       false,
       10,
       0,
       Fails{13},
       {},
       Fails{13},
       {},
       3},
      {"a code without a row", {}, false, 10, 0, Fails{5}, {}, Fails{5}, {}, Fails{5}},
      {"a row with no fields", {}, true, 10, 0, Fails{5}, {}, Fails{5}, {}, Fails{5}},
  };
  return cases;
}

// Case 0 gets code 100, case 1 gets 101 and so on, so no two cases share a stored row. A case
// without rows also has a code, one under which nothing is stored.
std::int32_t CodeOf(std::size_t index) {
  return static_cast<std::int32_t>(100 + index);
}

// Null columns are added as entries holding Null and are not left out. The difference shows in the
// error: a Null FTypeName gives 13, while a dictionary without entries gives 5.
std::shared_ptr<KeyedDictionary> Dictionary(const Row& row, std::int32_t code) {
  auto d = std::make_shared<KeyedDictionary>();
  d->Add("FDataType", code);
  d->Add("FTypeName", row.type_name);
  d->Add("FMaxPrecision", row.max_precision);
  d->Add("FMinScale", row.min_scale);
  d->Add("FMaxScale", row.max_scale);
  d->Add("FActualType", row.actual_type);
  d->Add("FBindType", row.bind_type);
  d->Add("FActualSize", row.actual_size);
  return d;
}

// Joins the five values into one string, so that a single comparison covers them and a failure
// prints them side by side, for example 18,2,131,18,5.
std::string Show(const After& a) {
  return std::to_string(a.precision) + "," + std::to_string(a.scale) + "," +
         std::to_string(a.actual_type) + "," + std::to_string(a.actual_size) + "," +
         std::to_string(a.bind_type);
}

// The operations are called one after another on the same code, each with freshly set arguments,
// because a call may change what it is given. When this runs on a group not yet loaded, the first
// call is also the one that loads it.
void CheckCase(const CDataSource& ds, const RuleCase& c, std::int32_t code) {
  SCOPED_TRACE(c.what);
  {
    // The negative starting values make an untouched argument visible. For precision 40 against a
    // maximum of 38 the expected text is 40,2,-7,-8,-9; had they started at 0, a call that cleared
    // them would look the same.
    After a{c.precision, c.scale, kType0, kSize0, kBind0};
    if (auto* fails = std::get_if<Fails>(&c.name)) {
      Error e = CaptureError([&] {
        ds.GetTypeName(code, a.precision, a.scale, a.actual_type, a.actual_size, a.bind_type);
      });
      // Only the number is compared. The arguments may have been partly written before the error,
      // and the table makes no statement about them.
      EXPECT_EQ(e.number(), fails->number);
    } else {
      std::string name =
          ds.GetTypeName(code, a.precision, a.scale, a.actual_type, a.actual_size, a.bind_type);
      EXPECT_EQ(name, std::get<std::string>(c.name));
      EXPECT_EQ(Show(a), Show(c.name_after)) << "GetTypeName's arguments afterwards";
    }
  }
  {
    // The actual type is the return value here and no argument, so its place stays 0 and matches
    // the 0 in the table's actual_after.
    After a{c.precision, c.scale, 0, kSize0, kBind0};
    if (auto* fails = std::get_if<Fails>(&c.actual)) {
      Error e = CaptureError(
          [&] { ds.GetActualType(code, a.precision, a.scale, a.actual_size, a.bind_type); });
      EXPECT_EQ(e.number(), fails->number);
    } else {
      std::int32_t actual =
          ds.GetActualType(code, a.precision, a.scale, a.actual_size, a.bind_type);
      EXPECT_EQ(actual, std::get<std::int32_t>(c.actual));
      EXPECT_EQ(Show(a), Show(c.actual_after)) << "GetActualType's arguments afterwards";
    }
  }
  if (auto* fails = std::get_if<Fails>(&c.bind)) {
    EXPECT_EQ(CaptureError([&] { ds.GetBindType(code); }).number(), fails->number);
  } else {
    EXPECT_EQ(ds.GetBindType(code), std::get<std::int32_t>(c.bind));
  }
}

// On rows put straight into the data-type group: as the load stores them, one property per
// code, a later row replacing an earlier one. The group exists, so no lookup loads it.
TEST(DataTypeRules, OnStoredRows) {
  // The same version must go into the group's name and into the description below. With two
  // different values the data source would look for another group and try to load it.
  const std::string version = UniqueVersion();
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  // Starts as true so that the assertion below proves the call has set it.
  bool exists = true;
  // The name has to be built exactly as the lookups build it: DBMS name, version, then
  // "DataTypeInfo".
  auto group = CreateProcessPropertyGroupManager()->CreatePropertyGroup(
      "RulesDBMS" + version + "DataTypeInfo", isolation, release, exists);
  // A group that already existed could hold rows from elsewhere, and the cases without a row would
  // no longer be certain to fail.
  ASSERT_FALSE(exists);
  const auto& cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const Row& row : cases[i].rows) {
      // For two rows under one code the second call gets the property created by the first, and
      // SetValue replaces its dictionary. That is how the later row wins.
      group->CreatePropertyByPosition(CodeOf(i), exists)->SetValue(Dictionary(row, CodeOf(i)));
    }
    // This property exists but holds nothing to read, unlike a code with no property at all. Both
    // are expected to fail with 5.
    if (cases[i].no_fields) {
      group->CreatePropertyByPosition(CodeOf(i), exists)
          ->SetValue(std::make_shared<KeyedDictionary>());
    }
  }

  // No database is reached: the connect string names none.
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Describe("Driver=None", "RulesDBMS", version));
  // The cases for missing rows matter most here: even a code that is not found must not start a
  // load, as the zero counts below confirm.
  for (std::size_t i = 0; i < cases.size(); ++i) CheckCase(ds, cases[i], CodeOf(i));
  EXPECT_EQ(factory.recordsets, 0);
  EXPECT_EQ(factory.connections, 0);
}

// A separate suite is needed because googletest does not allow one suite name to be shared by a
// plain TEST and a fixture's TEST_P.
class DataTypeRulesOnDatabase : public DatabaseTest {};

// On the same rows loaded from t_DataTypeInfo (column names as the database reports them,
// lower case on PostgreSQL).
TEST_P(DataTypeRulesOnDatabase, LoadedFromTheTable) {
  db().CreateSchema();
  const auto& cases = Cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The skipped case still uses up its index, so the codes of the cases after it stay the same
    // as in the other test.
    if (cases[i].no_fields) continue;  // a table always has columns
    for (const Row& r : cases[i].rows) {
      // The values are bound as parameters, so a Null Variant arrives as NULL and text such as
      // "CHAR(" needs no quoting.
      db().Execute(
          "INSERT INTO t_DataTypeInfo (FDataType, FTypeName, FMaxPrecision, FMinScale, "
          "FMaxScale, FActualType, FBindType, FActualSize) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {CodeOf(i), r.type_name, r.max_precision, r.min_scale, r.max_scale, r.actual_type,
           r.bind_type, r.actual_size});
    }
  }
  CountingFactory factory;
  ScopedFactory scoped(&factory);
  CDataSource ds = DataSourceOn(Describe(db().connect_string(), "RulesDBMS", UniqueVersion()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A case with no rows is still checked: its code is absent from the table and has to fail with
    // 5 after the load.
    if (!cases[i].no_fields) CheckCase(ds, cases[i], CodeOf(i));
  }
  // The lookups that fail are included in this count: neither a Null column nor an unknown code
  // makes the data source query again.
  EXPECT_EQ(factory.recordsets, 1) << "one query of t_DataTypeInfo for every lookup";
}

// Runs the suite once per backend; googletest does not run a TEST_P that has not been
// instantiated.
VELMORA_INSTANTIATE_DATABASE_TESTS(DataTypeRulesOnDatabase);

}  // namespace
}  // namespace velmora::test
