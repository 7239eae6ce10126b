// The hosted backend: its base URL and publishable key, from PELLUM_CLOUD_URL and
// PELLUM_CLOUD_PUBLISHABLE_KEY over empty build settings. This build has no built-in
// backend, so without both variables no endpoint can be formed and everything hosted
// stays off. Only HTTPS, or plain HTTP to this computer's loopback name or address
// with a port, carries the bearer token and meeting bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::cloud::cloud_sync {

struct Endpoint {
  std::string base_url;  // without a trailing slash
  std::string publishable_key;

  // The environment's values over the built-in ones, read on every call.
  static std::optional<Endpoint> configured();
  // Trimmed, trailing "/" removed; none for a missing or refused URL or key.
  static std::optional<Endpoint> from_values(std::optional<std::string_view> url,
                                             std::optional<std::string_view> key);
  bool operator==(const Endpoint&) const = default;
};

// Whether a trimmed, slash-stripped base address may be used: "https" with a host, or
// "http" to exactly `localhost` or `127.0.0.1` with a numeric port; never a user part.
bool acceptable_base(std::string_view url);

// The web app's base address from PELLUM_CLOUD_WEB_URL under the same rule, else the
// built-in one (empty in this build: no web links then).
std::string web_base();

}  // namespace orvane::cloud::cloud_sync
