// The claims of platform/claim_file.h, written once over the locks of the Env in use.
#include "platform/claim_file.h"

#include "platform/error.h"

namespace velmora {

namespace {
// Keeps the low 61 bits, so 2^61 + 5 and 5 name the same slot.
constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << 61) - 1;
}  // namespace

ClaimFile::ClaimFile(const std::string& path)
    : path_(path), locks_(CurrentEnv().OpenFileLocks(path)) {}

ClaimFile::~ClaimFile() {
  // The set holds reduced slots, so they go to Unlock without masking.
  for (const std::uint64_t slot : held_) locks_->Unlock(slot);
}

bool ClaimFile::TryClaim(std::uint64_t slot) {
  slot &= kSlotMask;
  // TryLock must not be called for a slot already held. Repeated claims are not counted: one
  // Release gives the slot back.
  if (held_.count(slot) != 0) return true;
  switch (locks_->TryLock(slot)) {
    case SlotLock::kLocked:
      held_.insert(slot);
      return true;
    case SlotLock::kTaken:
      return false;
    case SlotLock::kHeldForReading:
      break;
  }
  throw Error(errc::kPermissionDenied, "Velmora.ClaimFile",
              "The claims on " + path_ +
                  " are blocked: a process holds their range locked for reading, which no "
                  "converter does");
}

void ClaimFile::Release(std::uint64_t slot) noexcept {
  slot &= kSlotMask;
  // A slot never claimed, or already released, stops here, since Unlock takes only slots this
  // object locked.
  if (held_.erase(slot) == 0) return;
  locks_->Unlock(slot);
}

std::shared_mutex& DriverOpensGuard() {
  static auto* guard = new std::shared_mutex;  // never destroyed: used up to the process's end
  return *guard;
}

// The caller must keep the returned lock; discarding it releases the guard at once.
std::shared_lock<std::shared_mutex> HoldDriverOpens() {
  return std::shared_lock<std::shared_mutex>(DriverOpensGuard());
}

}  // namespace velmora
