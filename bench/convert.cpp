// Conversion throughput: stored reports through ProcessAll on SQLite with one and with
// several pooled offices, against one `soffice --headless --convert-to` process per
// document, and against the office's own load-and-store time inside the office layer.
//
//   convert --samples DIR [--docs N] [--rounds N] [--offices A,B] [--no-baseline] [--keep]
//
// The documents are the two samples and two larger ones made from generated flat ODF
// sources at the start (not timed); the same files go through every way. ProcessAll runs
// once per office count and round on a fresh store; its offices are started before the
// clock runs (an office's start is not conversion work). The per-process baseline runs
// once, sequentially, with a profile of its own that an untimed first run has set up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/odbc/connection.h"
#include "platform/office_application.h"
#include "platform/variant.h"
#include "store/report_documents.h"
#include "store/schema.h"
#include "support/office_inside.h"
#include "velmora/process.h"

// POSIX leaves it to the program to declare environ; Run copies it for the child.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::Bytes;
using velmora::Variant;

// The type goes into the store's FType column and also chooses the import filter and the office
// application, so it has to agree with the file's real format.
struct Document {
  std::string file;  // path
  std::string type;  // "DOC" or "XLS"
};

// Binary mode keeps the bytes as they are, since MakeStore puts them into the store as the
// document. A file that cannot be opened throws; an empty one gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Runs a program to its end; its output goes to log. Returns its exit status.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
        const std::string& log) {
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Both vectors hold pointers into the strings of copy and env. Those are therefore complete
  // before the first data() is taken, and they must not change until the spawn has returned. The
  // copy of args is there because the spawn call wants char* and not const char*.
  std::vector<char*> argv, envp;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  // The argument and environment arrays carry no count; a null pointer ends each of them.
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added: standard output is opened on the log
  // first, then standard error is made a duplicate of it. O_APPEND keeps the output of earlier
  // runs in the same log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns its error number instead of setting errno. There is no child to wait
  // for in that case, so this check comes before waitpid.
  if (rc != 0) throw std::runtime_error("cannot run " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as a shell does it: signal 9 becomes 137. That is never
  // 0, so Convert's test for a non-zero status covers a crash as well as a failed exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One `soffice --convert-to` run with the baseline's own profile.
class SofficeConverter {
 public:
  // Creates the folder itself along with its tmp, which has to exist before TMPDIR points a child
  // at it.
  explicit SofficeConverter(const std::string& folder) : folder_(folder) {
    stdfs::create_directories(folder_ + "/tmp");
  }
  void Convert(const std::string& from, const std::string& to_format, const std::string& out_dir,
               const char* import_filter = nullptr) {
    // A profile folder of its own keeps these runs apart from any other office on the machine: a
    // soffice started on a profile in use hands its work to the running process, and the time
    // would no longer be that of a whole process.
    std::vector<std::string> args = {"soffice",
                                     "-env:UserInstallation=file://" + folder_ + "/profile",
                                     "--headless", "--norestore", "--nolockcheck"};
    // Without a filter soffice detects the format itself, which is how the generated flat sources
    // are read. The timed runs name the filter.
    if (import_filter) args.push_back(std::string("--infilter=") + import_filter);
    // soffice names the result after the source with the new extension, so large.fodt becomes
    // large.doc in out_dir. Sources with the same base name replace each other's page there, which
    // does no harm where only the time counts.
    args.insert(args.end(), {"--convert-to", to_format, "--outdir", out_dir, from});
    if (Run(args, {"TMPDIR=" + folder_ + "/tmp"}, folder_ + "/log") != 0) {
      throw std::runtime_error("soffice failed on " + from + " (see " + folder_ + "/log)");
    }
  }

 private:
  std::string folder_;
};

// Larger documents than the samples: a text document of some pages with a long table,
// and a workbook of a few thousand numbers and formulas.
void MakeLargerSources(const std::string& dir) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
      "<text:h text:outline-level=\"1\">年度报告 Annual Report</text:h>";
  for (int i = 0; i < 60; ++i) {
    text += "<text:p>第" + std::to_string(i + 1) +
            "段：本年度各项业务稳步发展，收入与利润均有增长。Paragraph " + std::to_string(i + 1) +
            ": every line of business grew steadily this year, in revenue and in profit.</text:p>";
  }
  text +=
      "<table:table table:name=\"Detail\"><table:table-column "
      "table:number-columns-repeated=\"4\"/>";
  // 150 rows of four cells: a label, then three numbers that differ by row and column. The first
  // row has 1 * 8 * 131 = 1048 in its second cell.
  for (int r = 0; r < 150; ++r) {
    text += "<table:table-row>";
    for (int c = 0; c < 4; ++c) {
      text += "<table:table-cell office:value-type=\"string\"><text:p>" +
              (c == 0 ? "项目 Item " + std::to_string(r + 1)
                      : std::to_string((r + 1) * (c + 7) * 131)) +
              "</text:p></table:table-cell>";
    }
    text += "</table:table-row>";
  }
  text += "</table:table></office:text></office:body></office:document>\n";
  WriteAll(dir + "/large.fodt", text);

  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body>"
      "<office:spreadsheet>";
  // Two sheets of 400 rows with six numbers each make 4800 numbers and 800 formulas.
  for (int s = 0; s < 2; ++s) {
    sheet += "<table:table table:name=\"明细 Detail " + std::to_string(s + 1) + "\">";
    for (int r = 1; r <= 400; ++r) {
      sheet += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>行 Row " +
               std::to_string(r) + "</text:p></table:table-cell>";
      for (int c = 0; c < 6; ++c) {
        // Fixed arithmetic instead of random values, so each run of the program builds the same
        // workbook. Row 1, column 0 of the first sheet gives 37; row 400, column 5 of the second
        // gives 15312 % 10000 = 5312.
        const int v = (r * 37 + c * 101 + s * 7) % 10000;
        sheet += "<table:table-cell office:value-type=\"float\" office:value=\"" +
                 std::to_string(v) + "\"><text:p>" + std::to_string(v) +
                 "</text:p></table:table-cell>";
      }
      // The label takes column A, so the six numbers lie in B to G. r starts at 1 to match the
      // sheet's own row numbers: row 3 sums B3 to G3. The cell carries no result, only the
      // formula.
      sheet += "<table:table-cell table:formula=\"of:=SUM([.B" + std::to_string(r) + ":.G" +
               std::to_string(r) + "])\" office:value-type=\"float\"/></table:table-row>";
    }
    sheet += "</table:table>";
  }
  sheet += "</office:spreadsheet></office:body></office:document>\n";
  WriteAll(dir + "/large.fods", sheet);
}

// A fresh store holding the documents as unconverted reports; returns the report names.
std::vector<std::string> MakeStore(const std::string& connect_string, const std::string& db_file,
                                   const std::vector<Document>& documents) {
  std::error_code ignored;
  // The error-code form does not throw. In the first round there is no file to remove yet.
  stdfs::remove(db_file, ignored);
  velmora::store::CreateStoreFile(connect_string);  // a connection makes no store
  velmora::odbc::Connection connection;
  connection.Open(connect_string);
  velmora::store::CreateTables(connection);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // The same file occurs many times in the list, so the name comes from the position: each entry
    // becomes a report of its own that ProcessAll can be called with.
    const std::string name = "report " + std::to_string(i + 1);
    const std::string bytes = ReadAll(documents[i].file);
    connection.Execute(
        "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?, ?, ?, 0)",
        {Variant(name), Variant(Bytes(bytes.begin(), bytes.end())), Variant(documents[i].type)});
    // Each report has a row in both tables under the same name.
    connection.Execute("INSERT INTO t_Zq_RptGroup (FRptGroupName, FRptStyle) VALUES (?, 1)",
                       {Variant(name)});
    names.push_back(name);
  }
  // Closed before the names are returned, so this connection is out of the way when the worker
  // threads use the store.
  connection.Close();
  return names;
}

// Writes the registry file that VELMORA_REGISTRY names in main, replacing the one of the previous
// office count. install goes in unescaped, so it must hold no quotation mark or backslash, which
// the folder made under /tmp does not.
void WriteRegistry(const std::string& file, const std::string& install, int offices) {
  WriteAll(file,
           "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\n"
           "\"Path\"=\"" +
               install +
               "\"\n"
               "\"OfficeInstances\"=\"" +
               std::to_string(offices) +
               "\"\n"
               "\"OfficeMaxTasks\"=\"100000\"\n");
}

// Has `offices` offices started: as many applications leased at once.
void StartOffices(int offices) {
  // The vector keeps all leases until the last one is made. If each were given back at once, the
  // next request could be served by the same office and fewer would be started. The kinds
  // alternate: four offices are asked for as Word, Excel, Word, Excel.
  std::vector<std::shared_ptr<velmora::OfficeApplication>> apps;
  for (int i = 0; i < offices; ++i) {
    apps.push_back(
        velmora::CreatePooledOfficeApplication(i % 2 ? "Excel.Application" : "Word.Application"));
  }
}

struct PoolRun {
  double seconds = 0;
};

// The office's own time to load and to store the documents, summed: one call to an office of
// the pool per document, as the page step makes it, without the calls' way to and from the
// office. The pages go to the folder out.
double OfficeOwnSeconds(const std::vector<Document>& documents, const std::string& out) {
  stdfs::create_directories(out);
  std::chrono::nanoseconds total{0};
  // One pass per type, because LoadAndStoreTime takes a single application for the whole list of
  // files.
  for (const char* type : {"DOC", "XLS"}) {
    std::vector<std::string> sources, pages;
    for (const Document& document : documents) {
      if (document.type != type) continue;
      sources.push_back(document.file);
      // The number is the count of pages so far, so it starts at 0.html for each type. The
      // workbooks' pages thus reuse the names of the text documents' pages; only the time is kept
      // from them.
      pages.push_back(out + "/" + std::to_string(pages.size()) + ".html");
    }
    // A short list can lack a type: with --docs 1 there is only a DOC, and no Excel call is made.
    if (sources.empty()) continue;
    total += velmora::bench::LoadAndStoreTime(
        std::string(type) == "DOC" ? "Word.Application" : "Excel.Application", sources, pages);
  }
  return std::chrono::duration<double>(total).count();
}

// ProcessAll over every report, by `threads` threads with an object each.
PoolRun ProcessAllRun(const std::string& dsn, const std::vector<std::string>& names, int threads) {
  // The index of the next report to convert, shared by all workers. Handing out one at a time
  // keeps the threads busy though the documents differ in size, which a fixed share for each
  // thread would not.
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Made inside the thread, so no two threads use the same object.
      velmora::CProcess process;
      // next++ is atomic, so each index goes to exactly one thread. A worker ends when it draws an
      // index past the last name; next then stands above names.size(), which does no harm.
      for (std::size_t i; (i = next++) < names.size();) {
        std::string result;
        // A conversion can fail in two ways, by a non-empty result or by a thrown Error. Both end
        // up in result, so the test below counts them alike.
        try {
          result = process.ProcessAll(dsn, names[i]);
        } catch (const velmora::Error& e) {
          result = e.description();
        }
        if (!result.empty()) {
          // The lock is for first_failure, which is a plain string. Only the thread that raises
          // failures from 0 writes it, so the message is the first one counted. The worker then
          // goes on with the next report.
          std::lock_guard lock(failure_mutex);
          if (failures++ == 0) first_failure = names[i] + ": " + result;
        }
      }
    });
  }
  // After the joins no thread touches first_failure any more, so it is read below without the
  // lock. The time taken next includes starting the threads and making their CProcess objects.
  for (auto& worker : workers) worker.join();
  PoolRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A run with any failure gives no rate at all, since a document that failed early would make the
  // throughput look better.
  if (failures) {
    throw std::runtime_error(std::to_string(failures.load()) +
                             " conversions failed, first: " + first_failure);
  }
  return run;
}

// Takes its own copy because it sorts. With an even count it returns the upper of the two middle
// values: 1, 2, 3, 4 give 3. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// An item that is no number, or is below 1, counts as 1: "1,4" gives 1 and 4, "x,4" also gives 1
// and 4. An empty text gives an empty list.
std::vector<int> ParseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    values.push_back(std::max(1, std::atoi(item.c_str())));
  return values;
}

}  // namespace

// Exit status: 0 when the targets are met, 1 when one is missed or the work folder cannot be made,
// 2 when an exception ended the run, 64 for wrong arguments.
int main(int argc, char** argv) {
  std::string samples;
  int docs = 40;
  int rounds = 3;
  std::vector<int> office_counts = {1, 4};
  bool baseline = true;
  bool keep = false;  // leave the work folder (documents, store, pages) for a look
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value matches only if one follows. As the last argument it falls
    // through to the usage message.
    if (arg == "--samples" && i + 1 < argc) {
      samples = argv[++i];
    } else if (arg == "--docs" && i + 1 < argc) {
      docs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--offices" && i + 1 < argc) {
      office_counts = ParseList(argv[++i]);
    } else if (arg == "--no-baseline") {
      baseline = false;
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s --samples DIR [--docs N] [--rounds N] [--offices A,B] "
                   "[--no-baseline] [--keep]\n",
                   argv[0]);
      return 64;
    }
  }
  if (samples.empty()) {
    std::fprintf(stderr, "convert: --samples DIR is needed\n");
    return 64;
  }

  char folder_template[] = "/tmp/velmora-bench-convert.XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  const std::string folder = folder_template;
  int status = 0;
  try {
    const std::string install = folder + "/install";
    stdfs::create_directories(install + "/TWSystem/TWWEB");
    const std::string registry = folder + "/velmora.reg";
    // Set before the first office is leased or report processed, so that the product code finds
    // this run's settings and not the machine's.
    setenv("VELMORA_REGISTRY", registry.c_str(), 1);
    WriteRegistry(registry, install, 1);

    // The documents: the samples and larger ones, the same files for every way.
    const std::string doc_dir = folder + "/documents";
    stdfs::create_directories(doc_dir);
    SofficeConverter soffice(folder + "/soffice");
    MakeLargerSources(doc_dir);
    // The binary files that all the ways then share. These two conversions are also the untimed
    // runs that set up the baseline's profile, so they have to stay ahead of the timed loop.
    soffice.Convert(doc_dir + "/large.fodt", "doc:MS Word 97", doc_dir);
    soffice.Convert(doc_dir + "/large.fods", "xls:MS Excel 97", doc_dir);
    // Eight samples to two larger documents, repeated in this order until docs is reached. The
    // default of 40 gives 32 samples and 8 larger ones; with --docs 8 or fewer no larger one is
    // included.
    const std::vector<Document> kinds = {
        {samples + "/report.doc", "DOC"}, {samples + "/report.xls", "XLS"},
        {samples + "/report.doc", "DOC"}, {samples + "/report.xls", "XLS"},
        {samples + "/report.doc", "DOC"}, {samples + "/report.xls", "XLS"},
        {samples + "/report.doc", "DOC"}, {samples + "/report.xls", "XLS"},
        {doc_dir + "/large.doc", "DOC"},  {doc_dir + "/large.xls", "XLS"}};
    std::vector<Document> documents;
    for (int i = 0; i < docs; ++i)
      documents.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);
    std::size_t larger = 0;
    // Adds 1 for each path with "/large." in it, the name that the generated files have in common.
    for (const Document& d : documents) larger += d.file.rfind("/large.") != std::string::npos;
    std::printf(
        "%d documents (%zu samples of %zu and %zu bytes, %zu larger of %zu and %zu bytes), "
        "%u processors\n",
        docs, documents.size() - larger, stdfs::file_size(samples + "/report.doc"),
        stdfs::file_size(samples + "/report.xls"), larger, stdfs::file_size(doc_dir + "/large.doc"),
        stdfs::file_size(doc_dir + "/large.xls"), std::thread::hardware_concurrency());

    // (a) one soffice process per document.
    double per_process = 0;
    if (baseline) {
      const std::string out = folder + "/soffice-pages";
      stdfs::create_directories(out);
      const auto start = Clock::now();
      for (const Document& d : documents) {
        const bool text = d.type == "DOC";
        soffice.Convert(d.file, text ? "html:HTML (StarWriter)" : "html:HTML (StarCalc)", out,
                        text ? "MS Word 97" : "MS Excel 97");
      }
      // Documents per second over the whole sequential loop. If 40 documents take 80 s, this is
      // 0.5, printed as 2000 ms each.
      per_process = docs / std::chrono::duration<double>(Clock::now() - start).count();
      std::printf(
          "(a) soffice --convert-to, a process per document: %8.2f documents/s (%6.1f ms each)\n",
          per_process, 1000.0 / per_process);
    }

    const std::string db_file = folder + "/reports.db";
    // The threads share one SQLite file, and SQLite lets in one writer at a time. The Timeout has
    // a connection wait for a lock instead of failing at once.
    const std::string connect_string = "Driver=SQLite3;Database=" + db_file + ";Timeout=60000";
    const std::string dsn =
        "ConnectString={" + connect_string + "};DBMS Name=SQLite;DBMS Version=3;Language=CHS";
    double one_office = 0, office_own = 0, one_office_each = 0;
    std::vector<std::pair<int, double>> several;  // office count, speed-up over one
    // The counts run in the given order. A speed-up is worked out only for counts that come after
    // 1, since it needs the rate of one office.
    for (int offices : office_counts) {
      // Written before StartOffices, so that the new count is in the registry file when the
      // offices are leased.
      WriteRegistry(registry, install, offices);
      StartOffices(offices);
      std::vector<double> rates, own;
      for (int round = 0; round < rounds; ++round) {
        std::error_code ignored;
        // Together with the new store this keeps a round from starting on what the previous one
        // left. Both steps lie outside the timed part, as ProcessAllRun starts its own clock.
        stdfs::remove_all(install + "/TWSystem/TWWEB/M_Eis", ignored);
        const std::vector<std::string> names = MakeStore(connect_string, db_file, documents);
        const PoolRun run = ProcessAllRun(dsn, names, offices);
        rates.push_back(docs / run.seconds);
        // Taken in the same round as the ProcessAll run it is compared with, and only for one
        // office, where documents go through one after another. The result is seconds per
        // document.
        if (offices == 1) own.push_back(OfficeOwnSeconds(documents, folder + "/own") / docs);
      }
      const double rate = Median(rates);
      std::printf(
          "ProcessAll on SQLite, %d office%s, %d thread%s:  %8.2f documents/s (%6.1f ms each)",
          offices, offices == 1 ? "" : "s", offices, offices == 1 ? "" : "s", rate, 1000.0 / rate);
      if (baseline) std::printf("  = %.1fx (a)", rate / per_process);
      std::printf("\n");
      if (offices == 1) {
        one_office = rate;
        // Seconds per document, the unit of office_own, so the two can be divided. A rate of 20
        // per second is 0.05 s; against 0.04 s in the office itself that is 1.25 times, within the
        // limit of 1.3.
        one_office_each = 1.0 / rate;
        office_own = Median(own);
        std::printf(
            "(b) the office's own load and store, inside the layer: %6.1f ms each; "
            "ProcessAll takes %.2fx that\n",
            office_own * 1000.0, one_office_each / office_own);
      } else if (one_office > 0) {
        std::printf("    %d offices against 1: %.2fx the throughput\n", offices, rate / one_office);
        several.emplace_back(offices, rate / one_office);
      }
    }

    // At 0.5 documents per second for the baseline, one office has to reach 12.5.
    const bool fast = baseline && one_office >= 25 * per_process;
    const bool lean = one_office_each <= 1.3 * office_own;
    // A baseline that was left out is reported as not measured and does not affect the exit
    // status.
    if ((baseline && !fast) || !lean) status = 1;
    std::printf("target: 1 office >= 25x (a): %s\n", !baseline ? "not measured"
                                                     : fast    ? "met"
                                                               : "MISSED");
    std::printf("target: ProcessAll <= 1.3x (b): %s\n", lean ? "met" : "MISSED");
    for (const auto& [offices, speedup] : several) {
      // The threefold target belongs to four offices only. Any other count passes here, prints n/a
      // and leaves the status alone.
      const bool met = offices != 4 || speedup >= 3.0;
      if (!met) status = 1;
      std::printf("target: 4 offices >= 3x 1 office: %s\n",
                  offices == 4 ? (met ? "met" : "MISSED") : "n/a");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "convert: %s\n", e.what());
    status = 2;
  }
  // Outside the try block, so offices started before an exception are shut down too, and ahead of
  // the removal below, so that the work folder does not vanish under a running office.
  velmora::office::OfficePool::Instance().Shutdown();
  std::error_code ignored;
  if (keep) {
    std::printf("work folder kept: %s\n", folder.c_str());
  } else {
    // The error-code form keeps a failed clean-up from throwing and so from replacing the status
    // of the measurements.
    stdfs::remove_all(folder, ignored);
  }
  return status;
}
