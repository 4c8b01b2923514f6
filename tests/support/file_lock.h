// A lock on a range of a file, as another process would hold it: an open file description
// lock (F_OFD_SETLK) of its own descriptor, dropped with the descriptor when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::test {

class HeldFileLock {
 public:
  enum class Kind { kRead, kWrite };

  // Opens path (read-only for a read lock, read-write for a write lock) and locks length
  // bytes from start (0: to the end of the file, however long it grows) without waiting.
  // held() tells whether both worked.
  HeldFileLock(const std::string& path, Kind kind, off_t start, off_t length);
  ~HeldFileLock();
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;

  bool held() const { return held_; }
  // Unlocks the range and closes the descriptor; true when the unlock worked.
  bool Release();

 private:
  int fd_ = -1;
  bool held_ = false;
  off_t start_;
  off_t length_;
};

}  // namespace velmora::test
