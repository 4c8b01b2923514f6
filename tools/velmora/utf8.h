// UTF-8 as the command's output needs it: the characters of a name, one at a time.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::cli {

// The length of the well-formed UTF-8 sequence that starts text[i] (1 to 4), with its
// character in c; 0 when the bytes there form none (c is then left unspecified).
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& c);

}  // namespace velmora::cli
