/*
 * Trims, folds and searches text byte by byte without using the locale, so bytes outside ASCII
 * must match exactly.
 */
#include "platform/text.h"

namespace velmora {

// Returns a view into the caller's characters, which must outlive it; text of spaces alone gives
// an empty view.
std::string_view Trim(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string TrimCopy(std::string_view text) {
  return std::string(Trim(text));
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// An empty needle has no letter and is found at 0 by the plain search. "a1B" searched for "1b"
// gives 1.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  bool has_letter = false;
  for (char c : needle) has_letter = has_letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (!has_letter) return haystack.find(needle);  // nothing to fold: the plain search
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

}  // namespace velmora
