/*
 * Derives a page's name and folder from a staged file's name, and explains why a staged name is
 * unusable. PageName checks only the length, so separators and ".." pass through it unless
 * WhyNoStagedName is asked first.
 */
#include "service/page_name.h"

#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/system.h"

namespace velmora {

std::string PageName(const std::string& staged_name) {
  std::size_t end = staged_name.size();
  for (int count = 0; count < 4; ++count) {
    // "abc" runs out on the fourth round and throws, while ".DOC" passes and gives ".asp".
    if (end == 0) throw Error(errc::kInvalidCall, "Velmora");
    // This may land inside a multi-byte character: "报.DOC" has 7 bytes, and four steps leave the 3
    // bytes of "报".
    --end;
    // Back over continuation bytes to the first byte of the character.
    while (end > 0 && (static_cast<unsigned char>(staged_name[end]) & 0xC0) == 0x80) --end;
  }
  return staged_name.substr(0, end) + ".asp";
}

std::string PageFolder() {
  // Callers append the file name directly to this result.
  return sys::JoinFolder(GetWebPath(), "M_Eis");
}

std::string WhyNoStagedName(const std::string& staged_name) {
  // The longest file name most file systems hold, in bytes.
  constexpr std::size_t kNameLimit = 255;
  // A long name is not repeated in the description.
  const std::string shown = staged_name.size() <= kNameLimit
                                ? "\"" + staged_name + "\""
                                : "of " + std::to_string(staged_name.size()) + " bytes";
  if (staged_name.empty()) return "The staged file name is empty";
  if (staged_name.find_first_of("/\\") != std::string::npos) {
    return "The staged file name " + shown +
           " holds a path separator; it must be a plain file name";
  }
  if (staged_name.find("..") != std::string::npos) {
    return "The staged file name " + shown + " holds \"..\"; it must be a plain file name";
  }
  if (staged_name.find('\0') != std::string::npos) {
    return "The staged file name holds a NUL character; it must be a plain file name";
  }
  if (staged_name.size() >= 4) {
    const std::size_t page = PageName(staged_name).size();
    // The page name is measured, not the staged one: 252 ASCII characters plus ".DOC" make 256
    // bytes and are refused.
    if (page > kNameLimit) {
      return "The page name of the staged file name " + shown + " is " + std::to_string(page) +
             " bytes long; a file name holds at most " + std::to_string(kNameLimit);
    }
  }
  return "";
}

}  // namespace velmora
