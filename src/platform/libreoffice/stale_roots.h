// The sweep of what earlier processes left: profile roots (office_root.h) whose host process
// is gone without cleaning up (killed, or ended without its exit handlers), with the socket
// files they list.
#pragma once

namespace velmora::office {

// Removes the profile roots (and the sockets they list) of offices whose host process is
// gone without cleaning up (killed, or ended without its exit handlers). Runs when the
// pool is made; only roots of this user, made in this pid namespace, are looked at.
void RemoveStaleLeftovers();

}  // namespace velmora::office
