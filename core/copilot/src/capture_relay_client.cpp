// The polling relay client: a blocking, bounded handshake, then non-blocking reads of
// whole frame lines, a cursor that follows them, and a short re-attach window for a
// relay that drops an attachment before it delivered anything.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "relay_io.hpp"

namespace orvane::copilot::relay {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The relay answers a hello at once; a peer that does not is not a relay worth waiting on.
constexpr int handshake_timeout_s = 1;

const IoError* io_of(const CaptureRelayError& error) {
  const auto* e = std::get_if<CaptureRelayError::Io>(&error.value);
  return e ? &e->error : nullptr;
}

// The relay went away mid-handshake: worth another try inside the window.
bool dropped(IoErrorKind kind) {
  return kind == IoErrorKind::UnexpectedEof || kind == IoErrorKind::ConnectionReset ||
         kind == IoErrorKind::ConnectionAborted || kind == IoErrorKind::BrokenPipe;
}
// No retry changes these.
bool hopeless(IoErrorKind kind) {
  return kind == IoErrorKind::PermissionDenied || kind == IoErrorKind::InvalidInput ||
         kind == IoErrorKind::Unsupported;
}

std::string over_limit_text() {
  return fmt::format("capture relay frame line is over {} bytes", relay_frame_line_limit);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Connects within what is left of the budget's window (a blocking connect while it has
// none), then refuses a peer of another uid before the hello hands it our token.
std::expected<int, CaptureRelayError> open_socket(const CaptureRelayDiscovery& discovery,
                                                  const RelayRetryBudget& budget) {
  if (discovery.endpoint.find('\0') != std::string::npos)
    return io(IoErrorKind::InvalidInput, "filesystem paths cannot contain interior nuls");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (discovery.endpoint.size() >= sizeof address.sun_path)
    return io(IoErrorKind::InvalidInput, "socket path is too long");
  std::memcpy(address.sun_path, discovery.endpoint.data(), discovery.endpoint.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return io(IoError::last_os_error());
  if (budget.deadline) {
    // A Unix-domain connect waits for room in the listener's backlog up to the send time-out.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*budget.deadline - Steady::now());
    if (left <= 0us) return io(IoErrorKind::TimedOut, "connect timed out");
    const timeval limit{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return io(IoError::last_os_error());
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) return io(IoErrorKind::TimedOut, "connect timed out");
    return io(IoError::last_os_error());
  }
  if (auto own = require_own_uid(fd.get()); !own) return io(own.error());
  if (auto set = set_timeouts(fd.get(), handshake_timeout_s); !set) return io(set.error());
  return fd.release();
}

// Connects and says hello; the socket then waits for the relay's one-line answer.
std::expected<int, CaptureRelayError> hello(const CaptureRelayDiscovery& discovery, const RelayRetryBudget& budget,
                                            ClientAction action) {
  auto fd = open_socket(discovery, budget);
  if (!fd) return fd;
  Fd owned(*fd);
  auto sent = send_all(owned.get(), hello_line(ClientHello{relay_protocol_version, discovery.auth_token, std::move(action)}));
  if (!sent) return io(sent.error());
  return owned.release();
}

std::expected<RelayFrame, CaptureRelayError> parse_line(std::string_view line, std::string_view prefix) {
  if (!base::text::valid_utf8(line)) return io(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  auto frame = parse_frame(line);
  if (!frame) return fail(CaptureRelayError::InvalidData{std::string(prefix) + frame.error().text()});
  return std::move(*frame);
}

}  // namespace

bool RelayRetryBudget::wait_before_retry() {
  if (waits_left == 0) return false;
  const auto now = Steady::now();
  if (!deadline) deadline = now + 1s;
  const auto left = *deadline - now;
  if (left <= Steady::duration::zero()) return false;
  std::this_thread::sleep_for(std::min<Steady::duration>(25ms, left));
  --waits_left;
  return Steady::now() < *deadline;
}

std::expected<RelayFrame, CaptureRelayError> read_relay_frame_line(int fd, std::string& pending) {
  // One second for the whole answer, so a peer that trickles bytes cannot hold us.
  const auto deadline = Steady::now() + std::chrono::seconds(handshake_timeout_s);
  char buffer[8192];
  for (;;) {
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      const std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      if (nl > relay_frame_line_limit) return io(IoErrorKind::InvalidData, over_limit_text());
      return parse_line(line, "");
    }
    if (pending.size() > relay_frame_line_limit) return io(IoErrorKind::InvalidData, over_limit_text());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
      return io(IoErrorKind::TimedOut, "capture relay did not answer within 1 second");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return io(IoErrorKind::TimedOut, "capture relay did not answer within 1 second");
      return io(IoError::last_os_error());
    }
    if (n == 0) {
      if (pending.empty()) return io(IoErrorKind::UnexpectedEof, "capture relay peer closed before sending a request");
      return parse_line(std::exchange(pending, std::string()), "");
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<CaptureRelayClient, CaptureRelayError> attach_once(const std::filesystem::path& path,
                                                                 RelayCursor cursor, const RelayRetryBudget& budget) {
  auto discovery = discover(path);
  if (!discovery) return std::unexpected(discovery.error());
  auto fd = hello(*discovery, budget, ObserveAction{cursor});
  if (!fd) return std::unexpected(fd.error());
  CaptureRelayClient client;
  client.fd_ = *fd;
  // Bytes after the acknowledgement are the first frames of the replay.
  auto ack = read_relay_frame_line(client.fd_, client.line_);
  if (!ack) return std::unexpected(ack.error());
  if (const auto* error = std::get_if<RelayFrame::Error>(&ack->value)) return refused(*error);
  if (!std::holds_alternative<RelayFrame::Attached>(ack->value) &&
      !std::holds_alternative<RelayFrame::CursorReset>(ack->value))
    return fail(CaptureRelayError::InvalidData{"expected relay attachment acknowledgement, got " + frame_name(*ack)});
  const int flags = ::fcntl(client.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(client.fd_, F_SETFL, flags | O_NONBLOCK) != 0) return io(IoError::last_os_error());
  client.path_ = path;
  client.cursor_ = RelayCursor{discovery->session_id, cursor.transcript_seq, cursor.nudge_seq};
  client.discovery_ = std::move(*discovery);
  client.budget_ = budget;
  return client;
}

std::expected<CaptureRelayClient, CaptureRelayError> CaptureRelayClient::connect(RelayCursor cursor) {
  const auto path = discovery_path();
  RelayRetryBudget budget;
  for (;;) {
    auto client = attach_once(path, cursor, budget);
    if (client) return client;
    const IoError* e = io_of(client.error());
    if (!e) return client;
    // Before the first wait only a dropped handshake opens the window; inside it,
    // anything but a hopeless failure is tried again.
    const bool retry = dropped(e->kind()) || (budget.deadline && !hopeless(e->kind()));
    if (!retry || !budget.wait_before_retry()) return client;
  }
}

std::expected<CaptureRelayClient, CaptureRelayError> CaptureRelayClient::reconnect(IoError last) {
  for (;;) {
    if (!budget_.wait_before_retry()) return io(std::move(last));
    auto next = attach_once(path_, cursor_, budget_);
    if (next) return next;
    const IoError* e = io_of(next.error());
    if (!e || hopeless(e->kind())) return next;
    last = *e;
  }
}

std::expected<std::optional<RelayFrame>, CaptureRelayError> CaptureRelayClient::try_recv() {
  char buffer[8192];
  for (;;) {
    if (const auto nl = line_.find('\n'); nl != std::string::npos) {
      const std::string line = line_.substr(0, nl + 1);
      line_.erase(0, nl + 1);
      if (std::exchange(skipping_, false)) continue;
      if (nl > relay_frame_line_limit) return io(IoErrorKind::InvalidData, over_limit_text());
      auto frame = parse_line(line, "invalid relay frame: ");
      if (!frame) return std::unexpected(frame.error());
      track(*frame);
      delivered_ = true;
      return std::optional<RelayFrame>(std::move(*frame));
    }
    if (skipping_) line_.clear();
    if (line_.size() > relay_frame_line_limit) {
      // Drop what came and the rest of the line, so the next frame is read whole.
      line_.clear();
      skipping_ = true;
      return io(IoErrorKind::InvalidData, over_limit_text());
    }
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<RelayFrame>();
      return io(IoError::last_os_error());
    }
    if (n == 0) {
      IoError closed(IoErrorKind::UnexpectedEof, "capture relay closed the connection");
      if (delivered_) return io(std::move(closed));
      auto again = reconnect(std::move(closed));
      if (!again) return std::unexpected(again.error());
      *this = std::move(*again);
      continue;
    }
    line_.append(buffer, static_cast<std::size_t>(n));
  }
}

void CaptureRelayClient::track(const RelayFrame& frame) {
  // "attached" and "heartbeat" carry the relay's numbers, not ours.
  if (const auto* reset = std::get_if<RelayFrame::CursorReset>(&frame.value)) {
    cursor_ = RelayCursor{reset->session_id, 0, 0};
  } else if (const auto* t = std::get_if<RelayFrame::Transcript>(&frame.value)) {
    cursor_.transcript_seq = std::max(cursor_.transcript_seq, t->seq);
  } else if (const auto* nudge = std::get_if<RelayFrame::Nudge>(&frame.value)) {
    cursor_.nudge_seq = std::max(cursor_.nudge_seq, nudge->seq);
  }
}

std::expected<std::uint64_t, CaptureRelayError> CaptureRelayClient::publish_nudge(const Nudge& nudge) {
  auto discovery = discover(discovery_path());
  if (!discovery) return std::unexpected(discovery.error());
  auto fd = hello(*discovery, RelayRetryBudget{}, PublishNudgeAction{nudge});
  if (!fd) return std::unexpected(fd.error());
  Fd owned(*fd);
  std::string pending;
  auto answer = read_relay_frame_line(owned.get(), pending);
  if (!answer) return std::unexpected(answer.error());
  if (const auto* published = std::get_if<RelayFrame::Published>(&answer->value)) return published->nudge_seq;
  if (const auto* error = std::get_if<RelayFrame::Error>(&answer->value)) return refused(*error);
  return fail(CaptureRelayError::InvalidData{"unexpected publish response: " + frame_name(*answer)});
}

CaptureRelayClient::CaptureRelayClient(CaptureRelayClient&& other) noexcept
    : path_(std::move(other.path_)),
      discovery_(std::move(other.discovery_)),
      line_(std::move(other.line_)),
      skipping_(other.skipping_),
      cursor_(std::move(other.cursor_)),
      budget_(other.budget_),
      fd_(std::exchange(other.fd_, -1)),
      delivered_(other.delivered_) {}

CaptureRelayClient& CaptureRelayClient::operator=(CaptureRelayClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    discovery_ = std::move(other.discovery_);
    line_ = std::move(other.line_);
    skipping_ = other.skipping_;
    cursor_ = std::move(other.cursor_);
    budget_ = other.budget_;
    fd_ = std::exchange(other.fd_, -1);
    delivered_ = other.delivered_;
  }
  return *this;
}

CaptureRelayClient::~CaptureRelayClient() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orvane::copilot::relay
