/*
 * Exchanges two names on disk from a background thread, and records what happens to a folder tree.
 * NameSwapper's thread calls ExchangeNames and counts its successes, and the destructor uses that
 * count to restore the start. AccessWatch counts inotify events, while StampedTree turns a tree
 * into text, so that two results can be compared.
 */
#include "support/folder_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace velmora::test {

namespace fs = std::filesystem;

int ExchangeNames(const fs::path& a, const fs::path& b) {
  // Through the system call: older C libraries have no renameat2.
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

NameSwapper::NameSwapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      if (ExchangeNames(a_, b_) == 0) ++swaps_;
    }
  });
}

NameSwapper::~NameSwapper() {
  stop_ = true;
  thread_.join();
  // The count is final once the thread is joined. After 7 exchanges the names are swapped and one
  // more puts them back; after 8 they already stand as at the start.
  if (swaps_ % 2 != 0) {
    EXPECT_EQ(ExchangeNames(a_, b_), 0);
  }
}

AccessWatch::AccessWatch(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  EXPECT_GE(fd_, 0);
  // Listed before the first watch, so that the listing is no access.
  std::vector<fs::path> dirs = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, and so would the watch, which would then report on a folder
    // outside the tree.
    if (entry.is_directory() && !entry.is_symlink()) dirs.push_back(entry.path());
  }
  // An inotify watch does not reach into subfolders, so each folder needs its own.
  for (const fs::path& dir : dirs) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS), 0) << dir;
  }
}

AccessWatch::~AccessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int AccessWatch::Events() {
  alignas(inotify_event) char buffer[65536];
  ssize_t n;
  // The descriptor does not block: read fails once the queue is empty, which ends the loop.
  while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The kernel sends IN_IGNORED when a watch ends, which is no access.
      if (!(event->mask & IN_IGNORED)) ++events_;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return events_;
}

std::string StampedTree(const fs::path& root) {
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
  // Directory iteration has no fixed order; sorting makes equal trees give equal text.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

}  // namespace velmora::test
