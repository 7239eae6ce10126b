// The dashboard server: the loopback listener, the loop that accepts connections, reads
// their request heads and writes their answers side by side, the workers that answer
// complete ones, the bounded stream each request is parsed from, and the routes. cpp-httplib parses each
// request and writes each response; its own listener is not used, so that a failed
// accept does not end the server, a connection holds a worker only once its head has
// come, and every connection is read within the time and size limits of server.hpp.
#include "dashboard/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/output.hpp"
#include "dashboard/data.hpp"
#include "dashboard/page.hpp"
#include "dashboard/rules.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/interrupt.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::cli_app::dashboard {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long a client has to take its whole answer. The loop writes it as the client
// reads, so a client that does not read holds no worker, only its answer's memory.
constexpr std::chrono::seconds write_time_limit{5};
// What is read and dropped after the answer, so that closing does not reset a
// connection whose client sent more than its request line and headers.
constexpr std::size_t drain_bytes_limit = 64 * 1024;
constexpr std::chrono::milliseconds drain_time_limit{500};
// No route takes a body; one this long is not read on.
constexpr std::size_t body_bytes_limit = 64 * 1024;
// Connections whose head is still coming: past this many, the one that has waited
// longest is closed to make room, so a flood of silent sockets cannot lock a client
// out, and costs descriptors, never threads.
constexpr std::size_t waiting_limit = 256;
// Complete requests are answered by this many workers; this many more may wait for
// one, and past that a request is told to come back later rather than hold the loop.
constexpr std::size_t worker_count = 4;
constexpr std::size_t ready_limit = 64;
// What the kernel may hold of each connection's answer (it doubles the figure for its
// own bookkeeping). On loopback it would otherwise grow a buffer to megabytes for a
// client that reads nothing; capped, the rest of an answer waits in the loop, under the
// loop's own limits.
constexpr int send_buffer_bytes = 64 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int timeout = milliseconds_until(deadline);
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) ip = text;
  port = ntohs(addr.sin_port);
}

// The request's head as it arrives, against its limits: the request line, then the
// header lines up to the "\r\n" that ends them (the blank line httplib takes as the
// end), then what follows, which no route reads.
class HeadLimits {
 public:
  // False once a limit is passed.
  bool admit(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = bytes[i];
      if (in_request_line_) {
        if (++line_bytes_ > request_line_limit) return false;
        if (c == '\n') in_request_line_ = false;
      } else if (!head_done_) {
        if (++header_bytes_ > header_bytes_limit) return false;
        ++header_line_;
        if (c == '\n') {
          head_done_ = header_line_ == 2 && last_ == '\r';
          header_line_ = 0;
        }
      } else if (++body_bytes_ > body_bytes_limit) {
        return false;
      }
      last_ = c;
    }
    return true;
  }
  bool head_done() const { return head_done_; }

 private:
  bool in_request_line_ = true;
  bool head_done_ = false;
  std::size_t line_bytes_ = 0;
  std::size_t header_bytes_ = 0;
  std::size_t header_line_ = 0;
  std::size_t body_bytes_ = 0;
  char last_ = 0;
};

// One connection as httplib reads it: first the bytes the loop already read, then the
// socket, everything by the connection's deadline and the request's head within its
// limits; past either, reading fails and the connection is closed without an answer.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, std::string already, Clock::time_point deadline)
      : fd_(fd), deadline_(deadline), buffer_(std::move(already)) {}

  bool is_readable() const override { return pos_ < buffer_.size() || wait_for(fd_, POLLIN, deadline_); }
  // The answer is kept, for the loop to write: httplib never waits on the client here.
  bool is_writable() const override { return true; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == buffer_.size()) {
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    const std::size_t n = std::min(size, buffer_.size() - pos_);
    if (!limits_.admit(buffer_.data() + pos_, n)) return -1;
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    answer_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  std::string take_answer() { return std::move(answer_); }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t fill() {
    if (!wait_for(fd_, POLLIN, deadline_)) return -1;
    buffer_.resize(4096);
    pos_ = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      return n;
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  std::size_t pos_ = 0;
  HeadLimits limits_;
  std::string answer_;
};

constexpr std::string_view json_type = "application/json";

void answer(httplib::Response& res, int status, std::string_view body, std::string_view type) {
  res.status = status;
  res.set_content(std::string(body), std::string(type));
}

std::optional<std::string> single_header(const httplib::Request& req, const char* name) {
  if (req.get_header_value_count(name) != 1) return std::nullopt;
  return req.get_header_value(name);
}

// The routes. Only `/` answers without the token: it is the same constant page for
// anyone, and it learns the token from its own address.
class Routes final : public httplib::Server {
 public:
  Routes(const config::Config& config, std::uint16_t port, std::string token, platform::Opener& opener)
      : config_(config), port_(port), token_(std::move(token)), opener_(opener) {
    set_default_headers({{"Cache-Control", "no-store"}});
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      route(req, res);
      return HandlerResponse::Handled;
    });
  }

  // The answer's bytes, none when the request was not read. Safe from several workers
  // at once, as httplib's own pool calls it.
  std::string serve_connection(int fd, std::string head, Clock::time_point deadline) {
    BoundedStream stream(fd, std::move(head), deadline);
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
    return stream.take_answer();
  }

 private:
  void route(const httplib::Request& req, httplib::Response& res) {
    const auto host = single_header(req, "Host");
    if (!host || !host_allowed(*host, port_)) return answer(res, 403, "Forbidden", "text/plain");
    const auto question = req.target.find('?');
    const std::string_view target = req.target;
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string::npos ? std::string_view{} : target.substr(question + 1);
    const bool reading = req.method == "GET" || req.method == "HEAD";

    if (path == "/") {
      if (!reading) return not_allowed(res, "GET, HEAD");
      return answer(res, 200, page(), "text/html; charset=utf-8");
    }
    if (path == "/api/data") {
      if (!reading) return not_allowed(res, "GET, HEAD");
      if (!has_token(req)) return forbidden(res);
      return answer(res, 200, data_json(collect_data(config_)), json_type);
    }
    if (path == "/api/open") {
      if (req.method != "POST") return not_allowed(res, "POST");
      if (!has_token(req)) return forbidden(res);
      if (req.get_header_value_count("Origin") > 1 || !origin_allowed(single_header(req, "Origin"), *host))
        return forbidden(res);
      const OpenDecision decision = decide_open(query, config_.output_dir);
      if (decision.note) (void)opener_.open(decision.note->string());  // started or not, the answer is the same
      return answer(res, decision.status, decision.body, json_type);
    }
    answer(res, 404, "Not Found", "text/plain");
  }

  bool has_token(const httplib::Request& req) const {
    const auto given = single_header(req, "X-Pellum-Token");
    return given && token_matches(*given, token_);
  }
  static void forbidden(httplib::Response& res) { answer(res, 403, R"({"error":"forbidden"})", json_type); }
  static void not_allowed(httplib::Response& res, const char* allow) {
    res.set_header("Allow", allow);
    answer(res, 405, R"({"error":"method not allowed"})", json_type);
  }

  const config::Config& config_;
  std::uint16_t port_;
  std::string token_;
  platform::Opener& opener_;
};

// A connection whose answer the loop writes as the client takes it; then, sending
// nothing more, it reads what the client still sends for a moment, and closes, so that
// closing does not reset the connection under the answer.
struct Sending {
  Descriptor connection;
  std::string answer;
  std::size_t sent = 0;
  Clock::time_point deadline;  // for the whole answer, then for the drain
  bool draining = false;
  std::size_t drained = 0;
};

enum class Sent { More, Gone };

Sent start_drain(Sending& s) {
  ::shutdown(s.connection.get(), SHUT_WR);
  s.draining = true;
  s.deadline = std::min(s.deadline, Clock::now() + drain_time_limit);
  return Sent::More;
}

// Writes or drains what the connection takes now, without waiting.
Sent send_more(Sending& s) {
  if (s.draining) {
    char sink[4096];
    for (;;) {
      const ssize_t n = ::recv(s.connection.get(), sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::More : Sent::Gone;
      if (n == 0) return Sent::Gone;
      s.drained += static_cast<std::size_t>(n);
      if (s.drained >= drain_bytes_limit) return Sent::Gone;
    }
  }
  while (s.sent < s.answer.size()) {
    const ssize_t n =
        ::send(s.connection.get(), s.answer.data() + s.sent, s.answer.size() - s.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::More : Sent::Gone;
    s.sent += static_cast<std::size_t>(n);
  }
  std::string().swap(s.answer);
  return start_drain(s);
}

// The answer to a request that found every worker busy and the queue full: the loop
// writes it itself, so a client that asks again a moment later is served.
Sending busy_answer(Descriptor connection) {
  constexpr std::string_view body = R"({"error":"busy"})";
  return {std::move(connection),
          fmt::format("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nCache-Control: no-store\r\n"
                      "Content-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                      json_type, body.size(), body),
          0, Clock::now() + write_time_limit};
}

// Answers the workers finished, for the loop to write; the pipe wakes the loop's poll.
class Outbox {
 public:
  Outbox() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Outbox() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  bool ready() const { return fds_[0] >= 0; }
  int wake_fd() const { return fds_[0]; }

  void post(Sending sending) {
    {
      std::lock_guard held(lock_);
      posted_.push_back(std::move(sending));
    }
    const char byte = 1;
    (void)!::write(fds_[1], &byte, 1);  // a full pipe has a wake-up pending already
  }

  std::vector<Sending> take() {
    char sink[256];
    while (::read(fds_[0], sink, sizeof sink) > 0) {
    }
    std::lock_guard held(lock_);
    return std::exchange(posted_, {});
  }

 private:
  int fds_[2];
  std::mutex lock_;
  std::vector<Sending> posted_;
};

std::optional<Descriptor> bind_loopback(std::uint16_t port) {
  // Non-blocking, so that the loop's accept never waits for a connection gone meanwhile.
  Descriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return std::nullopt;
  const int yes = 1;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (::listen(sock.get(), SOMAXCONN) != 0) return std::nullopt;
  return sock;
}

std::optional<std::uint16_t> bound_port(const Descriptor& sock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
  return ntohs(addr.sin_port);
}

// Whether something accepts a connection at the loopback port of `address`
// ("http://127.0.0.1:<port>/…").
bool answers(std::string_view address) {
  address.remove_prefix(std::string_view("http://127.0.0.1:").size());
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(address.data(), address.data() + address.size(), port);
  if (ec != std::errc{} || port == 0 || end == address.data() + address.size() || *end != '/') return false;
  Descriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// The address the running dashboard `owner` recorded; none when the file is missing,
// unreadable or another process's.
std::optional<std::string> recorded_address(const fs::path& file, std::uint32_t owner) {
  auto text = base::util::read_file(file, 4096);
  if (!text) return std::nullopt;
  const auto newline = text->find('\n');
  if (newline == std::string::npos || text->substr(0, newline) != std::to_string(owner)) return std::nullopt;
  std::string_view address = std::string_view(*text).substr(newline + 1);
  while (address.ends_with('\n')) address.remove_suffix(1);
  if (!address.starts_with("http://127.0.0.1:") || address.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(address);
}

// A connection whose request head is complete (or past its limits, or ended), with
// what of it was read and the time it has left.
struct Ready {
  Descriptor connection;
  std::string head;
  Clock::time_point deadline;
};

// The workers that answer ready connections, in the order they became ready.
class Workers {
 public:
  Workers(Routes& routes, Outbox& outbox) : routes_(routes), outbox_(outbox) {
    for (std::size_t i = 0; i < worker_count; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  ~Workers() {
    for (auto& thread : threads_) thread.request_stop();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // When as many requests as allowed already wait, the connection comes back for the
  // caller to answer that the server is busy.
  std::optional<Descriptor> hand(Ready ready) {
    {
      std::lock_guard held(lock_);
      if (queue_.size() >= ready_limit) return std::move(ready.connection);
      queue_.push_back(std::move(ready));
    }
    wake_.notify_one();
    return std::nullopt;
  }

 private:
  void work(std::stop_token stop) {
    for (;;) {
      Ready next;
      {
        std::unique_lock held(lock_);
        if (!wake_.wait(held, stop, [this] { return !queue_.empty(); })) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string answer = routes_.serve_connection(next.connection.get(), std::move(next.head), next.deadline);
      outbox_.post({std::move(next.connection), std::move(answer), 0, Clock::now() + write_time_limit});
    }
  }

  Routes& routes_;
  Outbox& outbox_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<Ready> queue_;
  std::vector<std::jthread> threads_;  // last, so they stop before what they use goes
};

// A connection still sending its head.
struct Waiting {
  Descriptor connection;
  Clock::time_point deadline;
  std::string head;
  HeadLimits limits;
};

enum class Progress { Waiting, Ready, Gone };

// Takes what the connection has sent, without waiting for more.
Progress read_more(Waiting& waiting) {
  char buffer[4096];
  const ssize_t n = ::recv(waiting.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Gone;
  // A client that stops sending part-way gets the parser's answer to what it sent.
  if (n == 0) return waiting.head.empty() ? Progress::Gone : Progress::Ready;
  waiting.head.append(buffer, static_cast<std::size_t>(n));
  const bool admitted = waiting.limits.admit(buffer, static_cast<std::size_t>(n));
  return !admitted || waiting.limits.head_done() ? Progress::Ready : Progress::Waiting;
}

// Accepts every connection the listener holds, and takes at once what each has sent:
// a client mostly sends its request as it connects, and a head already complete must
// not count among those still coming, or a burst of clients past the waiting limit
// would push out requests that only needed reading. `ready` gets each complete one.
// False when the system is out of descriptors or memory, so the loop gives it a moment
// rather than spin.
template <typename OnReady>
bool accept_all(Descriptor& listener, std::vector<Waiting>& waiting, OnReady&& ready) {
  for (;;) {
    Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return true;
      err(fmt::format("Connection error: {}\n", std::strerror(error)));
      return !(error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM);
    }
    // Not fatal when refused: the connection then keeps the kernel's own buffer.
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
    Waiting arrived{std::move(connection), Clock::now() + request_time_limit, {}, {}};
    const Progress progress = read_more(arrived);
    if (progress == Progress::Ready) ready(arrived);
    if (progress != Progress::Waiting) continue;
    if (waiting.size() >= waiting_limit) waiting.erase(waiting.begin());
    waiting.push_back(std::move(arrived));
  }
}

// Writes what `s` takes now and keeps the rest to write as its client reads, as many
// as may wait for their head, the oldest dropped past that: clients that never read
// cannot make the server hold their answers without end.
void keep_sending(std::vector<Sending>& sending, Sending s) {
  if (send_more(s) == Sent::Gone) return;
  if (sending.size() >= waiting_limit) sending.erase(sending.begin());
  sending.push_back(std::move(s));
}

// The loop: one poll over the listener, every connection whose head is coming and every
// answer being written; a connection is closed at its deadline, answered or not.
[[noreturn]] void serve_forever(Descriptor& listener, Workers& workers, Outbox& outbox) {
  std::vector<Waiting> waiting;  // in the order accepted, so the first deadline is the front's
  std::vector<Sending> sending;
  std::vector<pollfd> polled;
  for (;;) {
    const auto now = Clock::now();
    std::erase_if(waiting, [&](const Waiting& w) { return w.deadline <= now; });
    std::erase_if(sending, [&](const Sending& s) { return s.deadline <= now; });
    polled.assign(1, pollfd{listener.get(), POLLIN, 0});
    polled.push_back({outbox.wake_fd(), POLLIN, 0});
    for (const Waiting& w : waiting) polled.push_back({w.connection.get(), POLLIN, 0});
    for (const Sending& s : sending) polled.push_back({s.connection.get(), static_cast<short>(s.draining ? POLLIN : POLLOUT), 0});
    std::optional<Clock::time_point> next;
    if (!waiting.empty()) next = waiting.front().deadline;
    for (const Sending& s : sending) next = next ? std::min(*next, s.deadline) : s.deadline;
    const int timeout = next ? std::max(1, milliseconds_until(*next)) : -1;
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      // Interrupted, or the system is short of memory: the sets are rebuilt, after a
      // moment when it is not a signal.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }

    // A connection handed on or gone leaves its slot empty.
    std::vector<Descriptor> refused;
    const auto hand_on = [&](Waiting& w) {
      if (auto busy = workers.hand({std::move(w.connection), std::move(w.head), w.deadline}))
        refused.push_back(std::move(*busy));
    };
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (polled[i + 2].revents == 0) continue;
      Waiting& w = waiting[i];
      const Progress progress = read_more(w);
      if (progress == Progress::Ready) hand_on(w);
      if (progress == Progress::Gone) w.connection = Descriptor();
    }
    for (std::size_t i = 0; i < sending.size(); ++i)
      if (polled[i + 2 + waiting.size()].revents != 0 && send_more(sending[i]) == Sent::Gone)
        sending[i].connection = Descriptor();
    std::erase_if(waiting, [](const Waiting& w) { return !w.connection; });
    std::erase_if(sending, [](const Sending& s) { return !s.connection; });
    const bool accepted = polled[0].revents == 0 || accept_all(listener, waiting, hand_on);
    for (Descriptor& connection : refused) keep_sending(sending, busy_answer(std::move(connection)));
    if (polled[1].revents != 0)
      for (Sending& s : outbox.take()) keep_sending(sending, std::move(s));
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// What a start says when another process holds the dashboard's file: the running
// dashboard's address, when the address it recorded answers.
CliResult<> already_running(std::uint32_t pid, const fs::path& url_file) {
  const auto address = recorded_address(url_file, pid);
  if (address && answers(*address)) {
    err(fmt::format("Dashboard already running (PID {}). Open {} in your browser.\n", pid, *address));
    return {};
  }
  err(fmt::format("Dashboard already running (PID {}), but no address it recorded answers; stop it with "
                  "`kill {}` to start another.\n",
                  pid, pid));
  return {};
}

}  // namespace

CliResult<> serve(const config::Config& config, std::uint16_t port, bool open_browser, platform::Opener& opener) {
  if (auto made = base::ensure_data_dir(); !made) return std::unexpected(CliError::from_io(made.error()));
  const fs::path pid_file = base::data_dir() / base::data_files::dashboard_pid;
  const fs::path url_file = base::data_dir() / "dashboard.url";
  // A dashboard holds its file's lock while it runs: a file no process holds is a killed
  // one's, even when its pid has since gone to another program, and the claim takes it.
  auto guard = storage::pid::create_pid_guard(pid_file);
  if (!guard) {
    if (const auto* running = std::get_if<PidError::AlreadyRecording>(&guard.error().value))
      return already_running(running->pid, url_file);
    return std::unexpected(CliError::from_core(guard.error()).context("failed to create dashboard PID file"));
  }
  // What a dashboard that was killed outright left: its token must not outlive it. This
  // one's goes at every end: a return, Ctrl-C, SIGTERM or SIGHUP.
  std::error_code ignored;
  fs::remove(url_file, ignored);
  const auto forget_address = std::unique_ptr<const fs::path, void (*)(const fs::path*)>(
      &url_file, [](const fs::path* file) {
        std::error_code ec;
        fs::remove(*file, ec);
      });

  auto listener = bind_loopback(port);
  if (!listener && port != 0) {
    err(fmt::format("Port {} in use, using random port...\n", port));
    listener = bind_loopback(0);
  }
  if (!listener) return std::unexpected(CliError("failed to bind HTTP server"));
  const auto bound = bound_port(*listener);
  if (!bound) return std::unexpected(CliError(fmt::format("failed to read the bound port: {}", std::strerror(errno))));
  auto token = new_token();
  if (!token) return std::unexpected(CliError("the system gave no random bytes for the dashboard's token"));

  const std::string address = fmt::format("http://127.0.0.1:{}/#{}", *bound, *token);
  if (auto saved = base::util::write_atomic(url_file, fmt::format("{}\n{}\n", ::getpid(), address)); !saved)
    err(fmt::format("Could not record the dashboard's address in {}: {}\n", url_file.string(), saved.error().text()));
  else if (auto armed = base::interrupt::remove_at_signal_end(url_file); !armed)
    err(fmt::format("The dashboard's address in {} may outlive it: {}\n", url_file.string(), armed.error().text()));
  err(fmt::format("Pellum dashboard: {}\n", address));
  err("Press Ctrl+C to stop.\n");
  if (open_browser) (void)opener.open(address);  // a browser that does not start is the user's to open

  Outbox outbox;
  if (!outbox.ready())
    return std::unexpected(CliError(fmt::format("failed to start the dashboard's loop: {}", std::strerror(errno))));
  Routes routes(config, *bound, std::move(*token), opener);
  Workers workers(routes, outbox);
  serve_forever(*listener, workers, outbox);
}

}  // namespace orvane::cli_app::dashboard
