/*
 * Copies a connection string item by item, splitting it at semicolons, and writes *** in place of
 * the value of a password key. The other items, the separators and the key's own spelling and
 * spacing are kept.
 */
#include "mask.h"

#include "platform/text.h"

namespace velmora::cli {

std::string MaskPasswords(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    std::size_t eq = text.find('=', pos);
    // An '=' beyond the next ';' belongs to a later item, so this item has no key and is copied as
    // it stands.
    if (eq != std::string::npos && (end == std::string::npos || eq < end)) {
      std::string_view key = Trim(std::string_view(text).substr(pos, eq - pos));
      std::size_t value_begin = eq + 1;
      while (value_begin < text.size() && text[value_begin] == ' ') ++value_begin;
      if (value_begin < text.size() && text[value_begin] == '{') {
        std::size_t close = text.find('}', value_begin);
        // In "Pwd={a;b};Uid=u" the first ';' found lies inside the braces; searching again from
        // '}' moves end to the one before Uid. With no '}' the value runs to the end of the text.
        end = close == std::string::npos ? std::string::npos : text.find(';', close);
      }
      if (EqualsNoCase(key, "Pwd") || EqualsNoCase(key, "Password")) {
        out.append(text, pos, eq + 1 - pos);
        out += "***";
      } else {
        out.append(text, pos, (end == std::string::npos ? text.size() : end) - pos);
      }
    } else {
      out.append(text, pos, (end == std::string::npos ? text.size() : end) - pos);
    }
    if (end == std::string::npos) break;
    out += ';';
    pos = end + 1;
  }
  return out;
}

}  // namespace velmora::cli
