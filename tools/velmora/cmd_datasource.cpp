// datasource, proc-supported, type-name, actual-type, bind-type (placeholder)
#include "commands.h"

namespace velmora::cli {
void RegisterDataSourceCommands(CLI::App&) {}
}  // namespace velmora::cli
