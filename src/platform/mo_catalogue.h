// A compiled gettext message catalogue (.mo), read whole: the singular translation of every
// message by its key.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace velmora {

using MoCatalogue = std::unordered_map<std::string, std::string>;

// The catalogue in the file at path (a UTF-8 path); nullopt when the file is missing,
// unreadable or not a well-formed catalogue of either byte order.
std::optional<MoCatalogue> ReadMoCatalogue(const std::string& path);

}  // namespace velmora
