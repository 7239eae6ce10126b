#include "relay_io.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

namespace orvane::copilot::relay {

namespace {

std::unexpected<CaptureRelayError> io_failure(IoError e) { return std::unexpected<CaptureRelayError>(std::in_place, std::move(e)); }

}  // namespace

std::expected<void, IoError> set_timeouts(int fd, int seconds) {
  const timeval limit{seconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> require_own_uid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::unexpected(IoError::last_os_error());
  if (peer.uid != ::geteuid())
    return std::unexpected(
        IoError(IoErrorKind::PermissionDenied, fmt::format("the capture relay socket belongs to user {}", peer.uid)));
  return {};
}

std::expected<void, IoError> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoError(IoErrorKind::TimedOut, "write timed out"));
      return std::unexpected(IoError::last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, CaptureRelayError> write_frame(int fd, const RelayFrame& frame) {
  if (auto sent = send_all(fd, frame_line(frame)); !sent) return io_failure(sent.error());
  return {};
}

std::expected<std::string, CaptureRelayError> read_line(int fd, std::string& pending, std::size_t limit) {
  char buffer[8192];
  for (;;) {
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      if (nl > limit) break;
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    if (pending.size() > limit) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return io_failure(IoError(IoErrorKind::TimedOut, "read timed out"));
      return io_failure(IoError::last_os_error());
    }
    if (n == 0) {
      if (pending.empty())
        return io_failure(IoError(IoErrorKind::UnexpectedEof, "capture relay peer closed before sending a request"));
      return std::exchange(pending, std::string());
    }
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return std::unexpected<CaptureRelayError>(std::in_place,
                                            CaptureRelayError::InvalidData{fmt::format("line is over {} bytes", limit)});
}

}  // namespace orvane::copilot::relay
