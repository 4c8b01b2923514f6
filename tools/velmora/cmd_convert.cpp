// convert, demo (placeholder until the conversion lands)
#include "commands.h"

namespace velmora::cli {
void RegisterConvertCommands(CLI::App&) {}
}  // namespace velmora::cli
