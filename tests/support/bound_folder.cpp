#include "support/bound_folder.h"

#include <cstdlib>

namespace velmora::test {

BoundFolder::BoundFolder(const std::string& folder, bool read_only) {
  const std::string at = path();
  mounted_ = std::system(("mount --bind '" + folder + "' '" + at + "' 2>/dev/null").c_str()) == 0;
  if (mounted_ && read_only &&
      std::system(("mount -o remount,bind,ro '" + at + "' 2>/dev/null").c_str()) != 0) {
    Unmount();
  }
}

BoundFolder::~BoundFolder() {
  // Must come before at_ is destroyed, whose recursive delete would otherwise go through the mount
  // into the bound folder's own files.
  Unmount();
}

void BoundFolder::Unmount() {
  // Called from the destructor too, which has no way to report a failure.
  if (mounted_) (void)!std::system(("umount '" + path() + "'").c_str());
  mounted_ = false;
}

}  // namespace velmora::test
