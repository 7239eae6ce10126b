#include "orvane/cli_tree/display.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::cli_tree {

std::string escape_controls(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t at = 0; at < word.size();) {
    const base::text::Scalar scalar = base::text::decode(word, at);
    if (!scalar.valid) {
      for (std::size_t i = 0; i < scalar.size; ++i)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(word[at + i]));
    } else if (scalar.value == U'\n') {
      out += "\\n";
    } else if (scalar.value == U'\t') {
      out += "\\t";
    } else if (scalar.value == U'\r') {
      out += "\\r";
    } else if (scalar.value < 0x20 || scalar.value == 0x7F) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(scalar.value));
    } else if ((scalar.value >= 0x80 && scalar.value <= 0x9F) || base::text::is_bidi_control(scalar.value)) {
      out += fmt::format("\\u{{{:X}}}", static_cast<unsigned>(scalar.value));
    } else {
      out.append(word.substr(at, scalar.size));
    }
    at += scalar.size;
  }
  return out;
}

std::string program_name(std::string_view argv0) {
  while (!argv0.empty() && argv0.back() == '/') argv0.remove_suffix(1);
  if (const auto slash = argv0.rfind('/'); slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  if (argv0.empty() || argv0 == "." || argv0 == "..") return "pellum";
  return escape_controls(argv0);
}

}  // namespace orvane::cli_tree
