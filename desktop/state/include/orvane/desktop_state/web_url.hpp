// Web addresses read by the WHATWG URL rules for the schemes a local model server can
// be reached by (http and https): what a browser would make of the text, so that a rule
// about the host sees the host that is meant. Other schemes are told apart but not read
// further. Hosts that need IDNA mapping (non-ASCII) are refused rather than guessed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop_state::commands {

struct WebUrl {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;                   // serialized: lower case, IPv4 dotted, IPv6 in brackets and compressed
  std::optional<std::uint16_t> port;  // none for the scheme's default
  std::string path;                   // "/" at least for http and https; unread for other schemes
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool special = false;  // http or https, read in full

  std::string serialize() const;
};

// None when the text is no URL at all (no scheme, a bad host or port).
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace orvane::desktop_state::commands
