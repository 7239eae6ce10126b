// The one HTTP client, over libcurl, for every request Pellum makes: model providers,
// the hosted service, webhooks and model downloads. Each call names its own limits
// (overall time, connect time, time to the response head, a stall rate, the answer's
// size, redirects) and its request shape. Every call gets a fresh handle (no connection
// reuse), speaks only http and https (redirects too), never waits for a 100-continue,
// and reaches a target on this computer directly, whatever proxy the environment names,
// unless the call says otherwise. Error statuses come back as ordinary answers unless
// the call asks to fail on them. A status that arrived with a body that could not be
// read whole is an answer with `body_failure` set and no body: a cut-off body is never
// handed over as if it were whole. A redirect refused or past its count, and an error
// status the call fails on, are failures even though a status arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/http/error.hpp"

namespace orvane::http {

using HeaderTable = std::vector<std::pair<std::string, std::string>>;

struct Redirects {
  bool follow = false;  // not followed: a 3xx is the answer
  long max = 0;         // followed at most this many times; one more is a failure
};

struct Limits {
  // The two every call names; the rest are set by the calls that need them.
  Limits(std::chrono::milliseconds overall_ = std::chrono::milliseconds(120'000),
         std::optional<std::uint64_t> max_body_ = 10 * 1024 * 1024)
      : overall(overall_), max_body(max_body_) {}

  // The whole exchange, body included; 0: none.
  std::chrono::milliseconds overall;
  // The body as a whole, streamed or not; none: the sink keeps its own count.
  std::optional<std::uint64_t> max_body;
  // Connecting; none: libcurl's own.
  std::optional<std::chrono::milliseconds> connect;
  // From the request going out to the end of the first response head.
  std::optional<std::chrono::seconds> response_head;
  // A transfer slower than `bytes_per_second` for `time` ends.
  struct LowSpeed {
    long bytes_per_second = 0;
    std::chrono::seconds time{0};
  };
  std::optional<LowSpeed> low_speed;
  Redirects redirects;
};

struct Request {
  explicit Request(std::string url_) : url(std::move(url_)) {}

  std::string url;
  HeaderTable headers;
  std::optional<std::string_view> body;  // a POST when set, else a GET
  // A HEAD request (no body is sent or read); `body` must be unset.
  bool head = false;
  // Only https, for the address and every redirect; otherwise http and https.
  bool https_only = false;
  // Certificates to trust instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  // An error status ends the transfer as a failure (libcurl's words), not an answer.
  bool fail_on_error_status = false;
  // The body is read to the connection's end whatever content-length says, so a server
  // that sends more than it declared is caught rather than cut off; the server is asked
  // to close after the response ("Connection: close"), so that end comes at once.
  bool read_to_close = false;
  // A loopback target skips the environment's proxy.
  bool loopback_direct = true;
  // Where `host` on `port` is reached instead of looking it up (the caller has checked
  // these addresses); a request with pins goes direct, never through a proxy, which
  // would look the name up again on its own.
  struct Pin {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // numeric, IPv4 or IPv6
  };
  std::vector<Pin> pins;
  // The port connected to in place of the URL's (a test server's own port).
  std::optional<std::uint16_t> port;
};

struct Response {
  std::uint16_t status = 0;
  HeaderTable headers;  // of the last response, values trimmed
  std::string body;     // empty when a sink took it or `body_failure` is set
  // Set when the status arrived but the body could not be read to its end.
  std::optional<HttpError> body_failure;
  // The sink asked to end, or the cancel flag was seen after the status arrived.
  bool stopped = false;

  // The first header of that name, in any case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A body handed over as it arrives. `on_data` sees each piece with the response's status
// and headers so far (complete by the first piece); false ends the transfer, and the
// answer has `stopped` set.
struct Sink {
  std::function<bool(std::string_view data, const Response& head)> on_data;
  // Read by the progress callback, which libcurl calls at least about once a second
  // even while the server sends nothing; setting it ends the transfer. Seen before the
  // status arrived, it is the failure `Cancelled`.
  const std::atomic<bool>* cancel = nullptr;
};

// "404 Not Found": the number and, for a status it knows, its reason phrase.
std::string status_text(std::uint16_t status);

// The whole body into the answer.
std::expected<Response, HttpError> send(const Request& request, const Limits& limits);

// The body to `sink`.
std::expected<Response, HttpError> send_to(const Request& request, const Limits& limits, const Sink& sink);

// The common forms.
std::expected<Response, HttpError> post(std::string_view url, const HeaderTable& headers, std::string_view body,
                                        const Limits& limits);
std::expected<Response, HttpError> get(std::string_view url, const HeaderTable& headers, const Limits& limits);

// A streamed POST: the body of an answer below 400 goes to `on_line` one line at a time
// as it arrives (without its line feed, or a carriage return before it; a last line
// without a line feed too); an answer of 400 or more is read whole into `body` as
// `post` reads it. `limits.overall` bounds the whole exchange, streaming included, and
// `limits.max_body` the streamed body as a whole.
struct LineStream {
  // Returns false to end the transfer; the answer then has `stopped` set.
  std::function<bool(std::string_view line)> on_line;
  const std::atomic<bool>* cancel = nullptr;  // as `Sink::cancel`
  std::size_t max_line = 1024 * 1024;
};

std::expected<Response, HttpError> post_lines(std::string_view url, const HeaderTable& headers,
                                              std::string_view body, const Limits& limits,
                                              const LineStream& stream);

}  // namespace orvane::http
