// convert [--dsn DSN] (--pending | NAME...): converts reports one after the other with one
// service object, showing progress on a terminal and closing with a summary.
// demo [--dir DIR]: the whole job on an embedded SQLite store with the sample documents.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>

#include "commands.h"
#include "context/parse.h"
#include "demo.h"
#include "platform/error.h"
#include "platform/text.h"
#include "store.h"
#include "velmora/process.h"

namespace velmora::cli {

namespace {

struct ReportState {
  std::string name;
  bool converted = false;
};

// Every report with its state, by name; each name once (several rows may share one).
std::vector<ReportState> ListReports(const std::string& connect_string) {
  std::vector<ReportState> reports;
  std::set<std::string> seen;
  for (const StoredReport& r : StoreList(connect_string)) {
    if (seen.insert(r.name).second) reports.push_back({r.name, r.converted});
  }
  return reports;
}

class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  void Show(std::size_t done, const std::string& current) const {
    if (!shown_) return;
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %.1f/s %s", done, total_, rate, current.c_str());
    std::fflush(stderr);
  }
  void End() const {
    if (shown_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_;
  bool shown_;
  Clock::time_point start_;
};

}  // namespace

ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, std::ostream& out) {
  CParse parser;
  parser.ParseString(dsn);
  std::vector<ReportState> all = ListReports(parser.ConStr());

  std::vector<ReportState> work;
  if (pending) {
    for (const ReportState& r : all) {
      if (!r.converted) work.push_back(r);
    }
  } else {
    for (const std::string& name : names) {
      ReportState state{name, false};
      for (const ReportState& r : all) {
        if (r.name == Trim(name)) state.converted = r.converted;
      }
      work.push_back(state);
    }
  }

  ConvertSummary summary;
  CProcess process;
  Progress progress(work.size());
  for (std::size_t i = 0; i < work.size(); ++i) {
    progress.Show(i, work[i].name);
    // Whatever one report does, the batch goes on with the next and counts it as failed.
    std::string result;
    try {
      result = process.ProcessAll(dsn, work[i].name);
    } catch (const Error& e) {
      result = "error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
      result = std::string("error 5: ") + e.what();
    } catch (...) {
      result = "error 5: " + StandardErrorText(errc::kInvalidCall);
    }
    if (!result.empty()) {
      ++summary.failed;
      progress.End();
      out << "failed: " << work[i].name << ": " << result << "\n";
    } else if (work[i].converted) {
      ++summary.already;
    } else {
      ++summary.converted;
    }
  }
  progress.Show(work.size(), "");
  progress.End();
  out << "converted " << summary.converted << ", already converted " << summary.already
      << ", failed " << summary.failed << "\n";
  return summary;
}

void RegisterConvertCommands(CLI::App& app) {
  {
    auto* command = app.add_subcommand("convert", "convert named or all unconverted reports");
    auto dsn = std::make_shared<std::string>("-");
    auto pending = std::make_shared<bool>(false);
    auto names = std::make_shared<std::vector<std::string>>();
    command->add_option("--dsn", *dsn, "connection description (default: $VELMORA_DSN)");
    auto* pending_flag = command->add_flag("--pending", *pending, "every unconverted report");
    auto* names_option = command->add_option("NAME", *names, "report names");
    pending_flag->excludes(names_option);
    command->callback([pending, names] {
      if (!*pending && names->empty()) {
        throw CLI::ValidationError("convert", "give --pending or report names");
      }
    });
    SetAction(command, [dsn, pending, names]() {
      ConvertSummary summary = ConvertReports(ResolveDsn(*dsn), *names, *pending, std::cout);
      return summary.failed == 0 ? kExitOk : kExitMessage;
    });
  }
  RegisterDemoCommand(app);
}

}  // namespace velmora::cli
