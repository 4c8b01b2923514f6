// parse DSN (placeholder)
#include "commands.h"

namespace velmora::cli {
void RegisterParseCommand(CLI::App&) {}
}  // namespace velmora::cli
