// The Env in use, and its installer for tests (platform/env.h).
#include "platform/env.h"

#include <atomic>

namespace velmora {

namespace {
std::atomic<Env*> g_current{nullptr};
}  // namespace

Env& CurrentEnv() {
  Env* env = g_current.load(std::memory_order_acquire);
  return env ? *env : *Env::Default();
}

ScopedEnv::ScopedEnv(Env* env) : previous_(g_current.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() {
  g_current.store(previous_, std::memory_order_release);
}

}  // namespace velmora
