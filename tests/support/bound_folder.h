// A folder mounted at a second path for a test's scope (a bind mount; the tests run as root),
// read-only there when asked. Where the test process may not mount, mounted() is false and
// the test skips what needs it.
#pragma once

#include <string>

#include "support/fixtures.h"

namespace velmora::test {

class BoundFolder {
 public:
  explicit BoundFolder(const std::string& folder, bool read_only = false);
  ~BoundFolder();
  BoundFolder(const BoundFolder&) = delete;
  BoundFolder& operator=(const BoundFolder&) = delete;

  bool mounted() const { return mounted_; }
  // The second path of the folder.
  std::string path() const { return at_.path().string(); }

 private:
  void Unmount();
  TempDir at_;
  bool mounted_ = false;
};

}  // namespace velmora::test
