// The version word of a `pellum --version` output: the words around it vary with the
// program's build, the version word's shape does not.
#include "orvane/desktop_setup/cli_version.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"

namespace orvane::desktop_setup::cli_setup {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// "1.2.3": a word of dots and digits alone would take "..", which names no version.
bool three_numbers(std::string_view word) {
  for (int part = 0; part < 3; ++part) {
    const auto run = std::ranges::find_if_not(word, digit) - word.begin();
    if (run == 0) return false;
    word.remove_prefix(static_cast<std::size_t>(run));
    if (part < 2 && !word.starts_with('.')) return false;
    if (part < 2) word.remove_prefix(1);
  }
  return word.empty();
}

}  // namespace

std::string strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::string> parse_version(std::string_view output) {
  const auto space = [](char c) { return base::text::ascii_blanks.find(c) != std::string_view::npos; };
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && space(output[i])) ++i;
    std::size_t end = i;
    while (end < output.size() && !space(output[end])) ++end;
    std::string word = strip_v(output.substr(i, end - i));
    i = end;
    if (three_numbers(word)) return word;
  }
  return std::nullopt;
}

}  // namespace orvane::desktop_setup::cli_setup
