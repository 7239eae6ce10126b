// Who may read the dashboard and what it may open. The server listens on the loopback
// address, which every web page the browser shows can also reach (a rebound DNS name
// sends its own Host) and every local user can connect to; so the page's data and its
// open action need the run's token, which only the address the dashboard opened holds
// (in its fragment, which no log or Referer carries), and opening takes a POST from
// the dashboard's own origin. Opening is confined to Markdown notes of the meetings
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::cli_app::dashboard {

// 32 random bytes as 64 lowercase hexadecimal digits; none when the system has no entropy.
std::optional<std::string> new_token();

// Equal texts, compared in time that does not depend on where they differ.
bool token_matches(std::string_view given, std::string_view token);

// "127.0.0.1:<port>" or "localhost:<port>" (letter case aside), the port the one bound.
bool host_allowed(std::string_view host, std::uint16_t port);

// No Origin (a program, not a page), or exactly the origin of the Host the request came to.
bool origin_allowed(const std::optional<std::string>& origin, std::string_view host);

// The `path` parameter decoded: %XX (either case) becomes its byte, a "%" without two
// hexadecimal digits after it stays, "+" becomes a space; bytes that are not UTF-8
// give the empty text.
std::string percent_decode(std::string_view raw);

// The raw value of the first `path=` pair of a query; none without one.
std::optional<std::string_view> path_parameter(std::string_view query);

struct OpenDecision {
  int status = 200;
  std::string body;
  std::optional<std::filesystem::path> note;  // what to open, with 200 only
};

// What `/api/open` answers for a query: 400 without a path or a usable meetings
// folder, 403 for a path that does not resolve to a ".md" file inside it.
OpenDecision decide_open(std::string_view query, const std::filesystem::path& meetings);

}  // namespace orvane::cli_app::dashboard
