// What the platform's system services give alike on every system, built on the parts each
// system implements (posix/system.cpp, win/system.cpp).
#include "platform/system.h"

#include <vector>

namespace velmora::sys {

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

}  // namespace velmora::sys
