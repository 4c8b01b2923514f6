// One turn at a time at an SQLite database file inside this process. SQLite lets one writer
// in at a time and keeps readers out while it commits; a connection that finds the file
// locked by another connection sleeps in the driver's busy handler, 10 ms a try (about
// 45% of the time of four converting threads). Connections of this process to one file
// take turns here instead, without sleeping; other processes still meet SQLite's own
// locking. A thread may enter a gate it holds already (a transaction, then its
// statements). Only src/platform/odbc/ includes this header.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::odbc {

class DatabaseGate {
 public:
  // The gate of the database file named name, shared by every connection to it.
  static std::shared_ptr<DatabaseGate> For(const std::string& name);

  // Waits until no other thread holds the gate, then holds it (once more).
  void Enter();
  // Lets go of one Enter; the gate opens when the last one is gone.
  void Leave();

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  std::thread::id owner_;
  int depth_ = 0;
};

// Holds a gate (none: holds nothing) for its lifetime. Movable.
class GateHold {
 public:
  GateHold() = default;
  explicit GateHold(std::shared_ptr<DatabaseGate> gate) : gate_(std::move(gate)) {
    if (gate_) gate_->Enter();
  }
  ~GateHold() { Release(); }
  GateHold(GateHold&& other) noexcept : gate_(std::move(other.gate_)) {}
  GateHold& operator=(GateHold&& other) noexcept {
    if (this != &other) {
      Release();
      gate_ = std::move(other.gate_);
    }
    return *this;
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  void Release() {
    if (gate_) gate_->Leave();
    gate_.reset();
  }

 private:
  std::shared_ptr<DatabaseGate> gate_;
};

}  // namespace velmora::odbc
