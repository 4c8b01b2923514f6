// The office profile cache while another user swaps its folder: a user who can write the
// folder above the cache folder exchanges the cache folder for a link to a cache of theirs,
// back and forth, while the cache is looked up, copied from, kept and dropped. Nothing of
// theirs is ever read or copied, and nothing is ever written into their folder.
#include "platform/office/profile_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using office::ProfileCache;
using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kForeignMarker = "user/macro-of-another-user.xba";

// Exchanges the names a and b, whatever each is, in one step.
int ExchangeNames(const fs::path& a, const fs::path& b) {
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Every path below root with its kind, size, owner, mode and modification time.
std::string Listing(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    entries.push_back(fs::relative(it->path(), root).string() + " " + std::to_string(st.st_mode) +
                      " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

// Watches every folder below root (and root) for any access at all: a file or folder in them
// opened, read, listed, made, changed or removed.
class AccessWatch {
 public:
  explicit AccessWatch(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    // Listed before the first watch, so that the listing is no event.
    std::vector<fs::path> dirs = {root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory() && !entry.is_symlink()) dirs.push_back(entry.path());
    }
    for (const fs::path& dir : dirs) Add(dir);
  }
  ~AccessWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  AccessWatch(const AccessWatch&) = delete;
  AccessWatch& operator=(const AccessWatch&) = delete;

  // The events seen so far.
  int Events() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (!(event->mask & IN_IGNORED)) ++events_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events_;
  }

 private:
  void Add(const fs::path& dir) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS), 0);
  }
  int fd_;
  int events_ = 0;
};

TEST(ProfileCacheRaceTest, ACacheFolderSwappedForALinkToAnotherUsersIsNeverReadNorWritten) {
  TempDir dir(test::PrivateTempBase());
  // The installation the entries are keyed by.
  const fs::path program = dir.path() / "office/program";
  fs::create_directories(program);
  WriteFile((program / "soffice.bin").string(), "office");
  // A prepared profile to keep.
  const fs::path prepared = dir.path() / "prepared";
  fs::create_directories(prepared / "user/basic");
  WriteFile((prepared / "user/registrymodifications.xcu").string(), "<oor:items/>");
  WriteFile((prepared / "user/basic/Module1.xba").string(), "ours");

  const fs::path home = dir.path() / "home";
  fs::create_directory(home);
  ::chmod(home.c_str(), 0755);
  const fs::path cache = home / "cache";
  ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
  {
    const ProfileCache first = ProfileCache::Open(program.string(), "7.4");
    ASSERT_TRUE(first.usable());
    first.Keep(prepared.string());
    ASSERT_TRUE(first.Has());
  }

  // The other user's cache: a complete entry for the same installation, whose profile holds
  // a macro of theirs, reached through a link beside the cache folder.
  const fs::path foreign = dir.path() / "foreign";
  fs::create_directory(foreign);
  fs::copy(cache, foreign / "cache", fs::copy_options::recursive);
  fs::path entry;
  for (const auto& e : fs::directory_iterator(foreign / "cache/velmora")) entry = e.path();
  WriteFile((entry / "profile" / kForeignMarker).string(), "theirs");
  for (const auto& e : fs::recursive_directory_iterator(foreign)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
  const fs::path link = home / "link";
  fs::create_directory_symlink(foreign / "cache", link);
  const std::string foreign_before = Listing(foreign);
  AccessWatch watch(foreign);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      if (ExchangeNames(cache, link) == 0) ++swaps;
    }
  });
  const fs::path copies = dir.path() / "copies";
  fs::create_directory(copies);
  int copied = 0;
  int foreign_copies = 0;
  for (int i = 0; i < 600; ++i) {
    const ProfileCache cache_now = ProfileCache::Open(program.string(), "7.4");
    const fs::path copy = copies / std::to_string(i);
    if (cache_now.CopyTo(copy.string())) {
      ++copied;
      EXPECT_EQ(ReadFile((copy / "user/basic/Module1.xba").string()), "ours");
    }
    std::error_code ec;
    if (fs::exists(copy / kForeignMarker, ec)) ++foreign_copies;
    fs::remove_all(copy, ec);
    // Dropped and kept again now and then, so that writes race with the swaps as well.
    if (i % 5 == 4) {
      cache_now.Drop();
      cache_now.Keep(prepared.string());
    }
  }
  stop = true;
  swapper.join();
  if (fs::is_symlink(cache)) {
    ASSERT_EQ(ExchangeNames(cache, link), 0);
  }

  EXPECT_EQ(foreign_copies, 0) << "copied from the other user's profile";
  EXPECT_EQ(watch.Events(), 0) << "the other user's folder was read or written";
  EXPECT_EQ(Listing(foreign), foreign_before);
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(copied, 0) << "the cache was never usable between the swaps";
  // Nothing left beside the entry by the writes and removals that lost a race.
  for (const auto& e : fs::directory_iterator(cache / "velmora")) {
    EXPECT_EQ(e.path().filename().string().rfind("office-profile-", 0), 0u) << e.path();
  }
}

// A cache folder below a folder open to all, even a sticky one such as the system's temp
// folder, is not used: whoever may make names there may make the cache folder's name first.
TEST(ProfileCacheTest, IsNotUsedBelowAFolderOpenToAll) {
  TempDir dir;  // below the system's temp folder
  const fs::path program = dir.path() / "office/program";
  fs::create_directories(program);
  WriteFile((program / "soffice.bin").string(), "office");
  ScopedEnv xdg("XDG_CACHE_HOME", (dir.path() / "cache").c_str());
  struct stat st;
  ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &st), 0);
  if ((st.st_mode & S_IWOTH) == 0) GTEST_SKIP() << "the temp folder is not open to all";
  EXPECT_FALSE(ProfileCache::Open(program.string(), "7.4").usable());
  EXPECT_FALSE(fs::exists(dir.path() / "cache"));
}

}  // namespace
}  // namespace velmora
