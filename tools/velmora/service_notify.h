// Tells the service manager how a long-running command stands, when one started it with a
// notification socket (systemd's Type=notify: NOTIFY_SOCKET in the environment); otherwise
// does nothing. Never fails.
#pragma once

namespace velmora::cli {

// state: "READY=1", "STOPPING=1", "STATUS=...", as sd_notify(3) takes them.
void NotifyServiceManager(const char* state);

}  // namespace velmora::cli
