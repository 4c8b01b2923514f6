// What the platform's system services give alike on every system, written once over the Env
// in use (platform/env.h).
#include "platform/system.h"

#include <vector>

namespace velmora::sys {

bool Is64BitWindows() {
  return CurrentEnv().Is64BitWindows();
}

void RandomBytes(void* out, std::size_t size) {
  CurrentEnv().RandomBytes(out, size);
}

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (bytes > 0) RandomBytes(raw.data(), raw.size());
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string ModuleFolder() {
  return CurrentEnv().ModuleFolder();
}

std::string TemporaryFolder() {
  return CurrentEnv().TemporaryFolder();
}

std::string ProcessOwner() {
  return CurrentEnv().ProcessOwner();
}

OwnerState OwnerOf(const std::string& owner) {
  return CurrentEnv().OwnerOf(owner);
}

}  // namespace velmora::sys
