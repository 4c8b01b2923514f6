// The run's standard output and error, written by a thread of their own (run_output.h).
#include "run_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "journal.h"

namespace velmora::cli {

namespace {

// What may wait for a reader before further lines are dropped.
constexpr std::size_t kMostQueued = 1 << 20;
// What a stream gathers before it hands it to the writer unflushed.
constexpr std::size_t kChunk = 4096;
// How often Finish asks whether the run was asked to stop while it waits for the writer.
constexpr std::chrono::milliseconds kStopLook{50};
// How long, once the run is to stop, the writer still waits for the output to take what is
// left, in all: a reader that reads gets it meanwhile, one that takes nothing holds the stop
// back no longer.
constexpr std::chrono::milliseconds kStopGrace{1000};

struct Chunk {
  int fd;
  std::string bytes;
};

}  // namespace

struct RunOutput::State {
  // A stream's buffer: gathers what is written and queues it on a flush, and at each line's
  // end when it writes to a terminal (as the C library buffers a terminal's lines). To the
  // journal, whole lines only, each with its priority (journal.h), a line at a time.
  class Buffer final : public std::streambuf {
   public:
    Buffer(State& state, int fd)
        : state_(state),
          fd_(fd),
          journal_(IsJournalStream(fd)),
          by_line_(journal_ || ::isatty(fd) == 1) {}
    bool journal() const { return journal_; }

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char ch = traits_type::to_char_type(c);
      pending_ += ch;
      if (pending_.size() >= kChunk || (by_line_ && ch == '\n')) sync();
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      const std::string_view text(s, static_cast<std::size_t>(n));
      pending_.append(text);
      if (pending_.size() >= kChunk || (by_line_ && text.find('\n') != text.npos)) sync();
      return n;
    }
    int sync() override {
      if (journal_) return SyncLines();
      if (!pending_.empty()) state_.Queue(fd_, std::move(pending_));
      pending_.clear();
      return 0;
    }

   private:
    // Queues the whole lines of pending_, each after its priority; the start of a line stays
    // until its end comes, unless it has grown to a chunk (then it goes as it is, and the
    // rest of that line follows without a second priority).
    int SyncLines() {
      std::string prefixed;
      std::size_t start = 0;
      for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
           start = end + 1) {
        if (!mid_line_) {
          prefixed += PriorityPrefixOf(std::string_view(pending_).substr(start, end - start));
        }
        prefixed.append(pending_, start, end + 1 - start);
        mid_line_ = false;
      }
      pending_.erase(0, start);
      if (pending_.size() >= kChunk) {
        if (!mid_line_) prefixed += PriorityPrefixOf(pending_);
        prefixed += pending_;
        pending_.clear();
        mid_line_ = true;
      }
      if (!prefixed.empty()) state_.Queue(fd_, std::move(prefixed));
      return 0;
    }

    State& state_;
    const int fd_;
    const bool journal_;  // fd is the journal's stream
    const bool by_line_;
    std::string pending_;
    bool mid_line_ = false;  // the start of the current line has been queued already
  };

  State() : out_buffer(*this, STDOUT_FILENO), err_buffer(*this, STDERR_FILENO) {}
  ~State() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Hands bytes for fd to the writer; drops them when too much waits already, or fd can take
  // nothing any more.
  void Queue(int fd, std::string bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (fd == STDOUT_FILENO ? out_dead : err_dead) return;
      if (queued + bytes.size() > kMostQueued) {
        dropped += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        return;
      }
      queued += bytes.size();
      chunks.push_back({fd, std::move(bytes)});
    }
    changed.notify_all();
  }

  // Wakes the writer out of its wait for an output that takes nothing.
  void Wake() {
    const char byte = 0;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // Writes bytes to fd as the output takes them; false when the writer is to give up on fd
  // (it fails, its reader went away, or it takes nothing now and is not to be waited for).
  bool WriteOut(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake[0], POLLIN, 0}};
      int timeout = -1;
      if (hurry) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up_at - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) {
        char drained[64];
        while (::read(wake[0], drained, sizeof drained) > 0) {
        }
        continue;  // hurry may have been set: looked at once more
      }
      if (fds[0].revents == 0) return false;  // to stop, and the output took nothing in time
      // A pipe that poll calls writable takes PIPE_BUF bytes without blocking.
      const std::size_t size = std::min<std::size_t>(bytes.size() - written, PIPE_BUF);
      const ssize_t n = ::write(fd, bytes.data() + written, size);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (fd == STDOUT_FILENO && errno == EPIPE) closed = true;
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !chunks.empty() || ending; });
      if (chunks.empty()) break;  // ending, and nothing left
      Chunk chunk = std::move(chunks.front());
      chunks.pop_front();
      writing = true;
      lock.unlock();
      const bool done = WriteOut(chunk.fd, chunk.bytes);
      lock.lock();
      writing = false;
      queued -= chunk.bytes.size();
      if (!done) {
        // Nothing more is written to fd: what it has waiting goes too.
        (chunk.fd == STDOUT_FILENO ? out_dead : err_dead) = true;
        std::erase_if(chunks, [&](const Chunk& c) {
          if (c.fd != chunk.fd) return false;
          queued -= c.bytes.size();
          return true;
        });
      }
      if (chunks.empty() && dropped > 0 && !err_dead && !hurry) {
        std::string note = std::string(err_buffer.journal() ? "<4>" : "") +
                           "velmora: warning: " + std::to_string(dropped) +
                           " lines of output were dropped: they were not read in time\n";
        dropped = 0;
        queued += note.size();
        chunks.push_back({STDERR_FILENO, std::move(note)});
      }
      written_all.notify_all();
    }
  }

  Buffer out_buffer;
  Buffer err_buffer;
  std::ostream out{&out_buffer};
  std::ostream err{&err_buffer};

  std::mutex mutex;
  std::condition_variable changed;      // the writer waits on it for chunks
  std::condition_variable written_all;  // Finish waits on it for the writer
  std::deque<Chunk> chunks;
  std::size_t queued = 0;   // bytes in chunks and in the one being written
  std::size_t dropped = 0;  // lines dropped since the last note
  bool writing = false;
  bool out_dead = false;  // standard output takes nothing any more
  bool err_dead = false;
  bool ending = false;
  std::atomic<bool> closed{false};  // standard output's reader went away
  std::atomic<bool> hurry{false};   // the run is to stop: the output is waited for until
  std::chrono::steady_clock::time_point give_up_at;  // (set before hurry)
  int wake[2] = {-1, -1};
  std::thread writer;
};

RunOutput::RunOutput() {
  std::cout.flush();
  std::cerr.flush();
  auto state = std::make_unique<State>();
  if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  state->writer = std::thread([s = state.get()] { s->Run(); });
  state_ = std::move(state);
}

RunOutput::~RunOutput() {
  Finish([] { return true; });
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  state_->Wake();
  state_->writer.join();
}

std::ostream& RunOutput::out() {
  return state_->out;
}

std::ostream& RunOutput::err() {
  return state_->err;
}

bool RunOutput::Closed() const {
  return state_->closed.load();
}

void RunOutput::Finish(const std::function<bool()>& stopping) {
  state_->out.flush();
  state_->err.flush();
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    if (state_->chunks.empty() && !state_->writing) return;
    if (!state_->hurry && stopping()) {
      state_->give_up_at = std::chrono::steady_clock::now() + kStopGrace;
      state_->hurry = true;
      state_->Wake();
    }
    state_->written_all.wait_for(lock, kStopLook);
  }
}

}  // namespace velmora::cli
