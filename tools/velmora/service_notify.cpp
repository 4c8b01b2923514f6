#include "service_notify.h"

#include <systemd/sd-daemon.h>

namespace velmora::cli {

void NotifyServiceManager(const char* state) {
  // Without NOTIFY_SOCKET this is a no-op; a failure to send is not the command's.
  sd_notify(0, state);
}

}  // namespace velmora::cli
