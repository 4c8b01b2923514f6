// Conversion of many reports, shared by the convert and demo commands.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "batch_lines.h"

namespace velmora::cli {

struct ConvertSummary : BatchSummary {
  // The signal (SIGINT, SIGTERM, SIGHUP) that stopped the run early, SIGPIPE when its
  // standard output was closed; 0 when it ran to its end.
  int signal = 0;
};

// Runs the conversion of the named reports, or of every unconverted one when pending, jobs
// at once (0: as many as the office pool may have offices) on two workers for each, each
// worker with its own service object on its own thread, writing failures and the closing
// summary to standard output ("converted N, already converted N, failed N, skipped N"),
// through a writer of its own (run_output.h). Each report is
// claimed before it is converted; one claimed elsewhere is skipped (a line says so for a
// named one), and one found converted by another converter when claimed counts as already
// converted when named and as skipped when pending. One that another converter finished
// while this run converted it counts as already converted (this run's page is removed).
// The summary counts only what this run did. With Format::kJson, every event and the
// summary are JSON objects instead, one a line (batch_lines.h).
ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, int jobs = 0, Verbosity verbosity = Verbosity::kNormal,
                              Format format = Format::kText);

// --format text|json of a command that converts: *format becomes what it names.
void AddFormatOption(CLI::App* command, const std::shared_ptr<Format>& format);

// -q/--quiet and -v/--verbose of a command that converts: *verbosity becomes kQuiet, or
// louder.
void AddVerbosityFlags(CLI::App* command, const std::shared_ptr<Verbosity>& verbosity,
                       Verbosity louder);

// The connection description of a command that takes it as an argument or as --dsn (at
// most one of them), else from VELMORA_DSN; one that no report could be converted with is
// refused (RefusedDescription).
std::string DsnOf(const std::string& argument, const std::string& option);

// watch [DSN] [--dsn DSN] [--jobs N] [--interval SECONDS] [-q|-v]
void RegisterWatchCommand(CLI::App& app);

// status [DSN] [--dsn DSN] [--format text|json] [--max-age SECONDS]
void RegisterStatusCommand(CLI::App& app);

// demo [--dir DIR]
void RegisterDemoCommand(CLI::App& app);

// The sample documents (report.doc, report.xls): installed beside the program, else those
// of the source tree.
std::filesystem::path SamplesDir();

}  // namespace velmora::cli
