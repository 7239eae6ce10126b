#include "orvane/cloud/endpoint.hpp"

#include <cstdlib>

#include "orvane/base/text/utf8.hpp"
#include "orvane/http/url.hpp"

// Build settings: empty in this build, which has no hosted service of its own.
#ifndef PELLUM_CLOUD_BUILTIN_URL
#define PELLUM_CLOUD_BUILTIN_URL ""
#endif
#ifndef PELLUM_CLOUD_BUILTIN_KEY
#define PELLUM_CLOUD_BUILTIN_KEY ""
#endif
#ifndef PELLUM_CLOUD_BUILTIN_WEB_URL
#define PELLUM_CLOUD_BUILTIN_WEB_URL ""
#endif

namespace orvane::cloud::cloud_sync {
namespace {

// A variable that is set is used as it is, even empty; one that is not valid UTF-8
// counts as unset.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::text::valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::string cleaned_url(std::string_view url) {
  std::string out(base::text::valid_utf8(url) ? base::text::trim_white_space(url) : url);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

}  // namespace

bool acceptable_base(std::string_view text) {
  // The literal prefixes first: the parser lowercases schemes and hosts.
  const bool secure = text.starts_with("https://");
  if (!secure && !text.starts_with("http://localhost:") && !text.starts_with("http://127.0.0.1:")) return false;
  if (text.size() < (secure ? 8U : 17U)) return false;
  // Paths are appended to the base: a query or fragment would swallow them.
  if (text.find_first_of("?#") != std::string_view::npos) return false;
  const auto url = http::parse_url(text);
  if (!url) return false;
  // "http://localhost:1@evil.example/" names evil.example, with a user "localhost".
  if (url->user || url->password || url->options) return false;
  const auto& host = url->host;
  if (!host || host->empty()) return false;
  if (secure) return true;
  if (*host != "localhost" && *host != "127.0.0.1") return false;
  const auto& port = url->port;
  return port && !port->empty();
}

std::optional<Endpoint> Endpoint::from_values(std::optional<std::string_view> url, std::optional<std::string_view> key) {
  if (!url || !key) return std::nullopt;
  std::string base = cleaned_url(*url);
  if (!base::text::valid_utf8(*key)) return std::nullopt;
  const std::string_view trimmed_key = base::text::trim_white_space(*key);
  if (trimmed_key.empty() || !acceptable_base(base)) return std::nullopt;
  if (base::text::split_white_space(trimmed_key).size() != 1) return std::nullopt;
  return Endpoint{std::move(base), std::string(trimmed_key)};
}

std::optional<Endpoint> Endpoint::configured() {
  const auto url = variable("PELLUM_CLOUD_URL");
  const auto key = variable("PELLUM_CLOUD_PUBLISHABLE_KEY");
  return from_values(url.value_or(PELLUM_CLOUD_BUILTIN_URL), key.value_or(PELLUM_CLOUD_BUILTIN_KEY));
}

std::string web_base() {
  std::string web = cleaned_url(variable("PELLUM_CLOUD_WEB_URL").value_or(""));
  if (acceptable_base(web)) return web;
  // The built-in address passes the same rule, or there is no web app to link to.
  web = cleaned_url(PELLUM_CLOUD_BUILTIN_WEB_URL);
  return acceptable_base(web) ? web : std::string();
}

}  // namespace orvane::cloud::cloud_sync
