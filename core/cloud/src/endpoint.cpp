#include "orvane/cloud/endpoint.hpp"

#include <cstdlib>

#include "orvane/base/text/utf8.hpp"

namespace orvane::cloud::cloud_sync {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::text::valid_utf8(value)) return {};
  return std::string(base::text::trim_white_space(value));
}

}  // namespace

std::optional<Endpoint> Endpoint::configured() {
  std::string base = variable("PELLUM_CLOUD_URL");
  while (base.ends_with('/')) base.pop_back();
  if (!base.starts_with("https://") && !base.starts_with("http://")) return std::nullopt;
  return Endpoint{std::move(base), variable("PELLUM_CLOUD_PUBLISHABLE_KEY")};
}

}  // namespace orvane::cloud::cloud_sync
