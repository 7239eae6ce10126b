#include "orvane/http/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "curl_library.hpp"

namespace orvane::http {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(const Url& url, CURLUPart which) {
  char* raw = nullptr;
  if (detail::curl().curl_url_get(url.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string out(raw);
  detail::curl().curl_free(raw);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text, bool guess_scheme) {
  if (!detail::curl_library()) return std::nullopt;
  const detail::Curl& lib = detail::curl();
  const std::string copy(text);
  Url url(lib.curl_url(), lib.curl_url_cleanup);
  const unsigned int flags = guess_scheme ? CURLU_GUESS_SCHEME : 0;
  if (!url || lib.curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  return UrlParts{part(url, CURLUPART_USER), part(url, CURLUPART_PASSWORD), part(url, CURLUPART_OPTIONS),
                  part(url, CURLUPART_HOST), part(url, CURLUPART_PORT), part(url, CURLUPART_SCHEME),
                  part(url, CURLUPART_PATH)};
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  // libcurl reads C strings: a NUL would cut the address short.
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos)
    return std::nullopt;
  if (!detail::curl_library()) return std::nullopt;
  const detail::Curl& lib = detail::curl();
  const std::string base_copy(base);
  const std::string reference_copy(reference);
  Url url(lib.curl_url(), lib.curl_url_cleanup);
  if (!url || lib.curl_url_set(url.get(), CURLUPART_URL, base_copy.c_str(), 0) != CURLUE_OK ||
      lib.curl_url_set(url.get(), CURLUPART_URL, reference_copy.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  return part(url, CURLUPART_URL);
}

bool loopback_url(std::string_view url) {
  const auto parts = parse_url(url, true);
  if (!parts || !parts->host) return false;
  std::string host = *parts->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.size() == 9 && detail::curl().curl_strnequal(host.c_str(), "localhost", 9)) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(v6, v6 + 16, loopback)) return true;
  return std::equal(v6, v6 + 12, mapped) && v6[12] == 127;
}

}  // namespace orvane::http
