// The hosted backend: its base URL and publishable key, from PELLUM_CLOUD_URL and
// PELLUM_CLOUD_PUBLISHABLE_KEY. There is no built-in backend, so without the URL no
// endpoint can be formed and everything hosted stays off.
#pragma once

#include <optional>
#include <string>

namespace orvane::cloud::cloud_sync {

struct Endpoint {
  std::string base_url;  // without a trailing slash
  std::string publishable_key;

  static std::optional<Endpoint> configured();
  bool operator==(const Endpoint&) const = default;
};

}  // namespace orvane::cloud::cloud_sync
