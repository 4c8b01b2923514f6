// demo [--dir DIR] (placeholder until the report store commands land)
#include "demo.h"

namespace velmora::cli {
void RegisterDemoCommand(CLI::App&) {}
}  // namespace velmora::cli
