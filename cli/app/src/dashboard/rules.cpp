// The dashboard's access rules and the open action's confinement.
#include "dashboard/rules.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstddef>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::cli_app::dashboard {

namespace fs = std::filesystem;

namespace {

// Every component of `root` starts `path`, and `path` has more.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

OpenDecision bad_request() { return {400, R"({"error":"missing path or meetings dir"})", std::nullopt}; }
OpenDecision refused() { return {403, R"({"error":"path outside meetings dir"})", std::nullopt}; }

}  // namespace

std::optional<std::string> new_token() {
  std::array<std::byte, 32> bytes{};
  if (!platform::fill_random(bytes)) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    token += digits[std::to_integer<unsigned>(b) >> 4];
    token += digits[std::to_integer<unsigned>(b) & 0xF];
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return token;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (token.empty()) return false;
  // A length that differs still costs one comparison of the token's length.
  if (given.size() != token.size()) {
    (void)CRYPTO_memcmp(token.data(), token.data(), token.size());
    return false;
  }
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || base::text::equals_ignore_ascii_case(name, "localhost");
}

bool origin_allowed(const std::optional<std::string>& origin, std::string_view host) {
  if (!origin) return true;
  return base::text::equals_ignore_ascii_case(*origin, "http://" + std::string(host));
}

std::string percent_decode(std::string_view raw) {
  std::string out = base::text::form_decode(raw);
  if (!base::text::valid_utf8(out)) return {};
  return out;
}

std::optional<std::string_view> path_parameter(std::string_view query) {
  for (std::size_t start = 0; start <= query.size();) {
    const auto amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (pair.starts_with("path=")) return pair.substr(5);
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

OpenDecision decide_open(std::string_view query, const fs::path& meetings) {
  const auto raw = path_parameter(query);
  std::error_code ec;
  const fs::path root = fs::canonical(meetings, ec);
  if (ec || !raw) return bad_request();
  const std::string decoded = percent_decode(*raw);
  if (decoded.empty()) return refused();
  const fs::path note = fs::canonical(fs::path(decoded), ec);
  if (ec || !strictly_inside(note, root) || note.extension() != ".md" || !fs::is_regular_file(note, ec))
    return refused();
  return {200, R"({"ok":true})", note};
}

}  // namespace orvane::cli_app::dashboard
