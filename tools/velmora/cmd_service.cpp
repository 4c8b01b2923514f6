// process-all DSN NAME, delete-doc STAGED_FILE: one operation each, as the class performs it.
#include "commands.h"
#include "velmora/process.h"

namespace velmora::cli {

// Both actions build a new CProcess for each run, so no state passes from one operation to
// another. The operation's result text goes to ReportResult, which yields the exit code.
void RegisterServiceCommands(CLI::App& app) {
  {
    auto* command = app.add_subcommand("process-all", "convert one report into its web page");
    auto dsn = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    command->add_option("DSN", *dsn, "connection description ('-': $VELMORA_DSN)")->required();
    command->add_option("NAME", *name, "report name")->required();
    SetAction(command, [dsn, name]() {
      CProcess process;
      // Only the connection description is resolved first; the report name is passed on as typed,
      // without trimming.
      return ReportResult(process.ProcessAll(ResolveDsn(*dsn), *name));
    });
  }
  {
    auto* command = app.add_subcommand("delete-doc", "delete a staging file");
    auto file = std::make_shared<std::string>();
    command->add_option("STAGED_FILE", *file, "staged file name")->required();
    SetAction(command, [file]() {
      CProcess process;
      // No connection description is involved: the staged file name is all that DeleteDoc is
      // given.
      return ReportResult(process.DeleteDoc(*file));
    });
  }
}

}  // namespace velmora::cli
