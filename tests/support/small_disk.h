// A small file system (tmpfs) mounted on a folder for a test's scope, to run the component
// against a nearly full disk. Mounting needs the right to (root, as in CI); where the test
// process lacks it, mounted() is false and the test skips itself.
#pragma once

#include <cstdint>
#include <string>

namespace velmora::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of size bytes on dir (made when missing).
  SmallDisk(const std::string& dir, std::uint64_t size);
  // Unmounts it (lazily: whatever still holds a file there lets go later).
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // The errno of a failed mount.
  int error() const { return error_; }
  // Fills it with one file, "filler", until free_bytes are left (rounded to its pages);
  // false when that much is not free.
  bool LeaveFree(std::uint64_t free_bytes);
  // Removes the filler.
  void Empty();

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace velmora::test
