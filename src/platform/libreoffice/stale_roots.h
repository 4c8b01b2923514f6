// The owner files of profile roots (office_root.h), and the sweep of what earlier processes
// left: profile roots whose host process is gone without cleaning up (killed, or ended
// without its exit handlers), with the socket files they list. Both by the rules of
// platform/owner_files.h, which the service's leftovers follow too.
#pragma once

#include <string>

namespace velmora::office {

// Makes the owner file of the profile root root (root/owner), naming this process, whole or
// not at all, right after the root is made and before anything else goes into it. Throws
// velmora::Error when it cannot be made (a full disk): a root without its owner would look
// left behind to another sweep.
void WriteOwner(const std::string& root);

// Removes the profile roots (and the sockets they list) of offices whose host process is
// gone without cleaning up (killed, or ended without its exit handlers). Runs when the
// pool is made and from time to time while it is used; only roots of this user, made in
// this pid namespace and boot, are looked at, and one that another process holds locked
// (another sweep removing it, or anyone else) is skipped at once, never waited on.
void RemoveStaleLeftovers();

}  // namespace velmora::office
