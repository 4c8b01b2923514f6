// The page a report had before it was converted again (after a new upload of its document)
// and the files beside it: read from the store just before the write-back that records the
// new page, and removed from the page folder once the new page is committed, so that every
// conversion of a report does not leave one more page and its pictures for good.
#pragma once

#include <string>
#include <vector>

#include "platform/odbc/connection.h"
#include "platform/variant.h"

namespace velmora::previous_pages {

// The page references ("Doc/<page>") that the report name's rows holding document record
// now, each once, in the order of the rows; none when they record none. Asked just before
// the write-back, of the rows it is to change. Throws what the database throws.
std::vector<std::string> Read(odbc::Connection& connection, const std::string& name,
                              const Variant& document);

// Of references (read before a write-back that is now committed), those that no row of the
// store names any more, in t_RPT_EISDOC's FPath or t_Zq_RptGroup's FAspPage: another
// report's row (or another row of the same report) may record the same page. Throws what
// the database throws; a caller that cannot ask keeps every page.
std::vector<std::string> Unnamed(odbc::Connection& connection,
                                 const std::vector<std::string>& references);

// Removes from the page folder the page of each reference and exactly the files the
// conversion placed beside it: the names of the page's own shape (for "Doc/<base>.asp":
// <base>.asp itself, <base>_asp_* (the office's pictures) and <base>_files (Word's and
// Excel's folder of a page's files)), each taken into a private folder and removed with it,
// so that no link is followed. A reference of any other shape ("Doc/" and a plain page name
// ending ".asp") names nothing to remove, and current (the page reference just recorded) is
// never removed. Returns a warning for what could not be removed ("" when all of it went or
// was gone already). Never throws.
std::string Remove(const std::vector<std::string>& references, const std::string& current);

}  // namespace velmora::previous_pages
