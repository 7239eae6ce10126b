// Web addresses as the HTTP client reads them (libcurl's URL parser), so a rule about an
// address sees the host the request would go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::http {

// The parts a rule looks at; a part the address does not have is none.
struct UrlParts {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> options;
  std::optional<std::string> host;  // as written, IPv6 in brackets
  std::optional<std::string> port;  // only when written
  std::optional<std::string> scheme;
  std::optional<std::string> path;
};

// None when the address does not parse. `guess_scheme`: an address without a scheme is
// read as libcurl reads it.
std::optional<UrlParts> parse_url(std::string_view url, bool guess_scheme = false);

// `reference` (absolute, or relative to `base`) as the absolute address libcurl would
// request; none when either does not parse or names a scheme libcurl does not speak.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Whether the URL's host is this computer: "localhost" (any case), 127.0.0.0/8 or ::1
// (also as an IPv4-mapped address); a URL without a scheme is read as libcurl reads it.
// A URL that does not parse is not.
bool loopback_url(std::string_view url);

}  // namespace orvane::http
