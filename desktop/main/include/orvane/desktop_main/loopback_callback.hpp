// The one-shot listener a browser sign-in returns to: TCP on 127.0.0.1 at a port of the
// system's choosing, serving loopback peers one GET at a time until one asks for the
// caller's callback path with what the caller awaits. Other paths get an empty 404, a
// callback the caller refuses an empty 400; a peer from elsewhere gets no
// answer at all. The caller reads the request target, decides, and answers it with its
// own page. Both sign-ins (the hosted service's and Google's) wait here, each with its
// own path, time limit and pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/base/util/files.hpp"

namespace orvane::desktop_main::loopback_callback {

// The wait's time: a monotonic clock and the sleep between polls. Tests hand in a
// clock whose sleep moves it on, so a limit of minutes passes at once.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static Clock system();
};

enum class ListenFault { Bind, Address };

class Listener {
 public:
  static std::expected<Listener, ListenFault> open();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  Listener(base::util::UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}

  base::util::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

enum class WaitFault {
  Prepare,    // the listener could not be made non-blocking
  Accept,     // accepting failed for another reason than "none waiting"
  TimedOut,   // the limit passed
  Cancelled,  // the caller's flag was set
};

// A request for the callback path, its connection open until answered or dropped.
class Callback {
 public:
  Callback(base::util::UniqueFd connection, std::string target)
      : connection_(std::move(connection)), target_(std::move(target)) {}

  // The request target as the browser sent it (path and query), invalid UTF-8 replaced.
  const std::string& target() const { return target_; }
  // Writes `bytes` and closes; a peer that went away is not an error of the wait.
  void answer(std::string_view bytes);

 private:
  base::util::UniqueFd connection_;
  std::string target_;
};

struct WaitOptions {
  // A target that begins with this is the callback ("/auth/callback", "/oauth/callback?").
  std::string path;
  std::chrono::milliseconds limit{0};
  // Asked before every accept; unset means never.
  std::function<bool()> cancelled;
  // Whether a request for the callback path is the one awaited; one that is not is
  // answered 400 and the wait goes on, so a stray local request cannot end a sign-in.
  // Unset: the first is.
  std::function<bool(std::string_view target)> accepts;
  Clock clock = Clock::system();
  std::chrono::milliseconds poll{100};
  // How long one request may take to arrive.
  std::chrono::milliseconds read_limit{3000};
};

inline constexpr std::size_t max_request_bytes = 8192;

inline constexpr std::string_view not_found_answer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view bad_request_answer =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Serves until the callback arrives, the limit passes or the caller cancels. The
// listener is closed when the wait ends, whatever the outcome.
std::expected<Callback, WaitFault> wait_for_callback(Listener listener, const WaitOptions& options);

// An HTML page as the whole answer: status 200, no caching, no referrer, only inline
// style and script, its length, and the connection closed after it.
std::string html_answer(std::string_view body);

// Whether a peer's address is this computer's: 127.0.0.0/8 or ::1 (also as a mapped
// IPv4 address).
bool loopback_peer(const void* address, std::size_t length);

}  // namespace orvane::desktop_main::loopback_callback
