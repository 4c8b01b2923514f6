// Globals: translation of the component's fixed messages into the caller's language.
#pragma once

#include <string>

namespace velmora {

// The message text in the language language_id. Blank text gives ""; the language "CHS"
// (upper-cased, not trimmed) gives the text as passed; otherwise the trimmed text is looked
// up in the thread's cached loader ("Mossgrove" catalogues), falling back to the trimmed
// text on any failure. Never throws, and leaves the thread's pending error record as it
// found it.
std::string LocalizeText(std::string text, std::string language_id);

}  // namespace velmora
