// The system's notice of fork (process_state.h): pthread_atfork's handler in the child.
#include <pthread.h>

#include <atomic>

#include "platform/process_state.h"

namespace velmora {

namespace {
std::atomic<void (*)()> g_in_child{nullptr};

void InChild() {
  if (void (*handler)() = g_in_child.load(std::memory_order_acquire)) handler();
}
}  // namespace

void NoteForks(void (*in_child)()) {
  void (*none)() = nullptr;
  if (g_in_child.compare_exchange_strong(none, in_child)) {
    ::pthread_atfork(nullptr, nullptr, &InChild);
  }
}

}  // namespace velmora
