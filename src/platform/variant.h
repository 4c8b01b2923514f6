// Number helpers of the automation coercions; the value type itself is public
// (velmora/variant.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "velmora/variant.h"

namespace velmora {

// Text to number as the automation coercion reads it: spaces around the number allowed,
// a sign, digits with an optional fraction and exponent. Type mismatch for anything else.
double ParseNumber(std::string_view text);

// A double rounded half to even into 32 bits; overflow outside the range.
std::int32_t RoundToLong(double value);

}  // namespace velmora
