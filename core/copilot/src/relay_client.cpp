#include "orvane/copilot/relay_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "orvane/copilot/relay_server.hpp"
#include "orvane/storage/pid.hpp"
#include "relay_io.hpp"

namespace orvane::copilot::relay {

namespace {

// A transcript frame is one utterance; anything this long is not the relay.
constexpr std::size_t frame_limit = 1u << 20;

std::expected<int, CaptureRelayError> connect_to(const CaptureRelayDiscovery& discovery) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (discovery.endpoint.size() >= sizeof address.sun_path)
    return io(IoError(IoErrorKind::InvalidInput, "socket path is too long"));
  std::memcpy(address.sun_path, discovery.endpoint.data(), discovery.endpoint.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return io(IoError::last_os_error());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const auto error = IoError::last_os_error();
    ::close(fd);
    return io(error);
  }
  if (auto own = require_own_uid(fd); !own) {
    ::close(fd);
    return io(own.error());
  }
  if (auto set = set_timeouts(fd, RelayObserver::read_timeout_s); !set) {
    ::close(fd);
    return io(set.error());
  }
  return fd;
}

std::expected<int, CaptureRelayError> say_hello(const CaptureRelayDiscovery& discovery, ClientAction action) {
  auto fd = connect_to(discovery);
  if (!fd) return fd;
  if (auto sent = send_all(*fd, hello_line(ClientHello{relay_protocol_version, discovery.auth_token, std::move(action)}));
      !sent) {
    ::close(*fd);
    return io(sent.error());
  }
  return fd;
}

std::expected<RelayFrame, CaptureRelayError> read_frame(int fd, std::string& pending) {
  auto line = read_line(fd, pending, frame_limit);
  if (!line) {
    if (const auto* e = std::get_if<CaptureRelayError::Io>(&line.error().value);
        e && e->error.kind() == IoErrorKind::UnexpectedEof)
      return io(IoError(IoErrorKind::UnexpectedEof, "capture relay closed the connection"));
    return std::unexpected(line.error());
  }
  if (!line->ends_with('\n')) return io(IoError(IoErrorKind::UnexpectedEof, "capture relay closed the connection"));
  auto frame = parse_frame(*line);
  if (!frame) return fail(CaptureRelayError::InvalidData{frame.error().text()});
  return std::move(*frame);
}

}  // namespace

std::expected<CaptureRelayDiscovery, CaptureRelayError> discover(const std::filesystem::path& path,
                                                                 base::timefmt::Clock::time_point now) {
  auto discovery = read_discovery(path);
  if (!discovery) return fail(CaptureRelayError::NotFound{});
  if (discovery->v != relay_protocol_version)
    return fail(CaptureRelayError::ProtocolMismatch{discovery->v, relay_protocol_version});
  if (!storage::pid::lock_held(lock_for(path))) return fail(CaptureRelayError::OwnerGone{discovery->owner_pid});
  if (!heartbeat_fresh(*discovery, now)) return fail(CaptureRelayError::StaleHeartbeat{});
  return std::move(*discovery);
}

std::expected<RelayObserver, CaptureRelayError> RelayObserver::attach(const CaptureRelayDiscovery& discovery,
                                                                      RelayCursor cursor) {
  auto fd = say_hello(discovery, ObserveAction{cursor});
  if (!fd) return std::unexpected(fd.error());
  RelayObserver out;
  out.fd_ = *fd;
  out.cursor_ = std::move(cursor);
  auto first = read_frame(out.fd_, out.pending_);
  if (!first) return std::unexpected(first.error());
  if (const auto* error = std::get_if<RelayFrame::Error>(&first->value)) return refused(*error);
  if (!std::holds_alternative<RelayFrame::Attached>(first->value) &&
      !std::holds_alternative<RelayFrame::CursorReset>(first->value))
    return fail(CaptureRelayError::InvalidData{"expected relay attachment acknowledgement, got " + frame_name(*first)});
  out.track(*first);
  out.first_ = std::move(*first);
  return out;
}

RelayObserver::RelayObserver(RelayObserver&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      pending_(std::move(other.pending_)),
      cursor_(std::move(other.cursor_)),
      first_(std::move(other.first_)) {}

RelayObserver& RelayObserver::operator=(RelayObserver&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
    cursor_ = std::move(other.cursor_);
    first_ = std::move(other.first_);
  }
  return *this;
}

RelayObserver::~RelayObserver() {
  if (fd_ >= 0) ::close(fd_);
}

void RelayObserver::track(const RelayFrame& frame) {
  if (const auto* reset = std::get_if<RelayFrame::CursorReset>(&frame.value)) {
    cursor_ = RelayCursor{reset->session_id, 0, 0};
  } else if (const auto* attached = std::get_if<RelayFrame::Attached>(&frame.value)) {
    cursor_.session_id = attached->session_id;
  } else if (const auto* t = std::get_if<RelayFrame::Transcript>(&frame.value)) {
    cursor_.transcript_seq = std::max(cursor_.transcript_seq, t->seq);
  } else if (const auto* n = std::get_if<RelayFrame::Nudge>(&frame.value)) {
    cursor_.nudge_seq = std::max(cursor_.nudge_seq, n->seq);
  }
}

std::expected<RelayFrame, CaptureRelayError> RelayObserver::next() {
  auto frame = read_frame(fd_, pending_);
  if (frame) track(*frame);
  return frame;
}

std::expected<std::uint64_t, CaptureRelayError> publish_nudge(const CaptureRelayDiscovery& discovery,
                                                              const Nudge& nudge) {
  auto fd = say_hello(discovery, PublishNudgeAction{nudge});
  if (!fd) return std::unexpected(fd.error());
  std::string pending;
  auto answer = read_frame(*fd, pending);
  ::close(*fd);
  if (!answer) return std::unexpected(answer.error());
  if (const auto* published = std::get_if<RelayFrame::Published>(&answer->value)) return published->nudge_seq;
  if (const auto* error = std::get_if<RelayFrame::Error>(&answer->value)) return refused(*error);
  return fail(CaptureRelayError::InvalidData{"expected a published acknowledgement, got " + frame_name(*answer)});
}

}  // namespace orvane::copilot::relay
