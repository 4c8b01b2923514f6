// Reading a large stored document: EISBinaryRead's 1024-byte chunks against one large
// SQLGetData of the same value, on SQLite and on PostgreSQL.
//
//   odbc_read [--size BYTES] [--runs N] [--backend sqlite|postgresql|all]
//
// PostgreSQL runs on the server of VELMORA_TEST_PG (as scripts/pg start prints it) and is
// left out without it. Each measurement runs in a child process of its own, so that its
// peak resident memory is its own: the baseline is the child's resident memory once the
// driver is loaded, the peak its high-water mark after the read. Times are the median of
// the runs, memory the largest of them.
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/odbc/connection.h"
#include "platform/variant.h"
#include "store/report_documents.h"
#include "store/schema.h"
#include "velmora/process.h"

namespace {

using velmora::Bytes;
using velmora::Variant;

// Has to stay plain data without pointers or strings: InChild sends it through a pipe as raw
// bytes.
struct Measurement {
  double seconds = 0;
  long peak_kib = 0;  // above the baseline
  long size = 0;      // bytes read
};

// Looks for a line such as "VmRSS:   20480 kB". The key includes the colon; atol skips the blanks
// after it and stops at the unit. A key that is not found gives 0.
long StatusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  }
  return 0;
}

// Starts a new high-water mark of resident memory at the current size.
void ResetPeak() {
  // Linux sets VmHWM back to the current resident size when 5 is written here. The stream is
  // flushed as it closes at the end of the function, so the reset has taken place before the
  // caller reads any value.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string ConnectString(const std::string& backend, const std::string& folder,
                          const std::string& schema) {
  if (backend == "sqlite") return "Driver=SQLite3;Database=" + folder + "/bench.db";
  // The variable must be set, because a string cannot be made from a null pointer. main adds the
  // postgresql backend only after checking it.
  std::string pg = std::getenv("VELMORA_TEST_PG");
  // A connection description carries the string in braces: the driver name goes without.
  const std::string braced = "{PostgreSQL Unicode}";
  std::size_t at = pg.find(braced);
  if (at != std::string::npos) pg.replace(at, braced.size(), "PostgreSQL Unicode");
  // The driver runs ConnSettings on each new connection, so the unqualified table names in the
  // statements resolve to this run's schema.
  return pg + ";ConnSettings=SET search_path TO " + schema;
}

// Runs f in a child process and returns what it reports through a pipe.
template <class F>
Measurement InChild(F f) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = fork();
  // The child must never leave this block by return or exception: it would carry on in a copy of
  // main, run the remaining measurements and remove the folder that the parent still uses.
  if (pid == 0) {
    close(fds[0]);
    Measurement m;
    int code = 0;
    try {
      m = f();
    } catch (const velmora::Error& e) {
      std::fprintf(stderr, "odbc_read: %s\n", e.description().c_str());
      code = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "odbc_read: %s\n", e.what());
      code = 1;
    }
    // Written after a failure too, then with the zeros m started with. The exit code is what tells
    // the parent that the values do not count.
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) code = 1;
    close(fds[1]);
    std::fflush(stderr);
    // _exit leaves out the exit handlers and static destructors inherited from the parent, which
    // are for the parent to run. stderr is flushed by hand for that reason.
    _exit(code);
  }
  // The parent gives up its own writing end first. Otherwise a child that died without writing
  // would leave read waiting for ever instead of returning 0.
  close(fds[1]);
  Measurement m;
  ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A result counts only if the whole record arrived, the child was not ended by a signal and it
  // returned 0.
  if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("a measurement failed");
  }
  return m;
}

// Loads the driver and notes the baseline, so that neither counts in the measurement.
long WarmUp(const std::string& connect_string) {
  velmora::odbc::Connection connection;
  connection.Open(connect_string);
  connection.Close();
  // Reset after the connection is closed, so a peak reached while loading the driver is forgotten.
  // Callers subtract the returned size from the later high-water mark.
  ResetPeak();
  return StatusKib("VmRSS:");
}

Measurement ChunkedRead(const std::string& connect_string) {
  // Made before the warm-up, so that the object's own memory is in the baseline and not in the
  // peak.
  velmora::CProcess process;
  const long baseline = WarmUp(connect_string);
  const std::string dsn = "ConnectString={" + connect_string + "};Language=CHS";
  std::string type;
  std::int32_t size = 0;
  std::vector<Variant> chunks;
  const auto start = std::chrono::steady_clock::now();
  // Returns an empty string on success and the error text otherwise. The chunks stay in the
  // vector, so the whole document is held in memory in pieces at the end.
  std::string result = process.EISBinaryRead(dsn, "bench", type, size, chunks);
  const auto end = std::chrono::steady_clock::now();
  if (!result.empty()) throw std::runtime_error("EISBinaryRead: " + result);
  Measurement m;
  m.seconds = std::chrono::duration<double>(end - start).count();
  m.peak_kib = StatusKib("VmHWM:") - baseline;
  m.size = size;
  return m;
}

// SQL_NO_DATA also counts as an error here, so a fetch that finds no row throws. The type must fit
// the handle, since the diagnostic record is looked up by both; only the first record goes into
// the message.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return;
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  throw std::runtime_error(std::string(what) + ": [" + reinterpret_cast<char*>(state) + "] " +
                           reinterpret_cast<char*>(message));
}

// The same value with one SQLGetData into a buffer of its size, straight on the driver.
Measurement SingleRead(const std::string& connect_string) {
  const long baseline = WarmUp(connect_string);
  // The clock covers connecting through disconnecting, because the chunked read is given a
  // connection description and not an open connection.
  const auto start = std::chrono::steady_clock::now();
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // ODBC requires the version to be set on the environment before a connection handle can be
  // allocated from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect_string.c_str(), SQL_NTS, nullptr, 0,
                         nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  Check(SQLPrepare(stmt,
                   (SQLCHAR*)"SELECT FBinaryImg, FType, FChecked FROM t_RPT_EISDOC WHERE FName = ?",
                   SQL_NTS),
        SQL_HANDLE_STMT, stmt, "prepare");
  // The binding stores the addresses of name and name_length, and the driver reads them at
  // SQLExecute. Both have to live and keep their values until then.
  char name[] = "bench";
  SQLLEN name_length = 5;
  Check(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, name, 5,
                         &name_length),
        SQL_HANDLE_STMT, stmt, "bind");
  Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute");
  Check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "fetch");
  unsigned char none = 0;
  SQLLEN total = 0;
  // A zero-length read returns no data but puts the full length into total. The driver reports
  // this as truncation, SQL_SUCCESS_WITH_INFO, which Check lets pass, and the next call still
  // starts at the first byte.
  Check(SQLGetData(stmt, 1, SQL_C_BINARY, &none, 0, &total), SQL_HANDLE_STMT, stmt, "probe");
  // For a NULL value the length is SQL_NULL_DATA, which is -1. Clamping it to 0 avoids the huge
  // size that the conversion to unsigned would give.
  Bytes value(static_cast<std::size_t>(std::max<SQLLEN>(total, 0)));
  SQLLEN got = 0;
  Check(SQLGetData(stmt, 1, SQL_C_BINARY, value.data(), static_cast<SQLLEN>(value.size()), &got),
        SQL_HANDLE_STMT, stmt, "read");
  // Handles go in the reverse of the order they were made; a connection has to be disconnected
  // before it can be freed.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  const auto end = std::chrono::steady_clock::now();
  Measurement m;
  m.seconds = std::chrono::duration<double>(end - start).count();
  m.peak_kib = StatusKib("VmHWM:") - baseline;
  m.size = static_cast<long>(got);
  return m;
}

// Run through InChild so that the document never enters the parent's memory, which each later
// child would inherit. It returns an empty Measurement only because InChild expects one.
Measurement Upload(const std::string& backend, const std::string& connect_string,
                   const std::string& schema, long size) {
  if (backend == "postgresql") {
    velmora::odbc::Connection admin;
    // Uses the plain server string, not connect_string, whose search path names the schema that is
    // only now being created.
    admin.Open(std::getenv("VELMORA_TEST_PG"));
    admin.Execute("CREATE SCHEMA " + schema);
  }
  velmora::store::CreateStoreFile(connect_string);  // a connection makes no store
  velmora::odbc::Connection connection;
  connection.Open(connect_string);
  velmora::store::CreateTables(connection);
  Bytes document(static_cast<std::size_t>(size));
  // The fixed seed gives the same bytes in each run. Random bytes hardly compress, so a database
  // that compresses large values cannot make the document smaller to read.
  std::mt19937 random(42);
  for (auto& b : document) b = static_cast<std::uint8_t>(random());
  connection.Execute(
      "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES ('bench', ?, 'DOC', 0)",
      {Variant(std::move(document))});
  return Measurement{};
}

void DropSchema(const std::string& schema) {
  velmora::odbc::Connection admin;
  admin.Open(std::getenv("VELMORA_TEST_PG"));
  // IF EXISTS because this also runs when Upload failed before it made the schema; CASCADE takes
  // the tables in it along.
  admin.Execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
}

// main keeps runs at 1 or more, so the list is never empty here. An even count gives the upper of
// the two middle values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long size = 20L * 1024 * 1024;
  int runs = 3;
  std::string which = "all";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = std::atol(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--backend" && i + 1 < argc) {
      which = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size BYTES] [--runs N] [--backend sqlite|postgresql|all]\n",
                   argv[0]);
      return 64;
    }
  }
  // No installation is needed for reading; keep the machine's registry file out of it.
  char folder_template[] = "/tmp/velmora-bench.XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  const std::string folder = folder_template;
  setenv("VELMORA_REGISTRY", (folder + "/none.reg").c_str(), 1);

  std::vector<std::string> backends;
  if (which == "all" || which == "sqlite") backends.push_back("sqlite");
  if (which == "all" || which == "postgresql") {
    if (std::getenv("VELMORA_TEST_PG")) {
      backends.push_back("postgresql");
    } else {
      std::printf("postgresql: skipped (VELMORA_TEST_PG unset)\n");
    }
  }

  int status = 0;
  std::printf("document %ld bytes, %d runs each (median time, largest peak above baseline)\n", size,
              runs);
  std::printf("%-11s %10s %10s %6s %19s %19s\n", "database", "chunked s", "single s", "ratio",
              "chunked peak", "single peak");
  for (const std::string& backend : backends) {
    // The process id keeps runs at the same time on one server apart. It is taken in the parent,
    // so all children and the final drop use the same name.
    const std::string schema = "vb_" + std::to_string(getpid());
    const std::string cs = ConnectString(backend, folder, schema);
    try {
      InChild([&] { return Upload(backend, cs, schema, size); });
      std::vector<double> chunked, single;
      long chunked_peak = 0, single_peak = 0;
      for (int run = 0; run < runs; ++run) {
        // The two ways take turns within each run, so a slow spell of the machine tends to hit
        // both and not just one side of the ratio.
        Measurement c = InChild([&] { return ChunkedRead(cs); });
        Measurement s = InChild([&] { return SingleRead(cs); });
        // Both have to deliver the whole document, or the times would compare different amounts of
        // work.
        if (c.size != size || s.size != size) throw std::runtime_error("short read");
        chunked.push_back(c.seconds);
        single.push_back(s.seconds);
        chunked_peak = std::max(chunked_peak, c.peak_kib);
        single_peak = std::max(single_peak, s.peak_kib);
      }
      const double ratio = Median(chunked) / Median(single);
      const double mib = 1024.0 * 1024.0;
      // Peaks are in KiB and size in bytes. For the default 20971520 bytes, a peak of 40960 KiB is
      // 2.00 times the size and 61440 KiB is exactly 3.00, which still passes.
      const double chunked_x = chunked_peak * 1024.0 / static_cast<double>(size);
      const double single_x = single_peak * 1024.0 / static_cast<double>(size);
      std::printf("%-11s %10.3f %10.3f %6.2f %8.1f MB (%4.2fx) %8.1f MB (%4.2fx)\n",
                  backend.c_str(), Median(chunked), Median(single), ratio,
                  chunked_peak * 1024.0 / mib, chunked_x, single_peak * 1024.0 / mib, single_x);
      if (ratio > 1.5) {
        std::printf("%-11s misses the time target (ratio <= 1.5)\n", backend.c_str());
        status = 1;
      }
      // The single read only adds a remark that the driver alone needs that much too; the status
      // depends on the chunked peak.
      if (chunked_x > 3.0) {
        std::printf("%-11s misses the memory target (chunked peak <= 3x size)%s\n", backend.c_str(),
                    single_x > 3.0 ? "; so does the driver's own single read" : "");
        status = 1;
      }
    } catch (const std::exception& e) {
      // Caught inside the loop, so a backend that fails does not keep the next one from being
      // measured.
      std::printf("%-11s failed: %s\n", backend.c_str(), e.what());
      status = 1;
    }
    if (backend == "postgresql") {
      // Reached after a failed measurement as well, so no schema is left on the server on purpose.
      // An error while dropping is swallowed and does not change the status.
      try {
        DropSchema(schema);
      } catch (...) {
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
