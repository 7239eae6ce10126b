// One HTTP POST through libcurl with the settings every request to a model provider or
// to the hosted service uses: a fresh handle (no connection reuse), redirects not
// followed, only http and https, one overall time limit for the whole exchange, and a
// cap on the answer's size. A target on this computer (localhost, 127.0.0.0/8, ::1) is
// reached directly, whatever proxy the environment names. Error statuses come back as
// ordinary answers. A streamed form hands a long answer over line by line as it arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::cloud::cloud_sync {

using HeaderTable = std::vector<std::pair<std::string, std::string>>;

enum class HttpFailureKind {
  Offline,  // name lookup, connection, TLS set-up, proxy, send or receive
  Timeout,  // the overall limit
  Other,    // anything else: a malformed or oversized answer, a refused certificate
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  std::string description;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole; the body is then
  // never to be parsed.
  std::optional<HttpFailure> body_failure;
};

struct HttpLimits {
  std::chrono::milliseconds overall{120'000};
  std::size_t max_body = 10 * 1024 * 1024;
};

std::expected<HttpAnswer, HttpFailure> http_post(std::string_view url, const HeaderTable& headers,
                                                 std::string_view body, const HttpLimits& limits);

// The same settings for a GET (no body).
std::expected<HttpAnswer, HttpFailure> http_get(std::string_view url, const HeaderTable& headers,
                                                const HttpLimits& limits);

// A streamed POST: the body of an answer below 400 goes to `on_line` one line at a time
// as it arrives (without its line feed, or a carriage return before it; a last line
// without a line feed too); an answer of 400 or more is read whole into `body` as
// `http_post` reads it. `limits.overall` bounds the whole exchange, streaming included,
// and `limits.max_body` the streamed body as a whole.
struct HttpStream {
  // Returns false to end the transfer; the answer then has `stopped` set.
  std::function<bool(std::string_view line)> on_line;
  // Read by the progress callback, which libcurl calls at least about once a second
  // even while the server sends nothing; setting it ends the transfer.
  const std::atomic<bool>* cancel = nullptr;
  std::size_t max_line = 1024 * 1024;
};

struct StreamAnswer {
  std::uint16_t status = 0;
  std::string body;  // of a status of 400 or more only
  // Set when the body could not be read to its end: a failed transfer, the time limit
  // reached while streaming, a line or a body over its limit.
  std::optional<HttpFailure> body_failure;
  // `on_line` asked to end, or the cancel flag was seen after the status arrived.
  bool stopped = false;
};

// A cancel flag seen before the status arrived is a failure of kind `Other`.
std::expected<StreamAnswer, HttpFailure> http_post_stream(std::string_view url, const HeaderTable& headers,
                                                          std::string_view body, const HttpLimits& limits,
                                                          const HttpStream& stream);

// Whether the URL's host is this computer: "localhost" (any case), 127.0.0.0/8 or ::1
// (also as an IPv4-mapped address); a URL without a scheme is read as libcurl reads it.
// A URL that does not parse is not.
bool loopback_url(std::string_view url);

// A JSON POST to the hosted service: the answer's status and its body as JSON, where a
// body that is blank, not JSON or could not be read counts as null.
struct JsonAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};
std::expected<JsonAnswer, HttpFailure> post_json(std::string_view url, const nlohmann::json& body,
                                                 const HeaderTable& extra_headers, std::chrono::milliseconds limit);

}  // namespace orvane::cloud::cloud_sync
