/*
 * Checks a process-wide store of property groups, in which a manager creates or finds a group by
 * name, the group creates or finds properties by name or position, and a property holds one
 * Variant. OpenGroup makes a new manager on each call, so state that survives between calls must
 * live outside the manager. The exists flag is an output that tells creation from lookup, and
 * tests reuse one variable for it, so it has to be checked before the next call overwrites it. The
 * last two tests race threads over creation and over the value of a single property.
 */
#include "platform/shared_property.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/keyed_dictionary.h"
#include "platform/text.h"

namespace velmora {
namespace {

// The store lives as long as the process: every test works on groups of its own name.
std::string UniqueGroupName(const std::string& base) {
  // Several tests pass the same base "g"; the counter turns it into names such as
  // "g#shared-property-test-2" and "g#shared-property-test-3", so no test finds values another one
  // stored.
  static std::atomic<int> counter{0};
  return base + "#shared-property-test-" + std::to_string(++counter);
}

std::shared_ptr<SharedPropertyGroup> OpenGroup(const std::string& name, bool& exists) {
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  return CreateProcessPropertyGroupManager()->CreatePropertyGroup(name, isolation, release, exists);
}

// Returning normally counts as a failure too. An exception of a type other than Error is not
// caught here and leaves the helper.
template <class F>
void ExpectError(std::int32_t number, F&& f) {
  try {
    f();
    ADD_FAILURE() << "expected error " << number;
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), number);
  }
}

TEST(SharedProperty, GroupsAreProcessWideAndFoundByExactName) {
  const std::string name = UniqueGroupName("Oracle9.2DataSource");
  // Starts as true so that the check for false proves the call wrote the flag.
  bool exists = true;
  auto first = OpenGroup(name, exists);
  EXPECT_FALSE(exists);
  // Another manager (as every operation makes one anew) finds the same group.
  auto again = OpenGroup(name, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(first, again);
  // Through the factory too.
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  auto through_factory = CurrentFactory().CreateSharedPropertyGroupManager()->CreatePropertyGroup(
      name, isolation, release, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(through_factory, first);
  EXPECT_EQ(isolation, kLockSetGet);
  EXPECT_EQ(release, kReleaseProcess);

  // The two names differ only in the case of their letters, so a lookup that ignored case would
  // find the first group.
  auto other_case = OpenGroup(UpperAscii(name), exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(other_case, first);
}

TEST(SharedProperty, OnlyLockSetGetWithProcessReleaseIsOffered) {
  auto manager = CreateProcessPropertyGroupManager();
  // The first two pairs each change one mode and keep the other acceptable, which shows that both
  // modes are checked.
  for (auto [isolation, release] : {std::pair{kLockMethod, kReleaseProcess},
                                    std::pair{kLockSetGet, kReleaseStandard}, std::pair{7, 1}}) {
    bool exists = false;
    ExpectError(errc::kInvalidCall, [&] {
      manager->CreatePropertyGroup(UniqueGroupName("modes"), isolation, release, exists);
    });
  }
}

TEST(SharedProperty, PropertiesByNameStartEmptyAndKeepTheirValue) {
  bool exists = false;
  auto group = OpenGroup(UniqueGroupName("g"), exists);
  auto p = group->CreateProperty("Connected", exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(p->Value().IsEmpty());
  p->SetValue(true);
  auto q = group->CreateProperty("Connected", exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(q->Value(), Variant(true));
  EXPECT_EQ(group->Property("Connected")->Value(), Variant(true));
  // Names are exact.
  ExpectError(errc::kInvalidCall, [&] { group->Property("connected"); });
  // Property only looks up and never creates: a missing name is an error, not an empty value.
  ExpectError(errc::kInvalidCall, [&] { group->Property("DBMSVersion"); });
}

TEST(SharedProperty, PropertiesByPositionAreTheirOwnSet) {
  bool exists = false;
  auto group = OpenGroup(UniqueGroupName("g"), exists);
  // Positions are keys, not indexes into a sequence: negative numbers and the largest int32 are
  // valid, and 2 stays missing although 0 and 1 exist.
  for (std::int32_t position : {0, 1, -5, 2147483647}) {
    auto p = group->CreatePropertyByPosition(position, exists);
    EXPECT_FALSE(exists);
    p->SetValue(position);
  }
  for (std::int32_t position : {0, 1, -5, 2147483647}) {
    EXPECT_EQ(group->PropertyByPosition(position)->Value(), Variant(position));
  }
  ExpectError(errc::kInvalidCall, [&] { group->PropertyByPosition(2); });
  // Position 1 exists by now, yet the name "1" is unknown until it is created separately.
  ExpectError(errc::kInvalidCall, [&] { group->Property("1"); });
  group->CreateProperty("1", exists);
  EXPECT_FALSE(exists);
}

TEST(SharedProperty, StoresEveryKindOfValue) {
  bool exists = false;
  auto group = OpenGroup(UniqueGroupName("g"), exists);
  const std::vector<Variant> values = {Variant(),           Variant::Null(), Variant(false),
                                       Variant(0x00FFFFFF), Variant(2.5),    Variant("Y"),
                                       Variant(Bytes{1, 2})};
  for (std::size_t i = 0; i < values.size(); ++i) {
    group->CreateProperty("v" + std::to_string(i), exists)->SetValue(values[i]);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(group->Property("v" + std::to_string(i))->Value(), values[i]) << i;
  }
}

TEST(SharedProperty, ObjectReferencesAreSharedNotCopied) {
  const std::string name = UniqueGroupName("g");
  bool exists = false;
  auto set = std::make_shared<KeyedDictionary>();
  set->Add("sp_a", true);
  OpenGroup(name, exists)->CreateProperty("SupportedProc", exists)->SetValue(set);
  // Drops the test's own reference, so from here on the store alone keeps the dictionary alive.
  set.reset();

  auto one = OpenGroup(name, exists)->Property("SupportedProc")->Value().As<KeyedDictionary>();
  auto two = OpenGroup(name, exists)->Property("SupportedProc")->Value().As<KeyedDictionary>();
  EXPECT_EQ(one, two);
  // Added as "sp_a": the dictionary's keys ignore case, unlike the names of groups and properties.
  EXPECT_TRUE(one->Exists("SP_A"));
}

TEST(SharedProperty, ConcurrentCreationMakesOneGroupAndOnePropertyPerName) {
  const std::string name = UniqueGroupName("race");
  constexpr int kThreads = 8;
  std::atomic<int> created_groups{0}, created_properties{0};
  std::vector<std::shared_ptr<SharedPropertyGroup>> groups(kThreads);
  std::vector<std::shared_ptr<SharedProperty>> properties(kThreads);
  // Holds the threads back until all have been started, so that their calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is copied because it changes while the threads run. Each thread writes
    // only its own slot of the vectors, so they need no lock.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      bool exists = false;
      groups[t] = OpenGroup(name, exists);
      if (!exists) ++created_groups;
      properties[t] = groups[t]->CreatePropertyByPosition(3, exists);
      if (!exists) ++created_properties;
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(created_groups, 1);
  EXPECT_EQ(created_properties, 1);
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(groups[t], groups[0]);
    EXPECT_EQ(properties[t], properties[0]);
  }
}

TEST(SharedProperty, EachReadSeesAWholeWrite) {
  bool exists = false;
  auto property = OpenGroup(UniqueGroupName("g"), exists)->CreateProperty("p", exists);
  // Two long values of one repeated letter each: a read that caught half a write would show a mix
  // of both.
  const std::string a(4096, 'a'), b(4096, 'b');
  // Set before the writer starts, so the reader cannot meet the initial empty value.
  property->SetValue(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) property->SetValue(i % 2 ? a : b);
    stop = true;
  });
  while (!stop) {
    std::string v = property->Value().ToString();
    ASSERT_TRUE(v == a || v == b);
  }
  writer.join();
}

}  // namespace
}  // namespace velmora
