// JSON text for the command's machine-readable output.
#pragma once

#include <string>

namespace velmora::cli {

// text as a JSON string, quotes included: UTF-8 passes through as it is; '"', '\\' and every
// control character (U+0000 to U+001F, U+007F) are escaped (\n, \r, \t, \b, \f, else
// \u00XX); a byte that begins no well-formed UTF-8 sequence becomes U+FFFD, so that the
// result is always valid JSON.
std::string JsonQuoted(const std::string& text);

}  // namespace velmora::cli
