// How the provider's values are written into the data-source group, for every way reading
// one can turn out. The real drivers answer all of them, so the reader here stands in for
// a provider that lacks or breaks one.
#include "catalogue/provider_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue_helpers.h"
#include "platform/error.h"
#include "platform/shared_property.h"

namespace velmora::test {
namespace {

// Gives StoreProviderValues a scripted reader and checks what ends up in a shared property group.
// In the table test one provider property takes the value or fault under test while the others
// answer with plain text, and the target property is filled beforehand so that an untouched value
// can be told from a written one. Names and flags fall back to an empty string or false, whereas
// the function masks keep Null or Empty as read and are not written at all when reading fails. The
// last test lets every read fail on a new group.
enum class Read { Value, Null, Empty, Fails };

// Both names are needed because the provider's and the group's differ by more than spaces:
// "Integrity Enhancement Facility" is stored as IEF, and "Time/Date Functions" as
// DateTimeFunctions.
struct ProviderCase {
  const char* provider_property;
  Read read;
  Variant value;  // what the provider gives for Read::Value
  const char* shared_property;
  // Optional because an Empty Variant is itself a possible stored value: "Numeric Functions" read
  // as Empty expects Variant(), while a failed read expects no write.
  std::optional<Variant> stored;  // nullopt: nothing written (the earlier value stays)
};

// No case expects this text as a stored value, so finding it afterwards means that nothing was
// written.
const Variant kEarlier = "earlier value";

// For "Like Escape Clause" just the exact text "Y" counts as true: "y", "Y " with a trailing space
// and even the boolean true are all stored as false.
const std::vector<ProviderCase>& Cases() {
  static const std::vector<ProviderCase> cases = {
      {"DBMS Name", Read::Value, "PostgreSQL", "DBMSName", Variant("PostgreSQL")},
      {"DBMS Name", Read::Null, {}, "DBMSName", Variant("")},
      {"DBMS Name", Read::Empty, {}, "DBMSName", Variant("")},
      {"DBMS Name", Read::Fails, {}, "DBMSName", Variant("")},
      {"DBMS Version", Read::Value, "15.00.0005", "DBMSVersion", Variant("15.00.0005")},
      {"DBMS Version", Read::Empty, {}, "DBMSVersion", Variant("")},
      {"DBMS Version", Read::Fails, {}, "DBMSVersion", Variant("")},
      {"Multiple Results", Read::Value, true, "MultipleResults", Variant(true)},
      {"Multiple Results", Read::Empty, {}, "MultipleResults", Variant(false)},
      {"Multiple Results", Read::Null, {}, "MultipleResults", Variant(false)},
      {"Multiple Results", Read::Fails, {}, "MultipleResults", Variant(false)},
      {"Like Escape Clause", Read::Value, "Y", "LikeEscapeClause", Variant(true)},
      {"Like Escape Clause", Read::Value, "N", "LikeEscapeClause", Variant(false)},
      {"Like Escape Clause", Read::Value, "y", "LikeEscapeClause", Variant(false)},
      {"Like Escape Clause", Read::Value, "Y ", "LikeEscapeClause", Variant(false)},
      {"Like Escape Clause", Read::Value, true, "LikeEscapeClause", Variant(false)},
      {"Like Escape Clause", Read::Null, {}, "LikeEscapeClause", Variant(false)},
      {"Like Escape Clause", Read::Fails, {}, "LikeEscapeClause", Variant(false)},
      {"Integrity Enhancement Facility", Read::Value, true, "IEF", Variant(true)},
      {"Integrity Enhancement Facility", Read::Null, {}, "IEF", Variant(false)},
      {"Integrity Enhancement Facility", Read::Fails, {}, "IEF", Variant(false)},
      {"Numeric Functions", Read::Value, 0x00FFFFFF, "NumericFunctions", Variant(0x00FFFFFF)},
      {"Numeric Functions", Read::Null, {}, "NumericFunctions", Variant::Null()},
      {"Numeric Functions", Read::Empty, {}, "NumericFunctions", Variant()},
      {"Numeric Functions", Read::Fails, {}, "NumericFunctions", std::nullopt},
      {"String Functions", Read::Value, 0x00057EFF, "StringFunctions", Variant(0x00057EFF)},
      {"String Functions", Read::Fails, {}, "StringFunctions", std::nullopt},
      {"System Functions", Read::Value, 5, "SystemFunctions", Variant(5)},
      {"System Functions", Read::Fails, {}, "SystemFunctions", std::nullopt},
      {"Time/Date Functions", Read::Value, 0x001FFFFF, "DateTimeFunctions", Variant(0x001FFFFF)},
      {"Time/Date Functions", Read::Null, {}, "DateTimeFunctions", Variant::Null()},
      {"Time/Date Functions", Read::Fails, {}, "DateTimeFunctions", std::nullopt},
  };
  return cases;
}

// The groups last as long as the process, so a repeated name would bring back values from an
// earlier test. UniqueVersion in the name prevents that, which is why exists is not looked at.
std::shared_ptr<SharedPropertyGroup> NewGroup() {
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  bool exists = false;
  return CreateProcessPropertyGroupManager()->CreatePropertyGroup(
      "ProviderValues" + UniqueVersion() + "DataSource", isolation, release, exists);
}

class ProviderValues : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(ProviderValues, StoredAsTheTableSays) {
  const ProviderCase& c = GetParam();
  auto group = NewGroup();
  bool exists = false;
  // Must happen before StoreProviderValues runs, otherwise a skipped write would leave Empty and
  // look like a stored Empty.
  group->CreateProperty(c.shared_property, exists)->SetValue(kEarlier);

  std::vector<std::string> asked;
  StoreProviderValues(*group, [&](const std::string& name) -> Variant {
    // Recorded before any return or throw, so a read that fails appears in the list as well.
    asked.push_back(name);
    // The other properties answer with text even where a flag or a number is usual, so the
    // function must get through them without failing.
    if (name != c.provider_property) return "other";
    switch (c.read) {
      case Read::Value:
        return c.value;
      case Read::Null:
        return Variant::Null();
      case Read::Empty:
        return Variant();
      case Read::Fails:
        break;
    }
    // Reached for Read::Fails, which leaves the switch; the other kinds have returned by then. The
    // reads after this one must still take place, as the list below demands.
    throw Error(3265, "ADODB.Properties", "Item cannot be found");
  });

  // Without an expected value the comparison falls back to the earlier one, so a case with nullopt
  // passes only if the property was left alone.
  EXPECT_EQ(group->Property(c.shared_property)->Value(), c.stored.value_or(kEarlier));
  // Each provider property is read once, in the group's order.
  EXPECT_EQ(asked, (std::vector<std::string>{"DBMS Name", "DBMS Version", "Multiple Results",
                                             "Like Escape Clause", "Integrity Enhancement Facility",
                                             "Numeric Functions", "String Functions",
                                             "System Functions", "Time/Date Functions"}));
}

// Turns each row of the table into a test of its own, with its own group.
INSTANTIATE_TEST_SUITE_P(Table, ProviderValues, ::testing::ValuesIn(Cases()));

// A provider with nothing at all still gives the defaults, and the values the cached
// operations hand out for them.
TEST(ProviderValuesNone, AProviderWithoutValuesGivesTheDefaults) {
  auto group = NewGroup();
  // Throws a std::runtime_error where the table test throws Error, so the defaults must not depend
  // on the kind of exception. Since each read throws, one failure must not end the whole run
  // either.
  StoreProviderValues(
      *group, [](const std::string&) -> Variant { throw std::runtime_error("no provider"); });
  EXPECT_EQ(group->Property("DBMSName")->Value(), Variant(""));
  EXPECT_EQ(group->Property("DBMSVersion")->Value(), Variant(""));
  EXPECT_EQ(group->Property("MultipleResults")->Value(), Variant(false));
  EXPECT_EQ(group->Property("LikeEscapeClause")->Value(), Variant(false));
  EXPECT_EQ(group->Property("IEF")->Value(), Variant(false));
  // Created but never written: Empty, which the operations answer as 0.
  EXPECT_TRUE(group->Property("NumericFunctions")->Value().IsEmpty());
  // The property has to exist although its value could not be read, and Empty converts to 0.
  EXPECT_EQ(group->Property("DateTimeFunctions")->Value().ToLong(), 0);
}

}  // namespace
}  // namespace velmora::test
