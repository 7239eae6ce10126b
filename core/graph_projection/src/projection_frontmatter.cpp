// The projection's lenient front-matter read: the alias guard, the strict read, and the
// line repair of the second read.
#include "orvane/graph_projection/projection_frontmatter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::graph_projection {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) { return base::text::trim(s, " \t\r\f\v"); }

// The line's indentation, one space per white-space character.
std::size_t indent_of(std::string_view line, std::string_view trimmed) {
  return static_cast<std::size_t>(trimmed.data() - line.data());
}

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

std::string repaired_date(std::string_view value, std::string_view offset) {
  // A quoted value keeps its quotes around the whole date, or the line would not read.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return fmt::format("date: {}{}{}{}", value.front(), value.substr(1, value.size() - 2), offset, value.back());
  return fmt::format("date: {}{}", value, offset);
}

std::string repaired_people(std::string_view line, std::string_view trimmed) {
  const std::size_t open = trimmed.find('[');
  std::string_view list = trimmed.substr(open + 1);
  if (const std::size_t close = list.rfind(']'); close != std::string_view::npos) list = list.substr(0, close);
  std::string items;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trim(list.substr(0, comma));
    if (!item.empty()) items.append(items.empty() ? "" : ", ").append(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return fmt::format("{}people: [{}]", std::string(indent_of(line, trimmed), ' '), items);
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

std::string repair_frontmatter_line(std::string_view line, std::string_view offset) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  const std::string_view trimmed = trim(line);
  if (trimmed.starts_with("date:")) {
    const std::string_view value = trim(trimmed.substr(5));
    const auto dashes = std::ranges::count(value, '-');
    if (value.find('T') != std::string_view::npos && value.find('+') == std::string_view::npos &&
        value.find('Z') == std::string_view::npos && dashes <= 2)
      return repaired_date(value, offset);
  } else if (trimmed.starts_with("people:") && trimmed.find('[') != std::string_view::npos) {
    return repaired_people(line, trimmed);
  } else if (trimmed.starts_with("due:") && trimmed.find('"') == std::string_view::npos) {
    const std::string_view value = trim(trimmed.substr(4));
    if (!value.empty() && !(value.front() >= '0' && value.front() <= '9')) {
      std::string quoted;
      for (char c : value) {
        // A backslash would start an escape inside double quotes.
        if (c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
      }
      return fmt::format("{}due: \"{}\"", std::string(indent_of(line, trimmed), ' '), quoted);
    }
  }
  return std::string(line);
}

std::optional<note::markdown::Frontmatter> parse_frontmatter(std::string_view frontmatter) {
  if (frontmatter.size() > frontmatter_byte_limit || frontmatter_uses_alias(frontmatter)) return std::nullopt;
  if (auto fm = note::markdown::read_frontmatter(frontmatter)) return std::move(*fm);
  const std::string offset = local_offset_text();
  std::string repaired;
  repaired.reserve(frontmatter.size() + 64);
  std::string_view rest = frontmatter;
  while (true) {
    const std::size_t lf = rest.find('\n');
    repaired += repair_frontmatter_line(rest.substr(0, lf), offset);
    if (lf == std::string_view::npos) break;
    repaired.push_back('\n');
    rest.remove_prefix(lf + 1);
  }
  if (auto fm = note::markdown::read_frontmatter(repaired)) return std::move(*fm);
  return std::nullopt;
}

}  // namespace orvane::graph_projection
