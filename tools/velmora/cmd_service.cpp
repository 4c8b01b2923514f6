// process-all, binary-read, upd-img-and-path, delete-doc (placeholder)
#include "commands.h"

namespace velmora::cli {
void RegisterServiceCommands(CLI::App&) {}
}  // namespace velmora::cli
