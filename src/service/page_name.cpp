#include "service/page_name.h"

#include "platform/error.h"

namespace velmora {

std::string PageName(const std::string& staged_name) {
  std::size_t end = staged_name.size();
  for (int count = 0; count < 4; ++count) {
    if (end == 0) throw Error(errc::kInvalidCall, "Velmora");
    --end;
    // Back over continuation bytes to the first byte of the character.
    while (end > 0 && (static_cast<unsigned char>(staged_name[end]) & 0xC0) == 0x80) --end;
  }
  return staged_name.substr(0, end) + ".asp";
}

}  // namespace velmora
