// The process-wide pool of open connections, what session pooling does for ADO: a
// connection closed by its user stays open for a while, and the next Open with the same
// connection text takes it instead of connecting anew (about 15 ms saved per connection to
// a PostgreSQL server).
//
// Only connections that are whole go back: no transaction open (it is rolled back first),
// autocommit on, no failure seen on them, not reported dead by the driver. A connection
// idle for longer than the idle time is closed by the pool's own thread; at most a few
// idle ones are kept per connection text, and a few more in all: a process that works on
// store after store (a host serving many installations) keeps the connections of the
// stores it used last, not one more for every store. Only src/platform/odbc/ includes this
// header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_state.h"

namespace velmora::odbc {

class Handle;

class ConnectionPool final : public ProcessState::Part {
 public:
  static constexpr std::size_t kMaxIdlePerKey = 16;
  static constexpr std::size_t kMaxIdle = 32;  // of every key together
  static constexpr std::chrono::seconds kIdleTime{60};
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kConnections;

  // The pool of the process, a part of the process state (made on first use).
  static ConnectionPool& Instance();

  ConnectionPool();
  // Shutdown().
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle open connection made with key, the most recently used one; nullptr when none.
  std::unique_ptr<Handle> Take(const std::string& key);
  // Keeps dbc, open and whole, for the next Take of key; disconnects it when key has enough
  // idle connections already, and the longest idle one of any key when the pool holds
  // kMaxIdle.
  void Give(const std::string& key, std::unique_ptr<Handle> dbc);

  // Closes every idle connection idle for longer than idle (all of them for zero).
  void CloseIdle(std::chrono::steady_clock::duration idle);
  // The number of idle connections of key.
  std::size_t IdleCount(const std::string& key);
  // The number of idle connections of every key.
  std::size_t IdleCount();

  // Stops the pool's thread and disconnects every idle connection; connections given back
  // later are disconnected at once. Lets go of the pool's reference to the ODBC environment.
  void Shutdown() override;

 private:
  struct Idle {
    std::unique_ptr<Handle> dbc;
    std::chrono::steady_clock::time_point since;
  };
  void Reap();
  // The longest idle connection of any key, out of the pool; nullptr when none. Called with
  // mutex_ held.
  std::unique_ptr<Handle> TakeOldest();

  std::shared_ptr<Handle> env_;  // outlives every connection of the pool
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::vector<Idle>> idle_;
  bool stopping_ = false;
  std::thread reaper_;
};

// Disconnects and frees dbc (an open connection handle).
void Disconnect(std::unique_ptr<Handle> dbc);

}  // namespace velmora::odbc
