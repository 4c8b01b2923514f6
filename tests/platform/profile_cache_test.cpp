// The office profile cache while another user swaps its folder: a user who can write the
// folder above the cache folder exchanges the cache folder for a link to a cache of theirs,
// back and forth, while the cache is looked up, copied from, kept and dropped. Nothing of
// theirs is ever read or copied, and nothing is ever written into their folder.
#include "platform/libreoffice/profile_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"
#include "support/folder_swap.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using office::ProfileCache;
using test::ReadFile;
using test::ScopedVariable;
using test::TempDir;
using test::WriteFile;

constexpr const char* kForeignMacro = "user/basic/Standard/Theirs.xba";

// An installation the entries are keyed by, below dir: only its program file counts.
std::string MakeInstallation(const fs::path& dir) {
  const fs::path program = dir / "office/program";
  fs::create_directories(program);
  WriteFile((program / "soffice.bin").string(), "office");
  return program.string();
}

TEST(ProfileCacheRaceTest, ACacheFolderSwappedForALinkToAnotherUsersIsNeverReadNorWritten) {
  TempDir dir(test::PrivateTempBase());
  const std::string program = MakeInstallation(dir.path());
  // A prepared profile to keep.
  const fs::path prepared = dir.path() / "prepared";
  fs::create_directories(prepared / "user/basic/Standard");
  WriteFile((prepared / "user/registrymodifications.xcu").string(), "<oor:items/>");
  WriteFile((prepared / "user/basic/Standard/Module1.xba").string(), "ours");
  // The cache folder, in a folder that passes every check: the other user's access to it is
  // what the swaps stand for.
  const fs::path home = dir.path() / "home";
  fs::create_directory(home);
  ::chmod(home.c_str(), 0755);
  const fs::path cache = home / "cache";
  ScopedVariable xdg("XDG_CACHE_HOME", cache.c_str());
  {
    const ProfileCache first = ProfileCache::Open(program, "7.4");
    ASSERT_TRUE(first.usable());
    first.Keep(prepared.string());
    ASSERT_TRUE(first.Has());
  }
  // The other user's cache: a complete entry for the same installation whose profile holds
  // a macro of theirs, reached through a link beside the cache folder.
  const fs::path foreign = dir.path() / "other/cache";
  fs::create_directories(foreign.parent_path());
  fs::copy(cache, foreign, fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(foreign / "velmora")) {
    WriteFile((entry.path() / "profile" / kForeignMacro).string(), "theirs");
  }
  for (const auto& entry : fs::recursive_directory_iterator(foreign.parent_path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
  }
  ASSERT_EQ(::chown(foreign.parent_path().c_str(), test::kOtherUser, test::kOtherUser), 0);
  const fs::path link = home / "link";
  fs::create_directory_symlink(foreign, link);
  const std::string foreign_before = test::StampedTree(foreign.parent_path());
  test::AccessWatch watch(foreign.parent_path());

  const fs::path copies = dir.path() / "copies";
  fs::create_directory(copies);
  int copied = 0;
  int foreign_copies = 0;
  int swaps = 0;
  {
    test::NameSwapper swapper(cache, link);
    for (int i = 0; i < 600; ++i) {
      const ProfileCache now = ProfileCache::Open(program, "7.4");
      const fs::path copy = copies / std::to_string(i);
      if (now.CopyTo(copy.string())) {
        ++copied;
        EXPECT_EQ(ReadFile((copy / "user/basic/Standard/Module1.xba").string()), "ours");
      }
      std::error_code ec;
      if (fs::exists(copy / kForeignMacro, ec)) ++foreign_copies;
      fs::remove_all(copy, ec);
      // Dropped and kept again now and then, so that writes race with the swaps as well.
      if (i % 5 == 4) {
        now.Drop();
        now.Keep(prepared.string());
      }
    }
    swaps = swapper.swaps();
  }

  EXPECT_EQ(foreign_copies, 0) << "copied from the other user's profile";
  EXPECT_EQ(watch.Events(), 0) << "the other user's folder was read or written";
  EXPECT_EQ(test::StampedTree(foreign.parent_path()), foreign_before);
  EXPECT_GT(swaps, 0);
  EXPECT_GT(copied, 0) << "the cache was never usable between the swaps";
  // Nothing left beside the entry by the writes and removals that lost a race.
  ASSERT_FALSE(fs::is_symlink(cache));
  for (const auto& entry : fs::directory_iterator(cache / "velmora")) {
    EXPECT_EQ(entry.path().filename().string().rfind("office-profile-", 0), 0u) << entry.path();
  }
}

// A cache folder below a folder open to all, even a sticky one such as the system's temp
// folder, is not used: whoever may make names there may take the cache folder's name first.
TEST(ProfileCacheTest, IsNotUsedBelowAFolderOpenToAll) {
  struct stat st;
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &st), 0);
  if ((st.st_mode & S_IWOTH) == 0) GTEST_SKIP() << "the temp folder is not open to all";
  TempDir dir;  // below the system's temp folder
  const std::string program = MakeInstallation(dir.path());
  ScopedVariable xdg("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
  EXPECT_FALSE(ProfileCache::Open(program, "7.4").usable());
  EXPECT_FALSE(fs::exists(dir.path() / "cache")) << "made below a folder open to all";
}

}  // namespace
}  // namespace velmora
