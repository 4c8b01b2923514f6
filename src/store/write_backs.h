// Write-backs of conversions to one store whose database file lets one writer in at a time
// (SQLite), done together when they come at the same time: the writers of such a file take
// turns whatever we do, and there the commit, with its syncs of the disk, is most of what a
// write-back costs, so the workers that finish together share one transaction and one
// commit. Each report's own updates stay together (all of them or none), and each report
// learns its own outcome.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "platform/odbc/connection.h"
#include "platform/variant.h"

namespace velmora {

// One report's write-back: what it records and, once done, how it ended.
struct WriteBack {
  enum class Outcome {
    kPending,
    kRecorded,   // committed (from WriteOne: its updates are made, the commit is to come)
    kReplaced,   // the report's document changed meanwhile: nothing of it was written
    kElsewhere,  // the report was converted by someone else meanwhile (marked converted,
                 // its document cleared): nothing of it was written
    kFailed,     // failure says why; nothing of it was written
    kUnknown,    // the commit failed (failure says why): it may have been written or not
    kAlone,      // the shared transaction failed before its commit, through another
                 // report's updates perhaps: nothing of it was written, and it is for the
                 // caller to write it back alone
  };

  std::string page;  // its page reference
  std::string name;  // the report's name
  Variant document;  // the document it was converted from
  Outcome outcome = Outcome::kPending;
  std::exception_ptr failure;
};

// Makes one report's updates on connection, inside the transaction in progress: kRecorded
// when they are made; kReplaced or kElsewhere when the report's document is no longer the
// one it was converted from (nothing was changed then). Throws what the database throws.
using WriteOne =
    std::function<WriteBack::Outcome(odbc::Connection& connection, const WriteBack& write_back)>;

// Does write_back together with the others of store (the connection string) that come
// meanwhile, in one transaction on the connection of the one that started it; the caller's
// connection is open and in no transaction, and it is in none on return. Returns with
// write_back's outcome set; never throws.
void WriteBackTogether(const std::string& store, odbc::Connection& connection,
                       WriteBack& write_back, const WriteOne& write);

// For tests: how many write-backs of store wait for the batch being written now to end.
std::size_t WaitingWriteBacks(const std::string& store);

}  // namespace velmora
