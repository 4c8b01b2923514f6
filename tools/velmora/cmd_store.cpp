// store init | upload | list (placeholder until the report store lands)
#include "commands.h"

namespace velmora::cli {
void RegisterStoreCommands(CLI::App&) {}
}  // namespace velmora::cli
