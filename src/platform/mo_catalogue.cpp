/*
 * Reads the whole file into memory, takes the byte order from its first word, then walks two
 * parallel tables of lengths and offsets to pair each message with its translation. A word or
 * string reaching past the end of the data discards everything gathered so far.
 */
#include "platform/mo_catalogue.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmora {

std::optional<MoCatalogue> ReadMoCatalogue(const std::string& path) {
  // A path made from UTF-8 text, so that Windows opens it by its wide name.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t off, bool swap) -> std::optional<std::uint32_t> {
    // Copied out with memcpy because an offset taken from the file need not be aligned.
    if (off + 4 > data.size()) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, data.data() + off, 4);
    if (swap) v = __builtin_bswap32(v);
    return v;
  };
  auto magic = u32(0, false);
  if (!magic) return std::nullopt;
  bool swap;
  // Read unswapped, so the reversed constant means every later word needs its bytes swapped.
  if (*magic == 0x950412deU) {
    swap = false;
  } else if (*magic == 0xde120495U) {
    swap = true;
  } else {
    return std::nullopt;
  }
  auto count = u32(8, swap), originals = u32(12, swap), translations = u32(16, swap);
  if (!count || !originals || !translations) return std::nullopt;
  MoCatalogue catalogue;
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Entries take 8 bytes, length then offset: with the table at 28, entry 2 has them at 44 and
    // 48.
    auto olen = u32(*originals + 8ull * i, swap), ooff = u32(*originals + 8ull * i + 4, swap);
    auto tlen = u32(*translations + 8ull * i, swap);
    auto toff = u32(*translations + 8ull * i + 4, swap);
    if (!olen || !ooff || !tlen || !toff) return std::nullopt;
    if (std::size_t(*ooff) + *olen > data.size() || std::size_t(*toff) + *tlen > data.size()) {
      return std::nullopt;
    }
    std::string key = data.substr(*ooff, *olen);
    if (key.empty()) continue;  // the header entry
    // A plural entry holds its forms separated by NUL; the first is the singular.
    std::string value = data.substr(*toff, *tlen);
    // Without a NUL, find gives npos and substr keeps the whole string; for a repeated key,
    // emplace keeps the first.
    catalogue.emplace(key.substr(0, key.find('\0')), value.substr(0, value.find('\0')));
  }
  return catalogue;
}

}  // namespace velmora
