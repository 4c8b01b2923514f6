// The name of the web page made from a staged file, the one rule that the page written and
// the page recorded in the database both follow.
#pragma once

#include <string>

namespace velmora {

// The staged file name without its last four characters (UTF-8 characters, not bytes),
// followed by ".asp": rpt20240131174502.DOC gives rpt20240131174502.asp. Throws Error 5
// when the name has fewer than four characters.
std::string PageName(const std::string& staged_name);

// The page folder (<web path>/M_Eis/), from a fresh look-up of the web path.
std::string PageFolder();

// Why staged_name is no plain file name that the staging step could have made, and so
// names no page of the page folder: empty, a path separator ("/" or "\\"), "..", a
// character that no file name may hold, or a page name longer than a file name may be
// (255 bytes). "" when it is one.
std::string WhyNoStagedName(const std::string& staged_name);

}  // namespace velmora
