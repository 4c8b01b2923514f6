// The identity of a page folder: a small file, .page-folder-id, that the first watcher to
// use the folder makes there with a random identifier. Watchers on several hosts that share
// a store record it with their heartbeats, so that two of them writing their pages to two
// different folders (which the web front end cannot both see) are told apart from two that
// reach one shared folder by different paths.
#pragma once

#include <string>

namespace velmora::cli {

// The name of the identity file in a page folder.
inline constexpr const char* kFolderIdFile = ".page-folder-id";

// The identity of folder (made when missing, with the folder itself): read from its identity
// file, or, when there is none, a new random one (32 hexadecimal digits) written whole to a
// file of its own, synced and linked in under the identity file's name, so that of several
// first writers one wins and the others read its identity; the folder is synced after.
// Throws velmora::Error when the folder or the file cannot be made or read.
std::string PageFolderIdentity(const std::string& folder);

}  // namespace velmora::cli
