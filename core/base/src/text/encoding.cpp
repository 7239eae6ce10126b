#include "orvane/base/text/encoding.hpp"

namespace orvane::base::text {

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

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[at]) << 16 | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                           static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest == 0) return out;
  unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
  if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
  // One byte left gives two characters, two give three.
  for (std::size_t i = 0; i <= rest; ++i) out.push_back(alphabet[(group >> (18 - 6 * i)) & 0x3F]);
  return out;
}

}  // namespace orvane::base::text
