// Whether a folder tree belongs to the running user alone, for a command that builds a
// whole installation inside a folder it is given (the demo): a tree that another user may
// change, or that leads elsewhere through a link, would have it write where that user
// chose.
#pragma once

#include <optional>
#include <string>

namespace velmora::fs {

// Looks at root and at everything under it, following no link. Returns nullopt when root
// is missing, or when every entry is the running user's own: no symbolic link (or other
// redirection of the system's), nothing owned by another user, no folder that others may
// write to (its group may, when that is the user's own group). Otherwise a description of the first
// entry found that is not, naming it. Never throws for what it finds; an entry that cannot be
// looked at counts as not the user's.
std::optional<std::string> ForeignEntry(const std::string& root);

}  // namespace velmora::fs
