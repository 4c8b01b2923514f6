/*
 * Walks a text one UTF-8 sequence at a time and builds a quoted JSON string, copying longer
 * sequences whole and escaping single bytes where needed.
 */
#include "json_text.h"

#include <cstdio>

#include "utf8.h"

namespace velmora::cli {

std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(text, i, c);
    // Only the one byte is passed over, so decoding resumes at the next and a broken sequence can
    // give several U+FFFD.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    const char byte = text[i++];
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += byte;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velmora::cli
