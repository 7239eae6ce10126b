// The listing's quick look at a front matter block: one pass over its lines that keeps
// the values of date, type and sensitivity and proves, as far as a line scanner can,
// that nothing else in the block could change which lines are top-level keys.
#include "orvane/note/frontmatter_glance.hpp"

#include <array>
#include <string>

#include "orvane/base/text/ascii.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/note/yaml.hpp"

namespace orvane::note::markdown {

namespace {

enum class Key { Date, Type, Sensitivity, Other };

struct Value {
  std::string_view text;
  bool plain = false;
};

bool is_key_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_key_char(char c) { return is_key_start(c) || c == '-' || c == '.'; }

std::string_view skip_spaces(std::string_view s) {
  const auto at = s.find_first_not_of(' ');
  return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

bool blank(std::string_view s) { return base::text::blank(s, " "); }

// What may follow a scalar closed on its line: spaces, then perhaps a comment.
bool rest_ok(std::string_view after) {
  const std::string_view rest = skip_spaces(after);
  return rest.empty() || (rest.front() == '#' && rest.size() < after.size());
}

// The length of a plain key with its colon, when `s` opens with "key:" followed by a
// space or the end of the line; zero otherwise.
std::size_t key_length(std::string_view s) {
  if (s.empty() || !is_key_start(s.front())) return 0;
  std::size_t i = 1;
  while (i < s.size() && is_key_char(s[i])) ++i;
  if (i >= s.size() || s[i] != ':') return 0;
  if (i + 1 < s.size() && s[i + 1] != ' ') return 0;
  return i + 1;
}

// A value that ends on its line: a quoted scalar closed there, a flow collection closed
// there with no quotes or comments inside, a plain scalar (whose quotes are text), or
// nothing. Anchors, aliases, tags, complex keys, reserved indicators and block scalars
// are not looked into.
bool value_ends_on_line(std::string_view v) {
  v = skip_spaces(v);
  if (v.empty() || v.front() == '#') return true;
  switch (v.front()) {
    case '"':
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\')
          ++i;
        else if (v[i] == '"')
          return rest_ok(v.substr(i + 1));
      }
      return false;
    case '\'':
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] != '\'') continue;
        if (i + 1 < v.size() && v[i + 1] == '\'')
          ++i;
        else
          return rest_ok(v.substr(i + 1));
      }
      return false;
    case '[':
    case '{': {
      int depth = 0;
      for (char c : v) {
        if (c == '"' || c == '\'' || c == '#') return false;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        if (depth < 0) return false;
      }
      return depth == 0;
    }
    case '&':
    case '*':
    case '!':
    case '?':
    case '%':
    case '@':
    case '`':
    case '|':
    case '>':
    case ',':
    case ']':
    case '}':
      return false;
    default:
      return true;
  }
}

// A line below a top-level key: dashes of sequence entries, perhaps a plain key, then
// a value that ends on the line.
bool nested_line_ok(std::string_view line) {
  line = skip_spaces(line);
  while (line.starts_with('-') && (line.size() == 1 || line[1] == ' ')) line = skip_spaces(line.substr(1));
  if (line.starts_with('#')) return true;
  if (const std::size_t key = key_length(line); key != 0) line = line.substr(key);
  return value_ends_on_line(line);
}

// A top-level value of one of the three keys: one line, plain from a small alphabet, or
// quoted without escapes.
std::optional<Value> own_value(std::string_view v) {
  v = skip_spaces(v);
  if (v.empty()) return std::nullopt;
  if (v.front() == '"' || v.front() == '\'') {
    const auto close = v.find(v.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = v.substr(1, close - 1);
    const std::string_view after = v.substr(close + 1);
    if (inside.find('\\') != std::string_view::npos || !blank(after)) return std::nullopt;
    return Value{inside, false};
  }
  const auto end = v.find_last_not_of(' ');
  v = v.substr(0, end + 1);
  if (!is_key_start(v.front()) || v.back() == ':' || v.find(": ") != std::string_view::npos) return std::nullopt;
  for (char c : v)
    if (!is_key_start(c) && c != ':' && c != '+' && c != '-' && c != '.' && c != ' ') return std::nullopt;
  return Value{v, true};
}

Key key_of(std::string_view name) {
  if (name == "date") return Key::Date;
  if (name == "type") return Key::Type;
  if (name == "sensitivity") return Key::Sensitivity;
  return Key::Other;
}

template <class E>
std::optional<E> enum_of(std::string_view text) {
  const auto& forms = json::EnumForms<E>::forms;
  for (std::size_t i = 0; i < forms.size(); ++i)
    if (forms[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::optional<FrontmatterGlance> glance_frontmatter(std::string_view block) {
  if (block.find_first_of("\t\r") != std::string_view::npos) return std::nullopt;
  std::array<std::optional<Value>, 3> found;
  bool seen_key = false;
  bool in_block_scalar = false;  // the indented lines of a top-level | or > value
  bool after_own = false;        // the last key was one of the three: its value must end on its line
  for (std::size_t at = 0; at <= block.size();) {
    const auto lf = block.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? block.size() : lf;
    const std::string_view line = block.substr(at, end - at);
    at = end + 1;
    if (blank(line)) continue;
    if (line.front() == ' ') {
      if (!seen_key || after_own) return std::nullopt;
      if (!in_block_scalar && !nested_line_ok(line)) return std::nullopt;
      continue;
    }
    if (line.front() == '#') {  // a comment at the margin ends a block scalar, not a key's claim on what follows
      in_block_scalar = false;
      continue;
    }
    if (line.front() == '-') {
      if (!seen_key || after_own || !nested_line_ok(line)) return std::nullopt;
      in_block_scalar = false;
      continue;
    }
    const std::size_t key = key_length(line);
    if (key == 0) return std::nullopt;
    seen_key = true;
    in_block_scalar = after_own = false;
    const std::string_view value = line.substr(key);
    if (const Key which = key_of(line.substr(0, key - 1)); which != Key::Other) {
      auto& slot = found[static_cast<std::size_t>(which)];
      if (slot) return std::nullopt;  // the full reader refuses a repeat; leave it to say so
      slot = own_value(value);
      if (!slot) return std::nullopt;
      after_own = true;
      continue;
    }
    const std::string_view v = skip_spaces(value);
    if (v.starts_with('|') || v.starts_with('>')) {
      const auto header_end = v.find_first_not_of("|>+-0123456789");
      if (header_end != std::string_view::npos && !rest_ok(v.substr(header_end))) return std::nullopt;
      in_block_scalar = true;
    } else if (!value_ends_on_line(v)) {
      return std::nullopt;
    }
  }
  const auto& date = found[static_cast<std::size_t>(Key::Date)];
  const auto& type = found[static_cast<std::size_t>(Key::Type)];
  const auto& sensitivity = found[static_cast<std::size_t>(Key::Sensitivity)];
  if (!date || !type) return std::nullopt;
  if (date->plain && (yaml::plain_null(date->text) || yaml::plain_bool(date->text) || yaml::plain_int(date->text) ||
                      yaml::plain_float(date->text)))
    return std::nullopt;
  auto when = parse_frontmatter_local_datetime(date->text);
  auto kind = enum_of<ContentType>(type->text);
  if (!when || !kind) return std::nullopt;
  FrontmatterGlance glance{*when, *kind, std::nullopt};
  if (sensitivity && !(sensitivity->plain && yaml::plain_null(sensitivity->text))) {
    glance.sensitivity = enum_of<Sensitivity>(sensitivity->text);
    if (!glance.sensitivity) return std::nullopt;
  }
  return glance;
}

}  // namespace orvane::note::markdown
