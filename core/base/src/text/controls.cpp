#include "orvane/base/text/controls.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::base::text {

bool is_terminal_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || is_bidi_control(cp);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Scalar scalar = decode(text, at);
    if (!scalar.valid) {
      for (std::size_t i = 0; i < scalar.size; ++i) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at + i]));
    } else if (scalar.value == U'\n') {
      out += "\\n";
    } else if (scalar.value == U'\t') {
      out += "\\t";
    } else if (scalar.value == U'\r') {
      out += "\\r";
    } else if (scalar.value < 0x20 || scalar.value == 0x7F) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(scalar.value));
    } else if (is_terminal_control(scalar.value)) {
      out += fmt::format("\\u{{{:X}}}", static_cast<unsigned>(scalar.value));
    } else {
      out.append(text.substr(at, scalar.size));
    }
    at += scalar.size;
  }
  return out;
}

std::string escape_controls_but_lines(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find_first_of("\n\t", start);
    shown += escape_controls(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return shown;
    shown += text[end];
    start = end + 1;
  }
}

std::string shell_quote(std::string_view word) {
  bool printable = true;
  for (std::size_t at = 0; printable && at < word.size();) {
    const Scalar scalar = decode(word, at);
    printable = scalar.valid && !is_terminal_control(scalar.value);
    at += scalar.size;
  }
  if (printable) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string out = "$'";
  for (std::size_t at = 0; at < word.size();) {
    const Scalar scalar = decode(word, at);
    if (!scalar.valid || is_terminal_control(scalar.value)) {
      for (std::size_t i = 0; i < scalar.size; ++i) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(word[at + i]));
    } else if (scalar.value == U'\\' || scalar.value == U'\'') {
      out += '\\';
      out += word[at];
    } else {
      out.append(word.substr(at, scalar.size));
    }
    at += scalar.size;
  }
  return out + "'";
}

}  // namespace orvane::base::text
