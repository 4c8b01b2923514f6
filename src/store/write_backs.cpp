#include "store/write_backs.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process_state.h"

namespace velmora {

namespace {

// The write-backs of one store waiting for their turn, and whether one of their threads is
// writing a batch now.
struct Queue {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<WriteBack*> waiting;
  bool writing = false;
};

// One queue per store the process writes back to: a part of the process state, kept for as
// long as the process lives.
struct Queues final : ProcessState::Part {
  static constexpr ProcessState::Stage kStage = ProcessState::Stage::kRest;
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Queue>> by_store;
};

Queue& QueueOf(const std::string& store) {
  Queues& queues = ProcessState::Get().Use<Queues>();
  std::lock_guard<std::mutex> lock(queues.mutex);
  std::unique_ptr<Queue>& queue = queues.by_store[store];
  if (!queue) queue = std::make_unique<Queue>();
  return *queue;
}

void RollBackQuietly(odbc::Connection& connection) noexcept {
  try {
    if (connection.InTransaction()) connection.RollbackTrans();
  } catch (...) {
    // The connection is not given back to the pool after a failure: closing it ends the
    // transaction.
  }
}

// What a batch's writing found for one of its write-backs.
struct Written {
  WriteBack::Outcome outcome = WriteBack::Outcome::kPending;
  std::exception_ptr failure;
};

// The batch in one transaction on connection; the outcome of each write-back, in the order
// of batch. The write-backs themselves are left alone: each belongs to a thread that waits
// for it under its queue's lock, and may go as soon as it sees its outcome set.
std::vector<Written> WriteBatch(odbc::Connection& connection, const std::vector<WriteBack*>& batch,
                                const WriteOne& write) noexcept {
  std::vector<Written> written(batch.size());
  try {
    connection.BeginTrans();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      written[i].outcome = write(connection, *batch[i]);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    RollBackQuietly(connection);
    if (batch.size() == 1) {
      written[0] = {WriteBack::Outcome::kFailed, failure};
    } else {
      // Whichever of them failed, each one learns its own outcome on its own.
      for (Written& one : written) one = {WriteBack::Outcome::kAlone, nullptr};
    }
    return written;
  }
  try {
    connection.CommitTrans();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    RollBackQuietly(connection);
    for (Written& one : written) {
      if (one.outcome == WriteBack::Outcome::kRecorded) {
        one = {WriteBack::Outcome::kUnknown, failure};
      }
    }
  }
  return written;
}

}  // namespace

void WriteBackTogether(const std::string& store, odbc::Connection& connection,
                       WriteBack& write_back, const WriteOne& write) {
  Queue& queue = QueueOf(store);
  std::unique_lock<std::mutex> lock(queue.mutex);
  write_back.outcome = WriteBack::Outcome::kPending;
  queue.waiting.push_back(&write_back);
  // The first to find nobody writing writes every write-back waiting then, its own among
  // them; those that come meanwhile wait for the next batch.
  while (write_back.outcome == WriteBack::Outcome::kPending) {
    if (queue.writing) {
      queue.done.wait(lock);
      continue;
    }
    queue.writing = true;
    std::vector<WriteBack*> batch;
    batch.swap(queue.waiting);
    lock.unlock();
    std::vector<Written> written = WriteBatch(connection, batch, write);
    lock.lock();
    // Under the lock: a waiting thread reads its outcome only so.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]->outcome = written[i].outcome;
      batch[i]->failure = std::move(written[i].failure);
    }
    queue.writing = false;
    queue.done.notify_all();
  }
}

std::size_t WaitingWriteBacks(const std::string& store) {
  Queue& queue = QueueOf(store);
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.waiting.size();
}

}  // namespace velmora
