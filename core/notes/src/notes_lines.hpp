// Lines as the user's notes and transcripts are split here: like base::text::split_lines,
// except that a "\r" ending the text without a "\n" stays on the last line, so a notes
// text ending in a bare carriage return keeps it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvane::notes::notes_text {

inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace orvane::notes::notes_text
