// The lookup behind the content scheme: a request path to a key, the fallbacks to a
// page, and the policy text.
#include "orvane/desktop_assets/serve.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <vector>

#include "orvane/base/diag.hpp"
#include "orvane/base/text/encoding.hpp"

namespace orvane::desktop_assets {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::diag::logger("orvane_desktop::assets");
  return logger;
}

}  // namespace

std::string request_key(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string decoded = base::text::percent_decode(path);
  // Dot segments resolve after decoding, so "%2e%2e/" climbs no higher than "../".
  std::vector<std::string_view> segments;
  std::string_view rest(decoded);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  if (segments.empty()) return "/index.html";
  std::string key;
  for (std::string_view seg : segments) key.append("/").append(seg);
  return key;
}

std::optional<ServedAsset> serve(const AssetTable& table, std::string_view path) {
  const std::string key = request_key(path);
  const Asset* asset = table.find(key);
  for (const std::string& fallback : {key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (asset) break;
    log()->debug("front-end has no {}; trying {}", key, fallback);
    asset = table.find(fallback);
  }
  if (!asset) {
    log()->error("front-end has no {} and no root page", key);
    return std::nullopt;
  }
  auto body = table.decompress(*asset);
  if (!body) {
    log()->error("front-end entry {} does not decompress", asset->key);
    return std::nullopt;
  }
  return ServedAsset{std::string(asset->key), std::move(*body), std::string(asset->mime_type)};
}

std::optional<ServedAsset> serve(std::string_view path) { return serve(AssetTable::embedded(), path); }

std::string content_security_policy(std::span<const std::string_view> digests, std::string_view source) {
  std::string scripts(source);
  for (std::string_view d : digests) scripts.append(" ").append(d);
  return fmt::format(
      "default-src 'none'; script-src {0}; style-src {1} 'unsafe-inline'; img-src {1} data:; media-src {1} data:; "
      "font-src {1}; connect-src {1}; base-uri 'none'; form-action 'none'",
      scripts, source);
}

}  // namespace orvane::desktop_assets
