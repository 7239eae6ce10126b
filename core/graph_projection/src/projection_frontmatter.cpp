// The projection's lenient front-matter read: the alias guard, the strict read, and a
// second read of the lines as the graph's front-matter repair gives them.
#include "orvane/graph_projection/projection_frontmatter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "orvane/base/timefmt.hpp"
#include "orvane/graph/text_helpers.hpp"

namespace orvane::graph_projection {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// An alias marker: "*" after the line start, white space, ",", ":", "[" or "{", with a
// name after it. Quoted text is skipped and "#" outside quotes ends the line.
bool line_uses_alias(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '"') {
      if (c == '\\') ++i;
      else if (c == '"') quote = 0;
      continue;
    }
    if (quote == '\'') {
      if (c == '\'' && i + 1 < line.size() && line[i + 1] == '\'') ++i;
      else if (c == '\'') quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return false;
    } else if (c == '*') {
      const bool opens = i == 0 || is_space(line[i - 1]) || std::string_view(",:[{").find(line[i - 1]) != std::string_view::npos;
      if (!opens || i + 1 >= line.size()) continue;
      const char next = line[i + 1];
      if (!is_space(next) && std::string_view("#,]}").find(next) == std::string_view::npos) return true;
    }
  }
  return false;
}

std::string local_offset_text() {
  const int offset = base::timefmt::to_local(base::timefmt::Clock::now()).offset_seconds;
  const int minutes = std::abs(offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

bool frontmatter_uses_alias(std::string_view frontmatter) {
  while (!frontmatter.empty()) {
    const std::size_t lf = frontmatter.find('\n');
    if (line_uses_alias(frontmatter.substr(0, lf))) return true;
    if (lf == std::string_view::npos) break;
    frontmatter.remove_prefix(lf + 1);
  }
  return false;
}

std::optional<note::markdown::Frontmatter> parse_frontmatter(std::string_view frontmatter) {
  if (frontmatter.size() > frontmatter_byte_limit || frontmatter_uses_alias(frontmatter)) return std::nullopt;
  if (auto fm = note::markdown::read_frontmatter(frontmatter)) return std::move(*fm);
  std::string repaired;
  repaired.reserve(frontmatter.size() + 64);
  for (const std::string& line : graph::repair_front_matter_lines(frontmatter, local_offset_text())) {
    repaired.append(line).push_back('\n');
  }
  if (auto fm = note::markdown::read_frontmatter(repaired)) return std::move(*fm);
  return std::nullopt;
}

}  // namespace orvane::graph_projection
