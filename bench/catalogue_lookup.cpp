// The data-source object's answers once its groups are loaded: every call still makes a
// group manager, opens the group by name and reads its marker, so this is the cost that a
// caller pays per call. Also the first call of a process (the load itself) on SQLite.
//
//   catalogue_lookup [--calls N] [--procs N]
//
// Runs on a SQLite database in a temporary folder with N supported procedures and a small
// t_DataTypeInfo. Prints the median of five rounds, in nanoseconds per call.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/data_source.h"
#include "context/parse.h"
#include "platform/keyed_dictionary.h"
#include "platform/odbc/connection.h"
#include "store/report_documents.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each round puts the clock around the whole loop, so the cost of reading the clock is spread over
// all calls instead of landing on each. The std::function indirection is part of every figure
// alike.
double NanosPerCall(int calls, const std::function<void()>& call) {
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                     calls);
  }
  std::sort(rounds.begin(), rounds.end());
  // Index 2 is the middle of the five sorted rounds: 5, 1, 9, 3, 4 sort to 1, 3, 4, 5, 9 and give
  // 4, so one disturbed round does not move the result.
  return rounds[2];
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200000, procs = 1000;
  // Options are taken in pairs of name and value. An unknown name is passed over together with its
  // value, and a last name without a value is not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--procs") == 0) procs = std::atoi(argv[i + 1]);
  }
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder_template[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  const std::string folder = folder_template;
  const std::string connect_string = "Driver=SQLite3;Database=" + folder + "/bench.db";

  try {
    {
      velmora::store::CreateStoreFile(connect_string);  // a connection makes no store
      // The connection lives only in this block, so it is gone before the data source below does
      // its timed load.
      velmora::odbc::Connection c;
      c.Open(connect_string);
      c.Execute("CREATE TABLE t_SupportedProc (FProcName VARCHAR(255))");
      c.Execute(
          "CREATE TABLE t_DataTypeInfo (FDataType INTEGER, FTypeName VARCHAR(128), "
          "FMaxPrecision INTEGER, FMinScale INTEGER, FMaxScale INTEGER, FActualType INTEGER, "
          "FBindType INTEGER, FActualSize INTEGER)");
      // One transaction around the inserts: without it SQLite would commit each row by itself, and
      // the set-up would take far longer.
      c.BeginTrans();
      for (int i = 0; i < procs; ++i) {
        c.Execute("INSERT INTO t_SupportedProc (FProcName) VALUES (?)",
                  {"sp_Procedure" + std::to_string(i)});
      }
      c.CommitTrans();
      // Types 131 and 200 are the ones that the GetTypeName and GetBindType lines below ask for.
      c.Execute("INSERT INTO t_DataTypeInfo VALUES (131, 'NUMERIC()', 38, 0, 38, 131, 5, NULL)");
      c.Execute(
          "INSERT INTO t_DataTypeInfo VALUES (200, 'VARCHAR()', 8000, NULL, NULL, 200, "
          "200, NULL)");
    }

    auto parser = std::make_shared<velmora::CParse>();
    // The connect string has semicolons and equals signs of its own; the braces keep it one value
    // of the outer description.
    parser->ParseString("ConnectString={" + connect_string +
                        "};DBMS Name=SQLite;DBMS Version=bench;Language=ENG");
    velmora::CDataSource ds;
    ds.SetParseObject(parser);

    // The first calls are timed singly and before any loop, since the loads happen only once and
    // the loops are meant to run on loaded groups.
    auto start = Clock::now();
    std::string version = ds.DBMSVersion();
    double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    std::int32_t p = 18, s = 2, t = 0, z = 0, b = 0;
    ds.GetTypeName(131, p, s, t, z, b);
    double type_load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    std::printf("first call (data-source load, %d procedures): %.2f ms\n", procs, load_ms);
    std::printf("first type lookup (data-type load): %.2f ms\n", type_load_ms);
    std::printf("DBMSVersion:       %8.0f ns/call\n",
                NanosPerCall(calls, [&] { version = ds.DBMSVersion(); }));
    std::printf("NumericFunctions:  %8.0f ns/call\n",
                NanosPerCall(calls, [&] { p = ds.NumericFunctions(); }));
    // The rows hold sp_Procedure0 up to procs - 1, so this is a hit only with more than 500
    // procedures. The upper-case spelling makes the lookup cross a difference in case.
    std::printf("ProcSupported hit: %8.0f ns/call\n",
                NanosPerCall(calls, [&] { ds.ProcSupported("SP_PROCEDURE500"); }));
    std::printf("ProcSupported miss:%8.0f ns/call\n",
                NanosPerCall(calls, [&] { ds.ProcSupported("sp_Other"); }));
    std::printf("GetTypeName:       %8.0f ns/call\n", NanosPerCall(calls, [&] {
                  // Set before each call because the arguments are passed as variables and the
                  // NumericFunctions loop has also written to p; so each call asks for the same 18
                  // and 2.
                  p = 18;
                  s = 2;
                  ds.GetTypeName(131, p, s, t, z, b);
                }));
    std::printf("GetBindType:       %8.0f ns/call\n",
                NanosPerCall(calls, [&] { b = ds.GetBindType(200); }));

    velmora::KeyedDictionary set;
    // The same names in a bare dictionary show how much of a ProcSupported call is the key lookup
    // itself.
    for (int i = 0; i < procs; ++i) set.Add("sp_Procedure" + std::to_string(i), true);
    bool found = false;
    std::printf("KeyedDictionary Exists (%d keys): %.0f ns/call\n", procs,
                NanosPerCall(calls * 5, [&] { found ^= set.Exists("SP_PROCEDURE500"); }));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "catalogue_lookup: %s\n", e.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
