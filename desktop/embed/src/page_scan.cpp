// A small HTML tag scanner: enough to find attributes and script blocks in the
// front-end's hand-written pages, not a general HTML parser.
#include "page_scan.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace orvane::desktop_embed {

namespace {

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

std::size_t line_of(std::string_view text, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position of the case-insensitive `needle` at or after `from`, or npos.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < needle.size() && same; ++j)
      same = std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Tag {
  std::string name;  // lower case
  bool has_src = false;
  std::size_t end = 0;  // just past '>'
};

// Reads the start tag at `at` ('<' then a letter).
std::expected<Tag, std::string> read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at + 1;
  while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) != 0 || html[i] == '-')) ++i;
  tag.name = lower(html.substr(at + 1, i - at - 1));
  while (i < html.size()) {
    while (i < html.size() && (space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t name_start = i;
    while (i < html.size() && !space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    const std::string name = lower(html.substr(name_start, i - name_start));
    if (name.size() > 2 && name.starts_with("on"))
      return std::unexpected(
          fmt::format("handler attribute {} on <{}> at line {}", name, tag.name, line_of(html, name_start)));
    if (name == "src") tag.has_src = true;
    while (i < html.size() && space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else {
        while (i < html.size() && !space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::unexpected(fmt::format("unclosed <{}> tag at line {}", tag.name, line_of(html, at)));
}

// Where `script` calls eval or the Function constructor: the word and its offset.
std::optional<std::pair<std::string_view, std::size_t>> find_eval(std::string_view script) {
  for (std::string_view word : {std::string_view("eval"), std::string_view("Function")}) {
    for (std::size_t at = script.find(word); at != std::string_view::npos; at = script.find(word, at + 1)) {
      if (at > 0 && ident_char(script[at - 1])) continue;
      std::size_t next = at + word.size();
      if (next < script.size() && ident_char(script[next])) continue;
      while (next < script.size() && space(script[next])) ++next;
      if (next < script.size() && script[next] == '(') return std::pair{word, at};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_script(std::string_view script) {
  if (auto found = find_eval(script))
    return std::unexpected(fmt::format("{} called at line {}", found->first, line_of(script, found->second)));
  return {};
}

std::vector<std::string> module_imports(std::string_view script) {
  std::vector<std::string> found;
  // The quoted text starting at `at` (after spaces), if one starts there.
  auto quoted = [&](std::size_t at) -> std::optional<std::string> {
    while (at < script.size() && space(script[at])) ++at;
    if (at >= script.size() || (script[at] != '\'' && script[at] != '"')) return std::nullopt;
    const std::size_t close = script.find(script[at], at + 1);
    if (close == std::string_view::npos || script.substr(at, close - at).find('\n') != std::string_view::npos)
      return std::nullopt;
    return std::string(script.substr(at + 1, close - at - 1));
  };
  for (std::size_t line = 0; line < script.size();) {
    std::size_t end = script.find('\n', line);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view text = script.substr(line, end - line);
    const bool imports = text.starts_with("import") && (text.size() == 6 || !ident_char(text[6]));
    const bool exports = text.starts_with("export") && (text.size() == 6 || !ident_char(text[6]));
    if (imports || exports) {
      // The statement runs to its semicolon, over several lines for a long name list.
      std::size_t stop = script.find(';', line);
      if (stop == std::string_view::npos) stop = script.size();
      const std::string_view statement = script.substr(line, stop - line);
      std::optional<std::string> name;
      if (imports) name = quoted(line + 6);
      for (std::size_t at = statement.find("from"); !name && at != std::string_view::npos;
           at = statement.find("from", at + 4)) {
        if (at > 0 && ident_char(statement[at - 1])) continue;
        name = quoted(line + at + 4);
      }
      if (name) found.push_back(std::move(*name));
    }
    line = end + 1;
  }
  for (std::size_t at = script.find("import("); at != std::string_view::npos; at = script.find("import(", at + 7)) {
    if (at > 0 && (ident_char(script[at - 1]) || script[at - 1] == '.')) continue;
    if (auto name = quoted(at + 7)) found.push_back(std::move(*name));
  }
  return found;
}

std::expected<std::string, std::string> resolve_import(std::string_view key, std::string_view specifier) {
  std::vector<std::string> parts;
  std::string_view rest = specifier;
  if (specifier.starts_with("/")) {
    rest.remove_prefix(1);
  } else if (specifier.starts_with("./") || specifier.starts_with("../")) {
    // The folder of the importing file.
    std::string_view folder = key.substr(0, key.rfind('/') + 1);
    for (std::size_t at = 1; at < folder.size();) {
      const std::size_t slash = folder.find('/', at);
      parts.emplace_back(folder.substr(at, slash - at));
      at = slash + 1;
    }
  } else {
    return std::unexpected(fmt::format("imports \"{}\", which is not a path the front-end serves", specifier));
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (parts.empty()) return std::unexpected(fmt::format("imports \"{}\", which leaves the front-end", specifier));
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  std::string resolved;
  for (const std::string& p : parts) resolved += "/" + p;
  return resolved;
}

std::expected<std::vector<std::string>, std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> blocks;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      const std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos)
        return std::unexpected(fmt::format("unclosed comment at line {}", line_of(html, i)));
      i = close + 3;
      continue;
    }
    if (i + 1 >= html.size() || std::isalpha(static_cast<unsigned char>(html[i + 1])) == 0) {
      ++i;  // an end tag, a doctype or a plain '<' in text
      continue;
    }
    auto tag = read_tag(html, i);
    if (!tag) return std::unexpected(tag.error());
    i = tag->end;
    if (tag->name != "script" && tag->name != "style" && tag->name != "textarea" && tag->name != "title") continue;
    // Raw text: nothing inside is markup until the element's own end tag.
    const std::size_t close = find_ci(html, "</" + tag->name, i);
    if (close == std::string_view::npos)
      return std::unexpected(fmt::format("unclosed <{}> at line {}", tag->name, line_of(html, i)));
    if (tag->name == "script" && !tag->has_src) {
      const std::string_view body = html.substr(i, close - i);
      if (auto found = find_eval(body))
        return std::unexpected(
            fmt::format("{} called in an inline script at line {}", found->first, line_of(html, i + found->second)));
      blocks.emplace_back(body);
    }
    i = close;
  }
  return blocks;
}

}  // namespace orvane::desktop_embed
