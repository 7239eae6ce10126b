// The pumps of a bounded run, one thread per standard stream, and the mailbox they
// report to. A pump never blocks on its pipe: it waits at most 5 ms at a time and then
// looks at the cancel flag, so a cancelled run loses its pumps within one chunk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "orvane/storage/bounded_child.hpp"

namespace orvane::storage::bounded_child::detail {

using storage::policy_fs::Handle;

struct StdoutDone {
  std::expected<std::string, IoError> result;
};
struct StderrDone {
  std::expected<std::string, IoError> result;  // the kept tail
};
struct StdinDone {
  std::optional<IoError> error;  // none: the source ran out and the pipe was closed
  bool write_failed = false;     // the error came from writing the pipe
};
// Sent once, the moment stdout passes its budget, so the group dies at once.
struct BudgetExceeded {
  std::string message;
};
using Event = std::variant<StdoutDone, StderrDone, StdinDone, BudgetExceeded>;

// An unbounded queue from the pumps to the supervisor that knows when every pump
// has gone.
class Mailbox {
 public:
  void add_sender();
  void drop_sender();
  void send(Event event);
  // The next event, waiting at most `wait`; none on timeout or once every sender is
  // gone (closed() tells which).
  std::optional<Event> receive_for(std::chrono::nanoseconds wait);
  bool closed();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  int senders_ = 0;
};

struct Shared {
  std::atomic<bool> cancel{false};  // set only after the supervisor recorded an error
  Mailbox mailbox;
};

// A pump's end of the mailbox; dropping it tells the supervisor the pump is gone.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Shared> shared);
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  ~Sender();
  void send(Event event) const { shared_->mailbox.send(std::move(event)); }
  bool cancelled() const { return shared_->cancel.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<Shared> shared_;
};

// Each pump owns its pipe end, closes it, then sends its one result.
void pump_stdout(Handle pipe, StdoutPolicy policy, Sender out);
void pump_stderr(Handle pipe, std::uint64_t tail_bytes, Sender out);
void pump_stdin(Handle pipe, std::unique_ptr<ByteSource> source, Sender out);

}  // namespace orvane::storage::bounded_child::detail
