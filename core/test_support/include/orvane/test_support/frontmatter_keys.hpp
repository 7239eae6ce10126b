// A note's front matter as a test of a rewrite compares it: the lines between its fences
// less the top-level keys the rewrite may write (each key's line and the indented or
// sequence lines under it). Comments and blank lines at the first column stay: they
// stand before what follows them, so a rewrite of the key above must keep them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test_support {

inline std::string frontmatter_without(std::string_view note, const std::vector<std::string_view>& keys) {
  std::string out;
  bool skipping = false;
  std::size_t at = note.find('\n');
  if (!note.starts_with("---") || at == std::string_view::npos) return out;
  for (++at; at < note.size();) {
    const auto lf = note.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? note.size() : lf + 1;
    const std::string_view line = note.substr(at, next - at);
    at = next;
    if (line == "---\n" || line == "---\r\n" || line == "---") break;
    const bool aside = line.starts_with('#') || line == "\n" || line == "\r\n";
    const bool under = line.starts_with(' ') || line.starts_with('-');
    if (!aside && !under) {
      const std::string_view key = line.substr(0, line.find(':'));
      skipping = std::ranges::find(keys, key) != keys.end();
    }
    if (aside) skipping = false;
    if (!skipping) out += line;
  }
  return out;
}

}  // namespace orvane::test_support
