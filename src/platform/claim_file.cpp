// What the claims of every system share (platform/claim_file.h).
#include "platform/claim_file.h"

#include "platform/error.h"

namespace velmora {

void ClaimFile::ThrowHeldForReading() const {
  throw Error(errc::kPermissionDenied, "Velmora.ClaimFile",
              "The claims on " + path_ +
                  " are blocked: a process holds their range locked for reading, which no "
                  "converter does");
}

}  // namespace velmora
