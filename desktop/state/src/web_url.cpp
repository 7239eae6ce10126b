// The WHATWG URL parser's road for http and https, without a base URL: strip and
// remove what the standard drops, read the scheme, the authority (credentials, host,
// port), the path with its dot segments, the query and the fragment.
#include "orvane/desktop_state/web_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"

namespace orvane::desktop_state::commands {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go, and so does every tab and line break.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

void percent_encode(std::string& out, std::string_view text, std::string_view set) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e || set.find(ch) != std::string_view::npos)
      out += fmt::format("%{:02X}", c);
    else
      out += ch;
  }
}

constexpr std::string_view path_set = " \"#<>?`{}";
constexpr std::string_view userinfo_set = " \"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view query_set = " \"#<>'";
constexpr std::string_view fragment_set = " \"<>`";

// One IPv4 part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, radix);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// The last label (a trailing dot aside) is a number: the host is an IPv4 address.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  if (!last.empty() && std::ranges::all_of(last, digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    if (count == 4) return std::nullopt;
    const auto n =
        ipv4_number(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return std::nullopt;
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return std::nullopt;
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - count));
  if (parts[count - 1] >= last_limit) return std::nullopt;
  std::uint64_t address = parts[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += parts[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// The compressed form: the longest run of two or more zero pieces (the first of equal
// runs) becomes "::", no embedded IPv4.
std::string serialize_ipv6(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    const std::string inside(input.substr(1, input.size() - 2));
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, inside.c_str(), bytes.data()) != 1) return std::nullopt;
    return serialize_ipv6(bytes);
  }
  const std::string decoded = base::text::percent_decode(input);
  if (decoded.empty()) return std::nullopt;
  std::string host;
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    // Non-ASCII needs IDNA mapping; refused instead of guessed.
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return std::nullopt;
    host += base::text::ascii_lower(std::string_view(&ch, 1));
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Dot segments resolved as the standard does ("%2e" counts as a dot).
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  const auto is_dot = [](std::string_view s) { return s == "." || base::text::ascii_lower(s) == "%2e"; };
  const auto is_double_dot = [](std::string_view s) {
    const std::string l = base::text::ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find_first_of("/\\", start);
    const std::string_view segment =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode(encoded, segment, path_set);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const std::string& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

std::string WebUrl::serialize() const {
  std::string out = scheme + ":";
  if (!special) return out + path;
  out += "//";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  const std::string input = cleaned(text);
  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !alpha(input[0])) return std::nullopt;
  for (char c : std::string_view(input).substr(0, colon))
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  WebUrl url;
  url.scheme = base::text::ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  if (url.scheme != "http" && url.scheme != "https") {
    url.path = std::string(rest);
    return url;
  }
  url.special = true;
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t split = credentials.find(':');
    percent_encode(url.username, credentials.substr(0, split), userinfo_set);
    if (split != std::string_view::npos) percent_encode(url.password, credentials.substr(split + 1), userinfo_set);
    authority.remove_prefix(at + 1);
  }
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  std::string_view host_text = authority;
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    const std::string_view port_text = authority.substr(port_colon + 1);
    if (!port_text.empty()) {
      if (!std::ranges::all_of(port_text, digit)) return std::nullopt;
      unsigned long value = 0;
      const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
      if (ec != std::errc{} || value > 65535) return std::nullopt;
      const unsigned long default_port = url.scheme == "http" ? 80 : 443;
      if (value != default_port) url.port = static_cast<std::uint16_t>(value);
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    percent_encode(*url.fragment, rest.substr(hash + 1), fragment_set);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query.emplace();
    percent_encode(*url.query, rest.substr(question + 1), query_set);
    rest = rest.substr(0, question);
  }
  url.path = parse_path(rest.empty() ? std::string_view{} : rest.substr(1));
  return url;
}

}  // namespace orvane::desktop_state::commands
