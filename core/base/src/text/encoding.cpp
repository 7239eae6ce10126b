#include "orvane/base/text/encoding.hpp"

#include <fmt/format.h>

namespace orvane::base::text {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape_percents(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

}  // namespace

std::string lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

namespace {

// RFC 4648's encoding over either alphabet; `pad` fills the last group with "=".
std::string base64_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[at]) << 16 |
                           static_cast<unsigned char>(bytes[at + 1]) << 8 | static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest == 0) return out;
  unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
  if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
  // One byte left gives two characters, two give three.
  for (std::size_t i = 0; i <= rest; ++i) out.push_back(alphabet[(group >> (18 - 6 * i)) & 0x3F]);
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string base64url(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64(std::string_view bytes) {
  return base64_with(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::InvalidLength{});
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned group = 0;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t at = 0; at < symbols; ++at) {
    const int v = value(text[at]);
    if (v < 0) return std::unexpected(Base64Error::InvalidCharacter{at});
    group = group << 6 | static_cast<unsigned>(v);
    if (at % 4 == 3) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
    }
  }
  if (padding > 0) {
    // Two symbols carry one byte and four spare bits, three carry two and two spare bits.
    const unsigned spare = padding == 2 ? 0xF : 0x3;
    if ((group & spare) != 0) return std::unexpected(Base64Error::InvalidPadding{});
    group >>= padding == 2 ? 4 : 2;
    if (padding == 1) out.push_back(static_cast<char>(group >> 8));
    out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string Base64Error::text() const {
  if (const auto* bad = std::get_if<InvalidCharacter>(&value))
    return fmt::format("invalid character at offset {}", bad->offset);
  return std::holds_alternative<InvalidLength>(value) ? "invalid length" : "invalid padding";
}

std::string percent_decode(std::string_view text) { return unescape_percents(text, false); }

std::string form_decode(std::string_view text) { return unescape_percents(text, true); }

std::map<std::string, std::string> form_fields(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    fields.insert_or_assign(form_decode(piece.substr(0, eq)), std::move(value));
  }
  return fields;
}

}  // namespace orvane::base::text
