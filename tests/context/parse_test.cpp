/*
 * Checks how a description such as "Language=CHS;UserID=42" is split into ordered pairs, and how
 * the values are then read back. ParseRows feeds a table of descriptions to ParseString and
 * compares the stored pairs, while the single tests cover key lookup, the conversion of UserID and
 * the yes/no questions. The last test puts a CDataSource on top of a parser and shows which
 * changes to the parser reach it. A parser has to be given a description before its values are
 * read, and each new description replaces the previous one.
 */
#include "context/parse.h"

#include <gtest/gtest.h>

#include <optional>

#include "context/data_source.h"
#include "platform/error.h"

namespace velmora {
namespace {

using Pairs = CParse::Pairs;

struct ParseCase {
  const char* description;
  // What the parser holds at the end, also when the parse fails.
  Pairs pairs;
  std::optional<int> error = std::nullopt;  // the number ParseString fails with
};

class ParseRows : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRows, StoresThePairsInOrder) {
  const ParseCase& c = GetParam();
  CParse parser;
  if (c.error) {
    try {
      parser.ParseString(c.description);
      // FAIL leaves the test here, so the two checks at the end run only after the expected error
      // or a normal return.
      FAIL() << "expected error " << *c.error;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), *c.error);
    }
  } else {
    EXPECT_TRUE(parser.ParseString(c.description));
  }
  // Checked after a failure too: pairs read before the repeated key stay, so "A=1;B=2;a=3;C=4"
  // leaves A and B, and C is not reached.
  EXPECT_EQ(parser.StoredPairs(), c.pairs);
  // The description is kept as it was given, blanks included, even when its parse failed.
  EXPECT_EQ(parser.PropsString(), c.description);
}

// The braces let the first value hold semicolons and equals signs of its own; they are not part of
// the stored value.
const char kFull[] =
    "ConnectString={Provider=SQLOLEDB;Data Source=(local);Initial Catalog=reports};DBMS "
    "Name=Microsoft SQL Server;DBMS Version=08.00.2039;Language=CHS;UserName=operator;UserID=42;"
    "AcctType=gy";

// A key runs to the next "=", whatever lies between, so "Flag;UserName=x" has the key
// "Flag;UserName"; with no "=" left, the rest is a key with an empty value. An empty key, as in
// "=1", ends the parse without an error. A value that starts with "{" ends at the first "}", and
// what follows up to the next ";" is dropped: "{a{b}c};L=1" gives "a{b" and then L. Without a "}"
// it takes all the rest. A brace further inside a value is plain text. Blanks around keys and
// values are trimmed, inside braces as well.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ParseRows,
    ::testing::Values(
        ParseCase{
            kFull,
            {{"ConnectString", "Provider=SQLOLEDB;Data Source=(local);Initial Catalog=reports"},
             {"DBMS Name", "Microsoft SQL Server"},
             {"DBMS Version", "08.00.2039"},
             {"Language", "CHS"},
             {"UserName", "operator"},
             {"UserID", "42"},
             {"AcctType", "gy"}}},
        ParseCase{" Language = CHS ; UserName = a b ", {{"Language", "CHS"}, {"UserName", "a b"}}},
        ParseCase{"Language=CHS;LANGUAGE=ENG", {{"Language", "CHS"}}, 457},
        ParseCase{"Language=;UserName=x", {{"Language", ""}, {"UserName", "x"}}},
        ParseCase{"K=a=b;L=1", {{"K", "a=b"}, {"L", "1"}}},
        ParseCase{"Language=CHS;Flag;UserName=x", {{"Language", "CHS"}, {"Flag;UserName", "x"}}},
        ParseCase{"Language=CHS;Flag", {{"Language", "CHS"}, {"Flag", ""}}},
        ParseCase{"Language=CHS;;UserName=x", {{"Language", "CHS"}, {";UserName", "x"}}},
        ParseCase{"Language=CHS;", {{"Language", "CHS"}}},
        ParseCase{"Language=CHS;;", {{"Language", "CHS"}, {";", ""}}},
        ParseCase{"Language=CHS;=1;UserName=x", {{"Language", "CHS"}}},
        ParseCase{"ConnectString={a=1;b=2} tail ;Language=CHS",
                  {{"ConnectString", "a=1;b=2"}, {"Language", "CHS"}}},
        ParseCase{"ConnectString={a}Language=CHS", {{"ConnectString", "a"}}},
        ParseCase{"ConnectString={a=1;Language=CHS", {{"ConnectString", "a=1;Language=CHS"}}},
        ParseCase{"K={a{b}c};L=1", {{"K", "a{b"}, {"L", "1"}}},
        ParseCase{"K= {  a;b  }", {{"K", "a;b"}}}, ParseCase{"K={}", {{"K", ""}}},
        ParseCase{"K=a{b;c}", {{"K", "a{b"}, {"c}", ""}}}, ParseCase{"", {}}, ParseCase{"    ", {}},
        ParseCase{"A=1;B=2;a=3;C=4", {{"A", "1"}, {"B", "2"}}, 457}));

TEST(Parse, LooksKeysUpIgnoringCaseAndFailsForMissingOnes) {
  CParse parser;
  try {
    parser.GetProperty("Language");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kObjectNotSet);  // nothing parsed yet
  }
  EXPECT_EQ(parser.PropsString(), "");
  parser.ParseString(kFull);
  EXPECT_EQ(parser.LanguageID(), "CHS");
  EXPECT_EQ(parser.GetProperty("dbms NAME"), "Microsoft SQL Server");
  EXPECT_EQ(parser.ConDBMSVersion(), "08.00.2039");
  EXPECT_EQ(parser.ConStr(), "Provider=SQLOLEDB;Data Source=(local);Initial Catalog=reports");
  EXPECT_EQ(parser.UserName(), "operator");
  EXPECT_EQ(parser.UserID(), 42);
  EXPECT_TRUE(parser.IsIndustry());
  try {
    parser.GetProperty("Missing");
    FAIL();
  } catch (const Error& e) {
    // Once something is parsed, a missing key fails with another number than a lookup before the
    // first parse.
    EXPECT_EQ(e.number(), errc::kInvalidCall);
    EXPECT_EQ(e.description(), "Invalid procedure call or argument");
  }
  // A second parse replaces everything.
  parser.ParseString("language=ENG");
  EXPECT_EQ(parser.LanguageID(), "ENG");
  EXPECT_THROW(parser.UserName(), Error);
}

struct UserIdCase {
  const char* value;
  std::int32_t expected;
  // Zero means the conversion succeeds and expected is compared; otherwise expected is ignored.
  int error;
};

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Text that is not
// wholly a number fails with 13, and so do the empty value, "inf" and "nan". A number outside the
// 32-bit range fails with 6; that includes 2147483647.5, just above the largest value, and 1e400.
TEST(Parse, UserIdConversion) {
  const UserIdCase cases[] = {
      {"42", 42, 0},
      {"  7  ", 7, 0},
      {"-2147483648", INT32_MIN, 0},
      {"2147483647", INT32_MAX, 0},
      {"2.5", 2, 0},
      {"3.5", 4, 0},
      {"-2.5", -2, 0},
      {"2.4999", 2, 0},
      {"1e3", 1000, 0},
      {"abc", 0, 13},
      {"", 0, 13},
      {"12abc", 0, 13},
      {"inf", 0, 13},
      {"nan", 0, 13},
      {"2147483648", 0, 6},
      {"-2147483649", 0, 6},
      {"2147483647.5", 0, 6},
      {"1e400", 0, 6},
  };
  for (const UserIdCase& c : cases) {
    SCOPED_TRACE(c.value);
    CParse parser;
    // Parsing stores any of these values as text and stands outside the try block, so the expected
    // error has to come from UserID().
    parser.ParseString(std::string("UserID=") + c.value);
    if (c.error) {
      try {
        parser.UserID();
        FAIL();
      } catch (const Error& e) {
        EXPECT_EQ(e.number(), c.error);
      }
    } else {
      EXPECT_EQ(parser.UserID(), c.expected);
    }
  }
}

// The account type is compared ignoring case but as a whole, so "GYX" does not match. An empty
// value answers false, whereas a missing key throws. The Oracle name is compared with its case;
// the blanks in " Oracle " do no harm because parsing trims them.
TEST(Parse, IsIndustryAndIsOracle) {
  const std::pair<const char*, bool> industry[] = {
      {"AcctType=gy", true}, {"AcctType=Gy", true}, {"AcctType=GYX", false}, {"AcctType=", false}};
  for (const auto& [text, expected] : industry) {
    CParse parser;
    parser.ParseString(text);
    EXPECT_EQ(parser.IsIndustry(), expected) << text;
  }
  CParse no_type;
  no_type.ParseString("Language=CHS");
  EXPECT_THROW(no_type.IsIndustry(), Error);

  const std::pair<const char*, bool> oracle[] = {{"DBMS Name=Oracle", true},
                                                 {"DBMS Name=ORACLE", false},
                                                 {"DBMS Name= Oracle ", true},
                                                 {"DBMS Name=Oracle8", false}};
  for (const auto& [text, expected] : oracle) {
    auto parser = std::make_shared<CParse>();
    parser->ParseString(text);
    CDataSource source;
    source.SetParseObject(parser);
    EXPECT_EQ(source.IsOracle(), expected) << text;
  }
}

// Until a parser is set, each getter throws. SetParseObject shares the caller's parser and nothing
// read from it is kept, so a later ParseString shows at once: a.db becomes b.db, and the DBMS
// name, absent from the second description, fails.
TEST(DataSource, ReadsThroughTheParserAtEveryCall) {
  CDataSource source;
  EXPECT_THROW(source.ParseObject(), Error);
  EXPECT_THROW(source.ConnectString(), Error);
  EXPECT_THROW(source.DBMSName(), Error);
  EXPECT_THROW(source.IsOracle(), Error);

  auto parser = std::make_shared<CParse>();
  parser->ParseString("ConnectString={Driver=SQLite3;Database=a.db};DBMS Name=SQLite");
  source.SetParseObject(parser);
  EXPECT_EQ(source.ParseObject(), parser);
  EXPECT_EQ(source.ConnectString(), "Driver=SQLite3;Database=a.db");
  EXPECT_EQ(source.DBMSName(), "SQLite");
  parser->ParseString("ConnectString={Driver=SQLite3;Database=b.db}");
  EXPECT_EQ(source.ConnectString(), "Driver=SQLite3;Database=b.db");
  try {
    source.DBMSName();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kInvalidCall);
  }

  // Assigned by value, the object keeps its own copy of the parser.
  CDataSource copy;
  copy.LetParseObject(*parser);
  parser->ParseString("ConnectString={changed}");
  EXPECT_EQ(copy.ConnectString(), "Driver=SQLite3;Database=b.db");
  EXPECT_NE(copy.ParseObject(), parser);
}

}  // namespace
}  // namespace velmora
