// Hiding secrets of connection strings in what the command prints.
#pragma once

#include <string>

namespace velmora::cli {

// text with the values of Pwd and Password (letter case ignored) replaced by ***, for
// connection strings like "Driver=...;Uid=u;Pwd=secret" and braced values "Pwd={a;b}".
std::string MaskPasswords(const std::string& text);

}  // namespace velmora::cli
