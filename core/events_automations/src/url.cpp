// Webhook addresses carry meeting content: plain http would send it readable to
// anyone on the path, so it is allowed only to the loopback host.
#include <string>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/events_automations/address.hpp"
#include "webhook_host.hpp"

namespace orvane::events_automations {

namespace {

// C0 controls, DEL and C1 controls (U+0080..U+009F, in UTF-8 C2 80..C2 9F): a CR or LF
// would end the request line or a header, and any of them can drive a terminal that
// shows the address.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

// U+202E and its kin: invisible, they make the address read as another where it is
// shown, so what the user checks is not what is posted to.
bool has_bidi_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (scalar.valid && base::text::is_bidi_control(scalar.value)) return true;
    at += scalar.size;
  }
  return false;
}

}  // namespace

std::optional<std::string> validate_url(std::string_view url) {
  const std::string valid = base::text::to_valid_utf8(url);
  const std::string u = base::text::ascii_lower(base::text::trim_white_space(valid));
  if (has_control(u)) return "the URL must not contain control characters";
  // A space is no part of an address: pasted in, it stands where %20 belongs.
  if (u.find(' ') != std::string::npos) return "the URL must not contain spaces";
  if (has_bidi_control(u)) return "the URL must not contain bidirectional control characters";
  constexpr std::string_view https = "https://", http = "http://";
  if (u.starts_with(https)) {
    if (u.size() > https.size() && u[https.size()] != '/') return std::nullopt;
    return "the URL has no host";
  }
  if (u.starts_with(http)) {
    std::string_view rest = std::string_view(u).substr(http.size());
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
      const auto port = host.substr(colon + 1);
      if (port.find_first_not_of("0123456789") == std::string_view::npos) host = host.substr(0, colon);
    }
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return std::nullopt;
    return "use https; plain http works only for this computer (localhost)";
  }
  return "the URL must start with https://";
}

std::string webhook_host(std::string_view url) {
  std::string_view rest = base::text::trim_white_space(url);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    rest = rest.substr(0, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') + 1);
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  return base::text::to_valid_utf8(base::text::ascii_lower(rest));
}

}  // namespace orvane::events_automations
