// store init | upload | list: the report store's tables and documents; retry: failed reports
// made due now.
// binary-read, upd-img-and-path: the service object's report store operations on their own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/odbc/connection.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "report_list.h"
#include "store.h"
#include "store/connect_string.h"
#include "store/report_documents.h"
#include "store/report_failures.h"
#include "store/schema.h"
#include "velmora/process.h"

namespace velmora::cli {

namespace {

// Puts the store, retry, binary-read and upd-img-and-path commands on the application. Each action
// checks its arguments, resolves the connection description, does the work and turns the outcome
// into an exit status. StoreInit, StoreUpload and StoreList do the work of the store subcommands
// and take a finished connection string, whereas the two service object commands hand CProcess the
// resolved description and get back a text that is empty on success. Errors of the other commands
// travel as exceptions, some of them passing through OnStore, which adds advice when the tables
// are missing.
constexpr const char* kSource = "velmora";

// Runs a step on a store; a table that is missing is told with what makes it.
template <class Step>
auto OnStore(Step step) {
  try {
    return step();
  } catch (const Error& e) {
    const std::string& d = e.description();
    // SQLite's wording may stand anywhere in the description, but PostgreSQL's code for an
    // undefined table counts only at its start, which is what rfind with position 0 tests. The new
    // error keeps the number and source; any other error goes on unchanged.
    if (d.find("no such table") != std::string::npos || d.rfind("[42P01]", 0) == 0) {
      throw Error(e.number(), e.source(),
                  d + " (the store has no tables yet: 'velmora store init DSN' makes them)");
    }
    throw;
  }
}

// A file argument "-" stands for standard input (upload) or standard output (binary-read).
constexpr const char* kStandardStream = "-";

Bytes ReadStandardInput() {
  Bytes bytes;
  char buffer[65536];
  std::size_t got;
  // A short read is no end: whatever came is appended and the loop goes on until fread gives 0.
  // Since 0 means end of input as well as failure, ferror has to decide afterwards, or a broken
  // read would pass for a complete document.
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  if (std::ferror(stdin)) throw SystemError(errno, kSource, "standard input");
  return bytes;
}

// Writes the document's bytes to standard output, which then holds nothing else.
void WriteStandardOutput(const std::vector<Variant>& chunks) {
  for (const Variant& chunk : chunks) {
    const Bytes& bytes = chunk.AsBytes();
    // An empty chunk is skipped, as its data pointer may be null. A count below the one asked for
    // is a failed write.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      throw SystemError(errno, kSource, "standard output");
    }
  }
  // A successful fwrite may only have filled the buffer; a full disk or a closed pipe can first
  // show at this flush.
  if (std::fflush(stdout) != 0) throw SystemError(errno, kSource, "standard output");
}

// The name "-" is taken as standard input, so a file really called that has to be given as ./-.
Bytes ReadWholeFile(const std::string& path) {
  if (path == kStandardStream) return ReadStandardInput();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SystemError(errno, kSource, path);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SystemError(errno, kSource, path);
  return bytes;
}

// The extension of path's file name, without its dot ("" when it has none).
std::string Extension(const std::string& path) {
  // The directories are cut off first so that a dot in one of them does not count: /in/v1.2/report
  // gives "", /in/v1.2/report.DOC gives "DOC". A name that only starts with a dot, such as .doc,
  // has no extension, and a.tar.gz gives "gz".
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// The connection string of a connection description, as the service takes it.
std::string ConnectStringOf(const std::string& dsn_argument) {
  return store::ConnectStringOf(ResolveDsn(dsn_argument));
}

}  // namespace

// The steps build on each other: the store file comes before the connection, and the tables are
// made through that connection. Nothing here undoes an earlier step when a later one throws.
void StoreInit(const std::string& connect_string) {
  store::CreateStoreFile(connect_string);
  auto connection = store::OpenStore(connect_string);
  store::CreateTables(*connection);
}

// The type is the given one, trimmed but with its case kept, else the file's extension in
// capitals: report.doc gives DOC, while a given type doc stays doc. With neither, it throws before
// the file is read.
void StoreUpload(const std::string& connect_string, const std::string& name,
                 const std::string& file, const std::string& type) {
  const std::string report = TrimCopy(name);
  std::string report_type = TrimCopy(type);
  if (report_type.empty()) report_type = UpperAscii(Extension(file));
  if (report_type.empty()) {
    throw Error(errc::kInvalidCall, kSource,
                "the file name has no extension to take the type from: give --type");
  }
  // The whole document is in memory before the store is touched, so an unreadable file stores
  // nothing. The read also stays outside OnStore, which is meant for store errors.
  const Variant document(ReadWholeFile(file));
  OnStore([&] { store::PutReport(connect_string, report, report_type, document); });
}

// Joins two reads: the reports, and the failures kept for them, whose cause and message are filled
// in by name. A failure of the first read ends the call; one of the second only leaves the causes
// out.
std::vector<StoredReport> StoreList(const std::string& connect_string) {
  std::vector<StoredReport> reports = OnStore([&] { return store::ListReports(connect_string); });
  std::map<std::string, store::ReportFailure> failures;
  try {
    for (store::ReportFailure& f : store::ReportFailures(connect_string)) {
      // The key is copied before f is moved into the map, so it does not depend on an object whose
      // contents are given away. If a name came twice, emplace would keep the first entry.
      std::string name = f.name;
      failures.emplace(std::move(name), std::move(f));
    }
  } catch (...) {
    // A store made before failures were kept has none to tell.
  }
  for (StoredReport& report : reports) {
    // A converted report shows no cause, even if a failure is still kept under its name.
    if (report.converted) continue;
    // The listed name is trimmed for the lookup, so "q1  " finds a failure kept under "q1"; the
    // report itself keeps its name as read.
    const auto failed = failures.find(TrimCopy(report.name));
    if (failed == failures.end()) continue;
    report.cause = failed->second.cause;
    report.reason = failed->second.message;
  }
  return reports;
}

void RegisterStoreCommands(CLI::App& app) {
  // This local variable has the name of the namespace store. Calls such as store::RetryNow below
  // still work, because a name before :: is never looked up as a variable.
  CLI::App* store = app.add_subcommand("store", "the report store's tables and documents");
  // Exactly one subcommand is needed: "store" alone is refused while parsing.
  store->require_subcommand(1);

  {
    CLI::App* init = store->add_subcommand("init", "create the report store's tables");
    auto dsn = std::make_shared<std::string>();
    init->add_option("DSN", *dsn, "connection description (- for $VELMORA_DSN)")->required();
    SetAction(init, [dsn] {
      StoreInit(ConnectStringOf(*dsn));
      return kExitOk;
    });
  }
  {
    CLI::App* upload =
        store->add_subcommand("upload", "put a document in as an unconverted report");
    auto dsn = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    auto type = std::make_shared<std::string>();
    upload->add_option("DSN", *dsn, "connection description (- for $VELMORA_DSN)")->required();
    upload->add_option("NAME", *name, "report name")->required();
    upload->add_option("FILE", *file, "the document (.doc or .xls; - for standard input)")
        ->required();
    upload->add_option("--type", *type,
                       "document type (default: the file's extension; needed with -)");
    SetAction(upload, [dsn, name, file, type] {
      // Standard input has no name to take the type from.
      if (*file == kStandardStream && TrimCopy(*type).empty()) {
        throw CLI::ValidationError(
            "the document comes from standard input: give its type with --type (DOC or XLS)");
      }
      // Only Word documents and Excel workbooks are converted; a file of another type could
      // only fail later, unless the caller says it is meant (--type).
      const std::string extension = UpperAscii(Extension(*file));
      // The extension is compared in capitals, so report.doc passes and report.docx is refused. A
      // type of blanks counts as not given, just as in StoreUpload.
      if (TrimCopy(*type).empty() && extension != "DOC" && extension != "XLS") {
        throw CLI::ValidationError("the file " + *file +
                                   " is neither a .doc nor a .xls: give --type to store it as "
                                   "another type");
      }
      StoreUpload(ConnectStringOf(*dsn), *name, *file, *type);
      return kExitOk;
    });
  }
  {
    CLI::App* list = store->add_subcommand("list", "list the reports with type, size, state, page");
    auto dsn = std::make_shared<std::string>();
    auto format = std::make_shared<std::string>("tsv");
    list->add_option("DSN", *dsn, "connection description (- for $VELMORA_DSN)")->required();
    list->add_option("--format", *format, "tsv (default; \\t, \\n, \\\\ escaped) or json")
        ->check(CLI::IsMember({"tsv", "json"}));
    SetAction(list, [dsn, format] {
      // The list is read before anything is printed: a failure prints no header alone.
      const std::vector<StoredReport> reports = StoreList(ConnectStringOf(*dsn));
      if (*format == "json") {
        WriteReportsJson(std::cout, reports);
      } else {
        WriteReportsTsv(std::cout, reports);
      }
      std::cout.flush();
      return kExitOk;
    });
  }
  {
    // Added to app and not to store, so it is called as "velmora retry".
    CLI::App* retry = app.add_subcommand("retry", "make failed reports due now for every watcher");
    auto dsn = std::make_shared<std::string>();
    auto names = std::make_shared<std::vector<std::string>>();
    auto every = std::make_shared<bool>(false);
    retry->add_option("--dsn", *dsn, "connection description (default: $VELMORA_DSN)");
    retry->add_option("NAME", *names, "failed reports to try again");
    retry->add_flag("--failed", *every, "every failed report");
    SetAction(retry, [dsn, names, every] {
      // Equal values are the two wrong cases: the flag together with names (true and true), and
      // neither of them (false and false).
      if (*every == !names->empty()) {
        throw CLI::ValidationError("retry: give report names or --failed, not both");
      }
      const std::vector<std::string> retried = OnStore([&] {
        // A null list asks for every failed report. Without --dsn the "-" makes ResolveDsn take
        // $VELMORA_DSN.
        return store::RetryNow(ConnectStringOf(dsn->empty() ? "-" : *dsn),
                               *every ? nullptr : names.get(), store::FailureClock());
      });
      for (const std::string& name : retried) std::cout << "due now: " << name << '\n';
      int status = kExitOk;
      if (!*every) {
        for (const std::string& name : *names) {
          // What RetryNow did not return had no failure to make due. It is told and sets the exit
          // status, but the other names stay due. With --failed this check is left out, so finding
          // no failed report still exits with kExitOk.
          if (std::find(retried.begin(), retried.end(), TrimCopy(name)) != retried.end()) continue;
          std::cout << "not failed: " << TrimCopy(name) << '\n';
          status = kExitMessage;
        }
      }
      std::cout.flush();
      return status;
    });
  }
  {
    CLI::App* read = app.add_subcommand("binary-read", "read a report's stored document");
    auto dsn = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    read->add_option("DSN", *dsn, "connection description (- for $VELMORA_DSN)")->required();
    read->add_option("NAME", *name, "report name")->required();
    read->add_option("--out", *out,
                     "file to write the document's bytes to (- for standard output)");
    SetAction(read, [dsn, name, out] {
      CProcess process;
      std::string type;
      std::int32_t size = 0;
      std::vector<Variant> chunks;
      // The type, size and chunks are filled in by reference; the returned text is the error,
      // empty on success, and is looked at before they are used.
      const std::string result = process.EISBinaryRead(ResolveDsn(*dsn), *name, type, size, chunks);
      // With the bytes on standard output, everything else goes to standard error, so that
      // what a pipe or a redirection gets is the document alone (nothing when there is none).
      if (*out == kStandardStream) {
        if (!result.empty()) {
          std::cerr << result << std::endl;
          return kExitMessage;
        }
        WriteStandardOutput(chunks);
        std::cerr << "type=" << type << " size=" << size << " chunks=" << chunks.size()
                  << std::endl;
        return kExitOk;
      }
      // Tested before the output file is opened, so a failed read does not touch a file that is
      // already there.
      if (!result.empty()) return ReportResult(result);
      if (!out->empty()) {
        fs::BinaryFile file(*out);
        for (const Variant& chunk : chunks) {
          const Bytes& bytes = chunk.AsBytes();
          file.Write(bytes.data(), bytes.size());
        }
        // Closed before the line below is printed, so that line appears only once the file is
        // finished.
        file.Close();
      }
      std::cout << "type=" << type << " size=" << size << " chunks=" << chunks.size() << std::endl;
      return kExitOk;
    });
  }
  {
    CLI::App* update =
        app.add_subcommand("upd-img-and-path", "record the page made from a staged file");
    auto dsn = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    auto staged = std::make_shared<std::string>();
    update->add_option("DSN", *dsn, "connection description (- for $VELMORA_DSN)")->required();
    update->add_option("NAME", *name, "report name")->required();
    update->add_option("STAGED_FILE", *staged, "staged file name, e.g. rpt20240131174502.DOC")
        ->required();
    SetAction(update, [dsn, name, staged] {
      CProcess process;
      // The text that the service object returns becomes the exit status through ReportResult, as
      // for a failed binary-read.
      return ReportResult(process.EISUpdImgAndPath(ResolveDsn(*dsn), *name, *staged));
    });
  }
}

}  // namespace velmora::cli
