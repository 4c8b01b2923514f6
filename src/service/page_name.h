// The name of the web page made from a staged file, the one rule that the page written and
// the page recorded in the database both follow.
#pragma once

#include <string>

namespace velmora {

// The staged file name without its last four characters (UTF-8 characters, not bytes),
// followed by ".asp": rpt20240131174502.DOC gives rpt20240131174502.asp. Throws Error 5
// when the name has fewer than four characters.
std::string PageName(const std::string& staged_name);

}  // namespace velmora
