// Another user at work beside a folder of the tests: swapping it for a link, back and forth,
// and every access to a folder tree of theirs seen.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace velmora::test {

// Exchanges the names a and b (in one folder), whatever each is, in one step; 0, else -1.
int ExchangeNames(const std::filesystem::path& a, const std::filesystem::path& b);

// A thread that exchanges the names a and b over and over until it is destroyed, which leaves
// a with what it named at the start.
class NameSwapper {
 public:
  NameSwapper(std::filesystem::path a, std::filesystem::path b);
  ~NameSwapper();
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // The exchanges made so far.
  int swaps() const { return swaps_; }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// Watches every folder of the tree at root (made before) for any access at all: a file or
// folder in it opened, read, listed, made, changed or removed.
class AccessWatch {
 public:
  explicit AccessWatch(const std::filesystem::path& root);
  ~AccessWatch();
  AccessWatch(const AccessWatch&) = delete;
  AccessWatch& operator=(const AccessWatch&) = delete;

  // The accesses seen so far.
  int Events();

 private:
  int fd_;
  int events_ = 0;
};

// A user other than the tests' (which run as root, or as a user who may give files away).
constexpr unsigned kOtherUser = 65534;

// Every path below root with its kind, owner, size and modification time.
std::string StampedTree(const std::filesystem::path& root);

}  // namespace velmora::test
