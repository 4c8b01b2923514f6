// convert [--dsn DSN] (--pending | NAME...): converts reports, each claimed first so that
// converters running at the same time never convert one twice, showing progress on a
// terminal and closing with a summary of what this run did.
// demo [--dir DIR]: the whole job on an embedded SQLite store with the sample documents.
#include <signal.h>

#include <iostream>
#include <memory>

#include "batch_lines.h"
#include "commands.h"
#include "demo.h"
#include "interrupt.h"
#include "run_output.h"
#include "service/batch_converter.h"

namespace velmora::cli {

ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, int jobs, Verbosity verbosity, Format format) {
  // SIGINT, SIGTERM, SIGHUP or a closed output: no new report is taken, those under way
  // end, the summary follows.
  Interruption interruption;
  RunOutput output;
  BatchLines lines(output.out(), output.err(), verbosity, !pending, true, format);
  BatchOptions options;
  options.jobs = jobs;
  options.observer = &lines;
  options.stop = [&output] { return Interruption::Requested() != 0 || output.Closed(); };
  const BatchSummary done = ConvertBatch(dsn, pending ? nullptr : &names, options);
  lines.End();
  lines.Summary(done);
  output.Finish([] { return Interruption::Requested() != 0; });
  ConvertSummary summary{done};
  summary.signal = Interruption::Requested();
  if (summary.signal == 0 && output.Closed()) summary.signal = SIGPIPE;
  return summary;
}

void AddVerbosityFlags(CLI::App* command, const std::shared_ptr<Verbosity>& verbosity,
                       Verbosity louder) {
  auto* quiet = command->add_flag_callback(
      "-q,--quiet", [verbosity] { *verbosity = Verbosity::kQuiet; },
      "no progress and no line for a report");
  auto* verbose = command->add_flag_callback(
      "-v,--verbose", [verbosity, louder] { *verbosity = louder; },
      louder == Verbosity::kVerbose ? "a line for every report, with the time it took"
                                    : "a line for every report as it ends, with its time");
  quiet->excludes(verbose);
}

void AddFormatOption(CLI::App* command, const std::shared_ptr<Format>& format) {
  command
      ->add_option_function<std::string>(
          "--format",
          [format](const std::string& value) {
            *format = value == "json" ? Format::kJson : Format::kText;
          },
          "text (default), or json: one JSON object per event, a line each, the summary last")
      ->check(CLI::IsMember({"text", "json"}));
}

std::string DsnOf(const std::string& argument, const std::string& option) {
  if (!argument.empty() && !option.empty()) {
    throw CLI::ValidationError("give the connection description once: as DSN or as --dsn");
  }
  const std::string dsn = ResolveDsn(!argument.empty() ? argument : !option.empty() ? option : "-");
  RefuseUnusableDescription(dsn);
  return dsn;
}

// A convert argument that is a connection description rather than a report name: it has a
// "key=value" pair, or it is "-" (VELMORA_DSN).
bool IsDescription(const std::string& word) {
  return word == "-" || word.find('=') != std::string::npos;
}

void RegisterConvertCommands(CLI::App& app) {
  {
    auto* command = app.add_subcommand("convert", "convert named or all unconverted reports");
    auto dsn = std::make_shared<std::string>();
    auto pending = std::make_shared<bool>(false);
    auto words = std::make_shared<std::vector<std::string>>();
    auto jobs = std::make_shared<int>(0);
    auto verbosity = std::make_shared<Verbosity>(Verbosity::kNormal);
    command->add_option("--dsn", *dsn, "connection description (default: DSN, else $VELMORA_DSN)");
    command->add_option("--jobs", *jobs, "reports converted at once (default: OfficeInstances)")
        ->check(CLI::Range(1, 64));
    command->add_flag("--pending", *pending, "every unconverted report");
    command->add_option("NAME", *words,
                        "report names, after the DSN when no --dsn (key=value, or -)");
    AddVerbosityFlags(command, verbosity, Verbosity::kVerbose);
    auto format = std::make_shared<Format>(Format::kText);
    AddFormatOption(command, format);
    SetAction(command, [dsn, pending, words, jobs, verbosity, format]() {
      std::vector<std::string> names = *words;
      std::string argument;
      if (dsn->empty() && !names.empty() && IsDescription(names.front())) {
        argument = names.front();
        names.erase(names.begin());
      }
      if (*pending && !names.empty()) {
        throw CLI::ValidationError("convert: --pending excludes report names");
      }
      if (!*pending && names.empty()) {
        throw CLI::ValidationError("convert: give --pending or report names");
      }
      const std::string description = DsnOf(argument, *dsn);
      ConvertSummary summary =
          ConvertReports(description, names, *pending, *jobs, *verbosity, *format);
      if (summary.signal != 0) return kExitSignalled + summary.signal;
      // Nothing converted because every report's claim was held, by something that is no
      // converter: a run that could do nothing, as a failed one.
      const int reports = summary.converted + summary.already + summary.failed + summary.skipped;
      if (summary.held > 0 && summary.held == reports) return kExitMessage;
      return summary.failed == 0 ? kExitOk : kExitMessage;
    });
  }
  RegisterDemoCommand(app);
  RegisterWatchCommand(app);
  RegisterStatusCommand(app);
}

}  // namespace velmora::cli
