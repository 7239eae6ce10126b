// The stdout, stderr and stdin pumps of a bounded run and their mailbox.
#include "bounded_child/pumps.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <span>

namespace orvane::storage::bounded_child::detail {

namespace {

constexpr int pump_wait_ms = 5;
constexpr std::size_t capture_chunk = 64u << 10;
constexpr std::size_t capture_preallocation = 1u << 20;
constexpr std::size_t stream_chunk = 256u << 10;
constexpr std::size_t stderr_chunk = 64u << 10;
constexpr std::size_t stdin_chunk = 256u << 10;

std::unexpected<IoError> failure(IoErrorKind kind, std::string_view message) {
  return std::unexpected(IoError(kind, std::string(message)));
}

std::expected<void, IoError> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// Waits at most one pump interval for the pipe to become ready.
void wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  (void)::poll(&p, 1, pump_wait_ms);
}

struct Chunk {
  std::size_t size = 0;  // 0 and not cancelled: end of file
  bool cancelled = false;
};

std::expected<Chunk, IoError> next_chunk(int fd, std::span<char> buf, const Sender& out) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return Chunk{static_cast<std::size_t>(n), false};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(IoError::last_os_error());
    if (out.cancelled()) return Chunk{0, true};
    wait_for(fd, POLLIN);
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::expected<std::string, IoError> capture(int fd, std::uint64_t max_bytes, const Sender& out) {
  constexpr std::string_view over = "child stdout resource budget exceeded";
  std::string kept;
  kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, capture_preallocation)));
  std::string buf(capture_chunk, '\0');
  std::uint64_t total = 0;
  bool exceeded = false;
  for (;;) {
    auto chunk = next_chunk(fd, buf, out);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->cancelled) return failure(IoErrorKind::Interrupted, "child stdout was cancelled");
    if (chunk->size == 0) {
      if (exceeded) return failure(IoErrorKind::Other, over);
      return kept;
    }
    total = saturating_add(total, chunk->size);
    if (!out.cancelled() && total <= max_bytes) {
      kept.append(buf.data(), chunk->size);
    } else if (total > max_bytes && !exceeded) {
      exceeded = true;
      out.send(BudgetExceeded{std::string(over)});
    }
    if (out.cancelled()) return failure(IoErrorKind::Interrupted, "child stdout was cancelled");
  }
}

// Private audio: every admitted chunk goes to the sink, and the buffer is wiped on
// every way out.
std::expected<std::string, IoError> stream(int fd, ByteSink& sink, std::uint64_t max_bytes, const Sender& out) {
  constexpr std::string_view over = "private audio output resource budget exceeded";
  std::string buf(stream_chunk, '\0');
  struct Wipe {
    std::string& buf;
    ~Wipe() { ::explicit_bzero(buf.data(), buf.size()); }
  } wipe{buf};
  std::uint64_t total = 0;
  bool exceeded = false;
  for (;;) {
    auto chunk = next_chunk(fd, buf, out);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->cancelled) return failure(IoErrorKind::Interrupted, "private audio stdout was cancelled");
    if (chunk->size == 0) {
      if (exceeded) return failure(IoErrorKind::Other, over);
      if (out.cancelled()) return failure(IoErrorKind::Interrupted, "private audio output was cancelled");
      if (auto r = sink.flush(); !r) return std::unexpected(r.error());
      return std::string();
    }
    total = saturating_add(total, chunk->size);
    if (!out.cancelled() && total <= max_bytes) {
      if (auto r = sink.write_all({buf.data(), chunk->size}); !r) return std::unexpected(r.error());
    } else if (total > max_bytes && !exceeded) {
      exceeded = true;
      out.send(BudgetExceeded{std::string(over)});
    }
    if (out.cancelled()) return failure(IoErrorKind::Interrupted, "private audio stdout was cancelled");
  }
}

std::expected<std::string, IoError> tail(int fd, std::uint64_t tail_bytes, const Sender& out) {
  std::string kept;
  std::string buf(stderr_chunk, '\0');
  while (!out.cancelled()) {
    auto chunk = next_chunk(fd, buf, out);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->cancelled || chunk->size == 0) break;
    kept.append(buf.data(), chunk->size);
    if (kept.size() > tail_bytes) kept.erase(0, kept.size() - static_cast<std::size_t>(tail_bytes));
  }
  return kept;
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread. It is
// blocked on this thread and taken back after EPIPE, so the process lives and the
// write fails with the error instead.
void consume_pending_sigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  const timespec now{0, 0};
  (void)::sigtimedwait(&pipe_only, nullptr, &now);
}

void block_sigpipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

StdinDone write_chunk(int fd, std::string_view bytes, const Sender& out) {
  while (!bytes.empty()) {
    if (out.cancelled()) return {IoError(IoErrorKind::Interrupted, "child stdin was cancelled"), false};
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return {IoError(IoErrorKind::WriteZero, "child stdin accepted zero bytes"), true};
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      wait_for(fd, POLLOUT);
      continue;
    }
    const int err = errno;
    if (err == EPIPE) consume_pending_sigpipe();
    return {IoError::from_errno(err), true};
  }
  return {};
}

StdinDone feed(int fd, ByteSource& source, const Sender& out) {
  std::string buf(stdin_chunk, '\0');
  struct Wipe {
    std::string& buf;
    ~Wipe() { ::explicit_bzero(buf.data(), buf.size()); }
  } wipe{buf};
  for (;;) {
    auto n = source.read(buf);
    if (!n) return {n.error(), false};
    if (*n == 0) return {};
    if (auto done = write_chunk(fd, {buf.data(), *n}, out); done.error) return done;
  }
}

}  // namespace

void Mailbox::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void Mailbox::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  ready_.notify_all();
}

void Mailbox::send(Event event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_all();
}

std::optional<Event> Mailbox::receive_for(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !events_.empty() || senders_ == 0; });
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool Mailbox::closed() {
  std::lock_guard lock(mutex_);
  return events_.empty() && senders_ == 0;
}

Sender::Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { shared_->mailbox.add_sender(); }

Sender::~Sender() {
  if (shared_) shared_->mailbox.drop_sender();
}

void pump_stdout(Handle pipe, StdoutPolicy policy, Sender out) {
  auto result = [&]() -> std::expected<std::string, IoError> {
    if (auto r = set_nonblocking(pipe.get()); !r) return std::unexpected(r.error());
    if (auto* s = std::get_if<StdoutPolicy::Stream>(&policy.value))
      return stream(pipe.get(), *s->sink, s->max_bytes, out);
    return capture(pipe.get(), std::get<StdoutPolicy::Capture>(policy.value).max_bytes, out);
  }();
  pipe = Handle();
  policy.value = StdoutPolicy::Capture{};  // the sink goes before the result is announced
  out.send(StdoutDone{std::move(result)});
}

void pump_stderr(Handle pipe, std::uint64_t tail_bytes, Sender out) {
  auto result = [&]() -> std::expected<std::string, IoError> {
    if (auto r = set_nonblocking(pipe.get()); !r) return std::unexpected(r.error());
    return tail(pipe.get(), tail_bytes, out);
  }();
  pipe = Handle();
  out.send(StderrDone{std::move(result)});
}

void pump_stdin(Handle pipe, std::unique_ptr<ByteSource> source, Sender out) {
  block_sigpipe();
  StdinDone done;
  if (auto r = set_nonblocking(pipe.get()); !r)
    done = {r.error(), true};
  else
    done = feed(pipe.get(), *source, out);
  pipe = Handle();  // the child sees end of file
  source.reset();
  out.send(std::move(done));
}

}  // namespace orvane::storage::bounded_child::detail

namespace orvane::storage::bounded_child {

std::expected<std::size_t, IoError> StringSource::read(std::span<char> buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size() - offset_);
  std::copy_n(bytes_.data() + offset_, n, buffer.data());
  offset_ += n;
  return n;
}

}  // namespace orvane::storage::bounded_child
