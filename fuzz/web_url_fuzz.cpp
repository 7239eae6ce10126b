// The web address reader over outside bytes: what a user types or pastes as the address
// of a local model server, which decides the host a request may reach. Properties: no
// crash; a scheme is a letter then letters, digits, "+", "-" or "."; only http and https
// are read in full, the others kept as they came but for the tabs and line breaks the
// rules drop; a full read is printable ASCII throughout (no white space, control or
// bidirectional character survives), its path starts at "/", its host is a name, a
// dotted IPv4 address or a bracketed IPv6 one, its port none for the scheme's own; its
// written form reads back as the same address; and white space around the text or a
// tab or line break inside it changes nothing.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/web_url.hpp"

namespace {

namespace dc = orvane::desktop_state::commands;

void check(bool holds) {
  if (!holds) std::abort();
}

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool printable(char c) { return c > 0x20 && c < 0x7f; }
bool all_printable(std::string_view s) { return std::ranges::all_of(s, printable); }

bool same(const dc::WebUrl& a, const dc::WebUrl& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
         a.special == b.special;
}

bool same(const std::optional<dc::WebUrl>& a, const std::optional<dc::WebUrl>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool dotted_quad(std::string_view host) {
  std::array<unsigned char, 4> bytes{};
  const std::string copy(host);
  if (inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) return false;
  return copy == std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
                     std::to_string(bytes[3]);
}

bool bracketed_ipv6(std::string_view host) {
  if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) return false;
  std::array<unsigned char, 16> bytes{};
  const std::string inside(host.substr(1, host.size() - 2));
  return inet_pton(AF_INET6, inside.c_str(), bytes.data()) == 1 &&
         !std::ranges::any_of(inside, [](char c) { return c == '.' || (c >= 'A' && c <= 'F'); });
}

// A name: none of the bytes a host may not hold, lower case, and its last label not a
// number (that would have made it an address).
bool host_name(std::string_view host) {
  if (host.empty() || host.find_first_of("#%/:<>?@[\\]^|") != std::string_view::npos) return false;
  if (std::ranges::any_of(host, [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  std::string_view last = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  return last.empty() || !std::ranges::all_of(last, digit);
}

void check_read(std::string_view input, const dc::WebUrl& url) {
  check(!url.scheme.empty() && lower(url.scheme.front()));
  check(
      std::ranges::all_of(url.scheme, [](char c) { return lower(c) || digit(c) || c == '+' || c == '-' || c == '.'; }));
  check(url.special == (url.scheme == "http" || url.scheme == "https"));
  const std::string written = url.serialize();
  if (!url.special) {
    check(url.username.empty() && url.password.empty() && url.host.empty() && !url.port && !url.query && !url.fragment);
    check(url.path.find_first_of("\t\n\r") == std::string::npos);
    check(written == url.scheme + ":" + url.path);
    check(url.path.size() < input.size());
    return;
  }
  check(all_printable(url.username) && all_printable(url.password) && all_printable(url.host) &&
        all_printable(url.path) && all_printable(url.query.value_or("")) && all_printable(url.fragment.value_or("")));
  check(url.path.starts_with('/'));
  check(url.host.find_first_of("#%/:<>?@[\\]^|") == std::string::npos ? host_name(url.host) || dotted_quad(url.host)
                                                                      : bracketed_ipv6(url.host));
  check(!url.port || *url.port != (url.scheme == "http" ? 80 : 443));
  check(all_printable(written));
  const auto again = dc::parse_web_url(written);
  check(again && same(*again, url) && again->serialize() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = dc::parse_web_url(input);
  if (url) check_read(input, *url);
  check(same(dc::parse_web_url("\x01 \t" + std::string(input) + "\n \x1f"), url));
  std::string broken(input);
  broken.insert(broken.size() / 2, "\t");
  broken.insert(broken.size() / 3, "\r\n");
  check(same(dc::parse_web_url(broken), url));
  return 0;
}
