// One HTTP POST through libcurl with the settings every request to a model provider or
// to the hosted service uses: a fresh handle (no connection reuse), redirects not
// followed, only http and https, one overall time limit for the whole exchange, and a
// cap on the answer's size. A target on this computer (localhost, 127.0.0.0/8, ::1) is
// reached directly, whatever proxy the environment names. Error statuses come back as
// ordinary answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <expected>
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

// A JSON POST to the hosted service: the answer's status and its body as JSON, where a
// body that is blank, not JSON or could not be read counts as null.
struct JsonAnswer {
  std::uint16_t status = 0;
  nlohmann::json body;
};
std::expected<JsonAnswer, HttpFailure> post_json(std::string_view url, const nlohmann::json& body,
                                                 const HeaderTable& extra_headers, std::chrono::milliseconds limit);

}  // namespace orvane::cloud::cloud_sync
