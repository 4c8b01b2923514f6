// The system's notice of fork (process_state.h): Windows makes no process by copying
// another, so there is nothing to note.
#include "platform/process_state.h"

namespace velmora {

void NoteForks(void (*)()) {}

}  // namespace velmora
