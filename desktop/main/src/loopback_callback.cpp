// The sign-in redirect's listener: plain sockets, since the answers are fixed byte for
// byte and only one request is ever wanted.
#include "orvane/desktop_main/loopback_callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_main::loopback_callback {
namespace {

using base::util::UniqueFd;

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Up to the first line end, the peer's close, a failed or timed-out read, or a full buffer.
std::string read_request(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string bytes;
  char buffer[1024];
  while (bytes.size() < max_request_bytes && bytes.find("\r\n") == std::string::npos) {
    const std::size_t room = std::min(sizeof buffer, max_request_bytes - bytes.size());
    const ssize_t got = ::recv(fd, buffer, room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return base::text::to_valid_utf8(bytes);
}

// The target of a "GET <target> ..." first line; none for anything else.
std::optional<std::string> get_target(std::string_view request) {
  std::string_view line = request.substr(0, request.find("\r\n"));
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.starts_with("GET ")) return std::nullopt;
  line.remove_prefix(4);
  const auto words = base::text::split_white_space(line);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

// send, not write: a browser that closed its tab must not raise SIGPIPE here.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

Clock Clock::system() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

std::expected<Listener, ListenFault> Listener::open() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(ListenFault::Bind);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0)
    return std::unexpected(ListenFault::Bind);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET)
    return std::unexpected(ListenFault::Address);
  return Listener(std::move(fd), ntohs(bound.sin_port));
}

void Callback::answer(std::string_view bytes) {
  if (connection_.get() < 0) return;
  // A browser that left is no fault of the wait.
  send_all(connection_.get(), bytes);
  connection_ = UniqueFd();
}

bool loopback_peer(const void* address, std::size_t length) {
  const auto* any = static_cast<const sockaddr*>(address);
  if (length >= sizeof(sockaddr_in) && any->sa_family == AF_INET) {
    const auto* v4 = static_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (length >= sizeof(sockaddr_in6) && any->sa_family == AF_INET6) {
    const auto* v6 = static_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

std::expected<Callback, WaitFault> wait_for_callback(Listener listener, const WaitOptions& options) {
  if (!set_blocking(listener.fd(), false)) return std::unexpected(WaitFault::Prepare);
  const auto start = options.clock.now();
  for (;;) {
    if (options.clock.now() - start >= options.limit) return std::unexpected(WaitFault::TimedOut);
    if (options.cancelled && options.cancelled()) return std::unexpected(WaitFault::Cancelled);
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    UniqueFd connection(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        options.clock.sleep(options.poll);
        continue;
      }
      return std::unexpected(WaitFault::Accept);
    }
    // Another machine reaching this port learns nothing, not even that it is ours.
    if (!loopback_peer(&peer, peer_length)) continue;
    if (!set_blocking(connection.get(), true)) continue;
    const std::string request = read_request(connection.get(), options.read_limit);
    const auto target = get_target(request);
    if (!target || !target->starts_with(options.path)) {
      send_all(connection.get(), not_found_answer);
      continue;
    }
    if (!options.accepts || options.accepts(*target)) return Callback(std::move(connection), *target);
    send_all(connection.get(), bad_request_answer);
  }
}

std::string html_answer(std::string_view body) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\r\n"
      "Content-Length: {}\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      body.size(), body);
}

}  // namespace orvane::desktop_main::loopback_callback
