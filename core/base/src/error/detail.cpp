// Scrubbing failure details before they reach a person, the short error id, and the
// heuristic that tells a program's message from a sentence.
#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "orvane/base/error.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::base::error {

namespace {

constexpr std::size_t max_detail_chars = 240;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that continues an account name: "/home/al" must not match inside
// "/home/alice". A dot ends it, since a sentence may end right after the path.
bool is_name_byte(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool ends_name_at(std::string_view s, std::size_t at) { return at >= s.size() || !is_name_byte(s[at]); }

// Control characters (C0, DEL and C1) become spaces; stray bytes become U+FFFD.
std::string controls_to_spaces(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size();) {
    const base::text::Scalar c = base::text::decode(raw, at);
    if (!c.valid) base::text::append_utf8(out, U'\uFFFD');
    else if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) out += ' ';
    else out.append(raw.substr(at, c.size));
    at += c.size;
  }
  return out;
}

std::optional<std::string> own_home() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') home = env;
  else if (auto account = platform::account_home_dir()) home = account->string();
  // "/home/al/" must scrub "/home/al/x" to "~/x", not "~x".
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() < 2 || base::text::to_valid_utf8(home) != home) return std::nullopt;
  return home;
}

void scrub_own_home(std::string& s) {
  const auto home = own_home();
  if (!home) return;
  for (std::size_t at = s.find(*home); at != std::string::npos; at = s.find(*home, at + 1)) {
    if (ends_name_at(s, at + home->size())) s.replace(at, home->size(), "~");
  }
}

// Other accounts' homes lose their names: "/Users/bob/x" and "/home/bob/x" become
// "~/x". The name runs to the next "/" or the end of the text.
void scrub_other_homes(std::string& s) {
  for (std::string_view prefix : {"/Users/", "/home/"}) {
    for (std::size_t at = s.find(prefix); at != std::string::npos; at = s.find(prefix, at)) {
      const std::size_t slash = s.find('/', at + prefix.size());
      s.replace(at, (slash == std::string::npos ? s.size() : slash) - at, "~");
    }
  }
  // "root" is also an ordinary directory name ("/srv/www/root"), so only a path
  // that starts with "/root" is root's home.
  for (std::size_t at = s.find("/root"); at != std::string::npos; at = s.find("/root", at + 1)) {
    const bool starts_path = at == 0 || (!is_name_byte(s[at - 1]) && s[at - 1] != '/' && s[at - 1] != '.');
    if (starts_path && ends_name_at(s, at + 5)) s.replace(at, 5, "~");
  }
}

// OpenAI- and Stripe-style secret keys, Stripe restricted and publishable keys, Slack
// bot tokens, GitHub personal tokens, Google API keys.
constexpr std::string_view secret_prefixes[] = {"sk-", "sk_", "rk-", "pk-", "xoxb-", "ghp_", "aiza"};

bool looks_secret(std::string_view word) {
  const std::string lower = base::text::ascii_lower(word);
  std::string_view rest = lower;
  while (!rest.empty() && !is_ascii_alnum(rest.front())) rest.remove_prefix(1);
  for (std::string_view prefix : secret_prefixes)
    if (rest.starts_with(prefix)) return true;

  std::size_t kept = 0, digits = 0, letters = 0;
  for (char c : lower) {
    if (is_ascii_digit(c)) ++digits;
    else if (c >= 'a' && c <= 'z') ++letters;
    else if (c != '-' && c != '_') continue;
    ++kept;
  }
  return kept >= 24 && digits > 2 && letters > 2;
}

std::string redact_words(std::string_view s) {
  std::string out;
  for (std::string_view word : base::text::split_white_space(s)) {
    if (!out.empty()) out += ' ';
    out += looks_secret(word) ? std::string_view("[redacted]") : word;
  }
  return out;
}

void cut_to_chars(std::string& s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < s.size(); at += base::text::decode(s, at).size) {
    if (chars++ == max_chars) {
      s.resize(at);
      s += "…";
      return;
    }
  }
}

}  // namespace

std::string safe_detail(std::string_view raw) {
  std::string s = controls_to_spaces(raw);
  scrub_own_home(s);
  scrub_other_homes(s);
  s = redact_words(s);
  base::text::replace_all(s, "Bearer [redacted]", "[redacted]");
  cut_to_chars(s, max_detail_chars);
  return s;
}

std::string short_error_id() {
  std::array<std::byte, 4> bytes{};
  if (!platform::fill_random(bytes)) {
    // Without entropy the id still has to differ between reports most of the time.
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const auto ns = since_epoch < 0 ? 0u : static_cast<std::uint32_t>(since_epoch % 1'000'000'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(ns >> (8 * i));
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", std::to_integer<unsigned>(bytes[0]),
                     std::to_integer<unsigned>(bytes[1]), std::to_integer<unsigned>(bytes[2]),
                     std::to_integer<unsigned>(bytes[3]));
}

bool looks_technical(std::string_view raw) {
  // Paths count on both systems: macOS homes, volumes and private folders, and their
  // Linux counterparts (homes, removable media, temporary files).
  static constexpr std::string_view fragments[] = {
      "provider_error", "engine '", "err(", "panicked", "stack backtrace", "os error",
      "errno", "unwrap", "::", "/users/", "/volumes/", "/private/", "~/.",
      "screencapturekit", "avfoundation", "coreaudio", "sentinel", "nserror", "kaudio",
      "osstatus", "resummarize", "produced nothing",
      "/home/", "/root/", "/media/", "/tmp/",
  };
  const std::string s = base::text::ascii_lower(raw);
  for (std::string_view fragment : fragments)
    if (s.find(fragment) != std::string::npos) return true;
  if (s.find("{\"") != std::string::npos) return true;

  const std::string valid = base::text::to_valid_utf8(s);
  for (std::string_view word : base::text::split_white_space(valid))
    if (word.starts_with("sk-") || word.starts_with("0x") || word == "pid") return true;

  // "HTTP 503": a status code.
  for (std::size_t at = s.find("http "); at != std::string::npos; at = s.find("http ", at + 1)) {
    if (at + 8 <= s.size() && is_ascii_digit(s[at + 5]) && is_ascii_digit(s[at + 6]) &&
        is_ascii_digit(s[at + 7]))
      return true;
  }
  return false;
}

}  // namespace orvane::base::error
