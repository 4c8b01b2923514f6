// The velmora command: shared pieces of the subcommands.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>

namespace velmora::cli {

// Exit statuses of the command line.
inline constexpr int kExitOk = 0;       // the operation's result text is ""
inline constexpr int kExitMessage = 1;  // the result is a message, printed on stdout
inline constexpr int kExitFailed = 2;   // the call failed: "velmora: error N: DESC" on stderr
inline constexpr int kExitUsage = 64;   // usage error
// A run stopped by a signal (SIGINT, SIGTERM) exits with this plus the signal's number, as the
// shell reports a process that the signal ended.
inline constexpr int kExitSignalled = 128;

// A subcommand's body; returns the exit status. A velmora::Error escaping it is reported
// by main as a failed call.
using Action = std::function<int()>;

// Registers a subcommand's body; main runs the one the user chose.
void SetAction(CLI::App* command, Action action);

// A DSN argument: "-" means the environment variable VELMORA_DSN.
std::string ResolveDsn(const std::string& argument);

// A connection description that a command which converts (convert, watch) refuses before
// it starts anything: main prints "velmora: " and the text on standard error and exits
// with kExitUsage, which the service's unit does not restart on.
struct RefusedDescription : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Throws RefusedDescription with the first fault of dsn that keeps every conversion from
// working (service/description_check.h), naming the key.
void RefuseUnusableDescription(const std::string& dsn);

// Prints a result text: "" gives 0, a message is printed on stdout and gives 1.
int ReportResult(const std::string& result);

// One registration function per group of subcommands.
void RegisterParseCommand(CLI::App& app);
void RegisterServiceCommands(CLI::App& app);  // process-all, delete-doc
void RegisterStoreCommands(CLI::App& app);  // store init/upload/list, binary-read, upd-img-and-path
void RegisterConvertCommands(CLI::App& app);     // convert, demo, watch
void RegisterDataSourceCommands(CLI::App& app);  // datasource, proc-supported, type-name, ...
void RegisterCheckCommand(CLI::App& app);        // check

}  // namespace velmora::cli
