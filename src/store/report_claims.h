// Claims on the reports of one store, so that converters running at the same time (threads,
// processes, hosts) never convert one report twice: a converter claims a report before it
// converts it and skips a report claimed elsewhere.
//
// PostgreSQL: a session-level advisory lock per report, held by this object's own
// connection; the server drops it when the connection ends, so every host sees it and it
// dies with its holder; the slot of a name depends on the database and the table the
// connection reaches, never on the text that named them. SQLite: a lock on one slot of the
// database file itself, far above the bytes SQLite locks, which every process on the host
// sees through whatever path it reached the file (a hard link, a bind mount), and which
// the system drops when the holder ends. The slot of a name is 61 bits of its 64-bit
// hash, the most that the offsets above SQLite's bytes hold: two names of one store share
// a slot by chance only (about one store in ten million with a million reports), where 32
// bits made pairs such as "Report 3458" and "Report 1302820" share one. Any other store, or a
// database without a file: claims only among the holders of this process that use the same
// connection string.
//
// A holder is used by one thread at a time; holders exclude one another also within one
// process. Claims end with Release or with the holder.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace velmora {

namespace odbc {
class Connection;
}
class ClaimFile;

class ReportClaims {
 public:
  // Opens the holder's own connection with connect_string. Throws velmora::Error when it
  // cannot be opened or the store's claims cannot be set up.
  explicit ReportClaims(const std::string& connect_string);
  ~ReportClaims();
  ReportClaims(const ReportClaims&) = delete;
  ReportClaims& operator=(const ReportClaims&) = delete;

  // Claims the report name (trimmed) without waiting: true when this holder has it now,
  // false when another holder has it. Throws velmora::Error when the claim cannot be asked.
  bool TryClaim(const std::string& name);
  // Gives the claim of name back; nothing happens when this holder has none.
  void Release(const std::string& name);

  // What became of a claim this holder took, as the store sees it now.
  enum class Check {
    kHeld,       // still this holder's
    kConverted,  // lost meanwhile and taken again, but another converter converted the report
    kLost,       // lost and not to be had again now (another converter has it, or the store
                 // cannot be reached); the holder has no claims left and is to be replaced
  };
  // Whether this holder still has the claim of name (trimmed), taken with TryClaim. A
  // PostgreSQL session that ended (the server restarted, or ended it) took its claims with
  // it: the holder then connects anew and claims name again, and the claim counts as held
  // when that worked and the report is still unconverted. SQLite files and claims within the
  // process cannot lose their claims. Never throws.
  Check Confirm(const std::string& name) noexcept;

  // Whether this holder's PostgreSQL session has ended (with every claim it held), as a
  // query on it tells; false for claims that cannot be lost so. Never throws.
  bool SessionLost() noexcept;

  // What the claims are held on, for messages: the SQLite database file, the PostgreSQL
  // database ("" when the store cannot say).
  std::string Where() noexcept;

  // Whether the report name (trimmed) is converted now, as the store records it
  // (store::IsConverted, report_states.h). false when no row has the name.
  // Read after claiming, it tells whether another converter finished the report before.
  bool IsConverted(const std::string& name);

 private:
  enum class Kind { Postgresql, SqliteFile, Process };
  std::uint64_t Slot(const std::string& name) const;

  std::string connect_string_;
  std::shared_ptr<odbc::Connection> connection_;
  Kind kind_ = Kind::Process;
  std::string store_;      // what tells this store from others in the slot of a name
  std::string file_name_;  // SQLite's database file
  std::unique_ptr<ClaimFile> file_;
  std::set<std::string> held_;  // trimmed names
};

}  // namespace velmora
