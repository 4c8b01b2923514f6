/*
 * Checks a dictionary that maps text keys to Variant values, finds keys ignoring ASCII case and
 * lists its entries in the order they were first added. Adding a present key changes only its
 * value, and reading a missing one throws.
 */
#include "platform/keyed_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace velmora {
namespace {

// Gives the keys in the order and spelling in which the dictionary holds them, so tests can check
// both.
std::vector<std::string> Keys(const KeyedDictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.Entries()) keys.push_back(key);
  return keys;
}

TEST(KeyedDictionary, NewIsEmpty) {
  KeyedDictionary d;
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_FALSE(d.Exists(""));
  EXPECT_FALSE(d.Exists("FTypeName"));
}

TEST(KeyedDictionary, KeysMatchWithAsciiCaseFolded) {
  KeyedDictionary d;
  d.Add("fmaxprecision", 38);  // as PostgreSQL names the column
  d.Add("FTypeName", "DECIMAL()");
  EXPECT_TRUE(d.Exists("FMaxPrecision"));
  EXPECT_TRUE(d.Exists("FMAXPRECISION"));
  EXPECT_EQ(d.Item("FMaxPrecision"), Variant(38));
  EXPECT_EQ(d.Item("ftypename"), Variant("DECIMAL()"));
  // Only ASCII letters fold: other bytes must match exactly.
  d.Add("\xC3\xA9t\xC3\xA9", 1);                // "été"
  EXPECT_FALSE(d.Exists("\xC3\x89T\xC3\x89"));  // "ÉTÉ"
  EXPECT_TRUE(d.Exists("\xC3\xA9T\xC3\xA9"));
}

// "b" finds "B", so the count stays 3, and the entry keeps its place and its first spelling. A
// null value is stored like any other and does not remove the key.
TEST(KeyedDictionary, AddOfAPresentKeyReplacesItsValueInPlace) {
  KeyedDictionary d;
  d.Add("a", 1);
  d.Add("B", 2);
  d.Add("c", 3);
  d.Add("b", Variant::Null());
  EXPECT_EQ(d.Count(), 3u);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{"a", "B", "c"}));
  EXPECT_TRUE(d.Item("B").IsNull());
}

TEST(KeyedDictionary, KeepsInsertionOrder) {
  KeyedDictionary d;
  std::vector<std::string> expected;
  for (int i = 50; i > 0; --i) {
    // As 7 and 51 share no factor, the 50 keys are all different, and they come out of numeric
    // order: K44, K37, K30 and so on. A container that sorted its keys would fail here.
    std::string key = "K" + std::to_string(i * 7 % 51);
    if (!d.Exists(key)) expected.push_back(key);
    d.Add(key, i);
  }
  EXPECT_EQ(Keys(d), expected);
}

TEST(KeyedDictionary, ItemOfAMissingKeyFailsWithInvalidCall) {
  KeyedDictionary d;
  d.Add("FTypeName", "INT");
  try {
    d.Item("FMaxScale");
    FAIL() << "expected error 5";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kInvalidCall);
    EXPECT_EQ(e.description(), "Invalid procedure call or argument");
  }
}

TEST(KeyedDictionary, EmptyKeyIsAKeyLikeAnyOther) {
  KeyedDictionary d;
  d.Add("", true);
  EXPECT_TRUE(d.Exists(""));
  EXPECT_EQ(d.Item(""), Variant(true));
}

// The Variant holds the same object, not a copy: "x", added to inner after it was stored, is found
// through outer.
TEST(KeyedDictionary, HoldsObjectsByReference) {
  auto inner = std::make_shared<KeyedDictionary>();
  KeyedDictionary outer;
  outer.Add("row", inner);
  inner->Add("x", 1);
  EXPECT_EQ(outer.Item("row").As<KeyedDictionary>(), inner);
  EXPECT_TRUE(outer.Item("row").As<KeyedDictionary>()->Exists("X"));
}

}  // namespace
}  // namespace velmora
