// The installation that the service commands work in, as its settings describe it.
#pragma once

#include <iosfwd>

namespace velmora::cli {

// Writes one "velmora: warning: ..." line to err when the settings cannot name the
// installation folder (no registry file, or no "Path" in it), saying what to do; the
// service would then look for its folders in the current folder's root. With
// make_folders, and "Path" set, makes the folders that must be there before the first
// conversion (<Path>/TWSystem/TWWEB). Never throws for a warning; a folder that cannot be
// made throws velmora::Error.
void CheckInstallation(std::ostream& err, bool make_folders);

}  // namespace velmora::cli
