// The office's new handler, set when the office loads the page converter: an allocation that
// fails (the office's memory limit, office_sandbox.h, refused it) ends the office with
// kOutOfMemoryExitCode instead of leaving a half-made object behind or a crash that looks
// like any other. Only async-signal-safe calls: the heap is exhausted.
#include "out_of_memory.h"

#include <unistd.h>

#include <new>

namespace {

[[noreturn]] void OutOfMemory() {
  static const char kWhy[] = "velmora: the office ran out of its memory limit\n";
  (void)!::write(2, kWhy, sizeof kWhy - 1);
  ::_exit(velmora::office::kOutOfMemoryExitCode);
}

[[maybe_unused]] const bool installed = (std::set_new_handler(&OutOfMemory), true);

}  // namespace
