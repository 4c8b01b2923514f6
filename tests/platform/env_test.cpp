// The Env in use and the fault-injecting Env of the tests: installed for a scope, nested, and
// failing as the real system fails.
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"
#include "support/fault_injection_env.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::FaultInjectionEnv;

TEST(Env, ScopedEnvsNestAndPutBackWhatTheyReplaced) {
  EXPECT_EQ(&CurrentEnv(), Env::Default());
  EnvWrapper outer, inner;
  {
    ScopedEnv a(&outer);
    EXPECT_EQ(&CurrentEnv(), &outer);
    {
      ScopedEnv b(&inner);
      EXPECT_EQ(&CurrentEnv(), &inner);
    }
    EXPECT_EQ(&CurrentEnv(), &outer);
  }
  EXPECT_EQ(&CurrentEnv(), Env::Default());
}

// The injected disk-full error is the one a real full device gives, but for the path.
TEST(Env, AnInjectedFullDiskFailsAsARealOne) {
  const Error real = test::CaptureError([] {
    fs::AppendTextStream full("/dev/full");
    full.WriteLine("x");
  });
  test::TempDir dir;
  const std::string path = dir / "page.asp";
  FaultInjectionEnv env;
  ScopedEnv scoped(&env);
  env.FillDiskAfter(0);
  const Error injected = test::CaptureError([&] {
    fs::AppendTextStream page(path);
    page.WriteLine("x");
  });
  EXPECT_EQ(injected.number(), real.number());
  EXPECT_EQ(injected.source(), real.source());
  EXPECT_EQ(injected.description(), "No space left on device: " + path);
  EXPECT_EQ(real.description(), "No space left on device: /dev/full");
}

// A write that the disk cuts short leaves what fit in the file, and the file's discarding
// takes it away whole.
TEST(Env, AFileCutShortByAFullDiskKeepsWhatFitUntilDiscarded) {
  test::TempDir dir;
  const std::string path = dir / "staged.DOC";
  FaultInjectionEnv env;
  ScopedEnv scoped(&env);
  env.FillDiskAfter(4, "*.DOC");
  fs::BinaryFile file(path);
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Error e = test::CaptureError([&] { file.Write(bytes, sizeof bytes); });
  EXPECT_EQ(e.description(), "No space left on device: " + path);
  EXPECT_EQ(std::filesystem::file_size(path), 4u);
  EXPECT_EQ(env.injected(), 1);
  file.Discard();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A fault falls on the next call of its kind on a matching path, once.
TEST(Env, AFaultFallsOnceOnTheNextMatchingCall) {
  test::TempDir dir;
  FaultInjectionEnv env;
  ScopedEnv scoped(&env);
  env.FailNext(FaultInjectionEnv::Op::kDelete, "*/b?", EACCES);
  for (const char* name : {"a1", "b1", "b2"}) ASSERT_TRUE(fs::CreateNewFile(dir / name));
  fs::DeleteFile(dir / "a1");
  const Error e = test::CaptureError([&] { fs::DeleteFile(dir / "b1"); });
  EXPECT_EQ(e.number(), errc::kPermissionDenied);
  EXPECT_TRUE(fs::FileExists(dir / "b1"));
  fs::DeleteFile(dir / "b1");
  fs::DeleteFile(dir / "b2");
  EXPECT_EQ(env.injected(), 1);
}

}  // namespace
}  // namespace velmora
