// Writes the tree back as TOML text. Parsed parts come out exactly as written; parts
// made by edits take the default spacing of their place and the document's line ends.
// Key lines and headers keep their parsed order; each new one goes right after the
// last placed line or header of the table that holds it (or of the nearest enclosing
// table that has one), so new keys join their siblings and new sub-tables follow their
// parent's existing sub-tables.
#include "orvane/config/toml_edit.hpp"
#include "toml_edit/bare_key.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::config::toml_edit::detail {

namespace {

std::string basic_string_form(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string key_text(const Key& k) {
  if (!k.repr().empty()) return k.repr();
  const std::string& name = k.name();
  bool bare = !name.empty() && std::all_of(name.begin(), name.end(), is_bare);
  return bare ? name : basic_string_form(name);
}

// The shortest text that reads back to the same double, always recognisable as a float.
std::string float_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, result.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string date_time_text(const TomlDateTime& dt) {
  std::string out;
  if (dt.date) out += fmt::format("{:04}-{:02}-{:02}", dt.date->year, dt.date->month, dt.date->day);
  if (dt.date && dt.time) out += 'T';
  if (dt.time) {
    out += fmt::format("{:02}:{:02}:{:02}", dt.time->hour, dt.time->minute, dt.time->second);
    if (dt.time->nanosecond != 0) {
      std::string frac = fmt::format("{:09}", dt.time->nanosecond);
      out += '.' + frac.substr(0, frac.find_last_not_of('0') + 1);
    }
  }
  if (dt.offset_minutes) {
    int m = *dt.offset_minutes;
    if (m == 0)
      out += 'Z';
    else
      out += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
  }
  return out;
}

// Spacing made only of blanks and line ends, worth repeating for an added element so a
// list written one element per line stays that way.
bool spans_lines(std::string_view s) {
  return s.find('\n') != std::string_view::npos && s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The indentation at the end of a key's leading text.
std::string indentation_of(std::string_view prefix) {
  std::size_t nl = prefix.rfind('\n');
  std::string_view tail = nl == std::string_view::npos ? prefix : prefix.substr(nl + 1);
  return tail.find_first_not_of(" \t") == std::string_view::npos ? std::string(tail) : std::string();
}

// Up to and including the last blank line of `text`.
std::size_t opening_notes_length(std::string_view text) {
  std::size_t head = 0;
  for (std::size_t line = 0, end; (end = text.find('\n', line)) != std::string_view::npos; line = end + 1)
    if (text.substr(line, end - line).find_first_not_of(" \t\r") == std::string_view::npos) head = end + 1;
  return head;
}

// Whether keys as written still name the path a line or header renders at.
bool same_names(const std::vector<Key>& written, const std::vector<const Key*>& path) {
  if (written.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (written[i].name() != path[i]->name()) return false;
  return true;
}

// Orders the nodes of a walk (key lines, or headers). Parsed nodes keep their order;
// each new node goes right after the last placed node of its scope, trying outer scopes
// when its own has none, else at the end. Scopes are the tables of the walk, each a
// range of node indices.
struct Ordering {
  struct Scope {
    std::size_t begin = 0, end = 0;
    std::optional<std::size_t> parent;
  };
  std::vector<Scope> scopes;
  std::vector<std::optional<std::size_t>> positions;
  std::vector<std::size_t> node_scope;

  std::size_t open(std::optional<std::size_t> parent) {
    scopes.push_back({positions.size(), positions.size(), parent});
    return scopes.size() - 1;
  }
  void close(std::size_t scope) { scopes[scope].end = positions.size(); }
  void add(std::optional<std::size_t> position, std::size_t scope) {
    positions.push_back(position);
    node_scope.push_back(scope);
  }

  std::size_t after_last_in(const std::vector<std::size_t>& placed, std::size_t node) const {
    for (std::optional<std::size_t> s = node_scope[node]; s; s = scopes[*s].parent)
      for (std::size_t k = placed.size(); k-- > 0;)
        if (placed[k] >= scopes[*s].begin && placed[k] < scopes[*s].end) return k + 1;
    return placed.size();
  }

  std::vector<std::size_t> order() const {
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < positions.size(); ++i)
      if (positions[i]) placed.push_back(i);
    std::stable_sort(placed.begin(), placed.end(),
                     [&](std::size_t a, std::size_t b) { return *positions[a] < *positions[b]; });
    for (std::size_t i = 0; i < positions.size(); ++i)
      if (!positions[i])
        placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(after_last_in(placed, i)), i);
    return placed;
  }
};

}  // namespace

struct Renderer {
  Newline style;
  std::string nl;
  std::string out;
  std::size_t content_start = 0;

  explicit Renderer(Newline s) : style(s), nl(s == Newline::crlf ? "\r\n" : "\n") {}

  // ---- text ----

  // Decoration written with the other line-end style takes this document's.
  void text(std::string_view s, Newline origin) {
    if (origin == style || s.find('\n') == std::string_view::npos) {
      out += s;
      return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
        out += nl;
        ++i;
      } else if (s[i] == '\n') {
        out += nl;
      } else {
        out += s[i];
      }
    }
  }

  void part(const std::optional<std::string>& s, Newline origin, std::string_view fallback) {
    if (s)
      text(*s, origin);
    else
      out += fallback;
  }

  // Inside brackets or braces a comment must end its line, or it would swallow the
  // closing bracket. Parsed text always does; decoration set by hand may not.
  void part_in_braces(const std::optional<std::string>& s, Newline origin, std::string_view fallback) {
    std::size_t mark = out.size();
    part(s, origin, fallback);
    std::string_view written = std::string_view(out).substr(mark);
    std::size_t hash = written.rfind('#'), nl_at = written.rfind('\n');
    if (hash != std::string_view::npos && (nl_at == std::string_view::npos || nl_at < hash)) out += nl;
  }

  // A line added after a last line that had no line end gets one first.
  void begin_line() {
    if (out.size() > content_start && out.back() != '\n') out += nl;
  }

  // ---- values ----

  void value(const Value& v) {
    switch (v.kind_) {
      case ValueKind::array: array(std::get<Array>(v.data_)); return;
      case ValueKind::inline_table: inline_table(std::get<Table>(v.data_)); return;
      default: break;
    }
    if (!v.repr_.empty()) {
      out += v.repr_;
      return;
    }
    switch (v.kind_) {
      case ValueKind::string: out += basic_string_form(std::get<std::string>(v.data_)); break;
      case ValueKind::integer: out += fmt::format("{}", std::get<std::int64_t>(v.data_)); break;
      case ValueKind::floating: out += float_text(std::get<double>(v.data_)); break;
      case ValueKind::boolean: out += std::get<bool>(v.data_) ? "true" : "false"; break;
      case ValueKind::date_time: out += date_time_text(std::get<TomlDateTime>(v.data_)); break;
      default: break;
    }
  }

  // Text before an element (or inline entry) that has none of its own: the previous
  // element's when that one sat on its own line, else `fallback`.
  void leading(const Decor& d, std::string& repeat, std::string_view fallback) {
    std::size_t mark = out.size();
    if (d.prefix) {
      text(*d.prefix, d.newline);
      std::string_view written(out.data() + mark, out.size() - mark);
      repeat = spans_lines(written) ? std::string(written) : std::string();
    } else {
      out += repeat.empty() ? fallback : std::string_view(repeat);
    }
  }

  void array(const Array& a) {
    out += '[';
    std::string repeat;
    for (std::size_t i = 0; i < a.values_.size(); ++i) {
      const Value& v = a.values_[i];
      if (i > 0) out += ',';
      leading(v.decor_, repeat, i == 0 ? "" : " ");
      value(v);
      part_in_braces(v.decor_.suffix, v.decor_.newline, "");
    }
    if (a.trailing_comma_ && !a.values_.empty()) out += ',';
    part_in_braces(a.trailing_.prefix, a.trailing_.newline, "");
    out += ']';
  }

  // ---- key lines ----

  struct KeyNode {
    const Table::Entry* entry;
    std::vector<const Key*> path;  // keys of the dotted tables between the section and the line
  };

  // The key lines a table contributes to its section (or inline table): its values and
  // those of the dotted and implicit tables under it.
  void collect_keys(const Table& t, std::vector<const Key*>& path, Ordering& ord, std::vector<KeyNode>& nodes,
                    std::size_t scope) {
    for (const Table::Entry& e : t.entries_) {
      const Table* child = e.item.as_table();
      const ArrayOfTables* tables = e.item.as_array_of_tables();
      bool empty_in_braces = child && child->entries_.empty() && child->within_inline_;
      if (e.item.is_value() || empty_in_braces || (tables && tables->empty())) {
        nodes.push_back({&e, path});
        ord.add(e.position, scope);
      } else if (child && child->kind_ != TableKind::standard && !child->entries_.empty()) {
        path.push_back(&e.key);
        std::size_t inner = ord.open(scope);
        collect_keys(*child, path, ord, nodes, inner);
        ord.close(inner);
        path.pop_back();
      }
    }
  }

  std::vector<KeyNode> ordered_keys(const Table& t) {
    Ordering ord;
    std::vector<KeyNode> nodes;
    std::vector<const Key*> path;
    std::size_t root = ord.open(std::nullopt);
    collect_keys(t, path, ord, nodes, root);
    ord.close(root);
    std::vector<KeyNode> ordered;
    for (std::size_t i : ord.order()) ordered.push_back(std::move(nodes[i]));
    return ordered;
  }

  // A table or an array of tables emptied by edits has no lines of its own; it is
  // written as the empty value TOML reads it as.
  static std::string_view empty_container(const Item& item) {
    return item.is_array_of_tables() ? " []" : " {}";
  }

  // A value starts on the line of its "=": spacing that spans lines (an array
  // element's, moved here) gives way to the default.
  void value_prefix(const Value& v) {
    const auto& p = v.decor_.prefix;
    bool blank = p && p->find_first_not_of(" \t") == std::string::npos;
    out += blank ? std::string_view(*p) : std::string_view(" ");
  }

  // The text ahead of a key line: the first written segment's prefix.
  static const Decor& line_decor(const Table::Entry& e) {
    return e.dotted.empty() ? e.key.decor_ : e.dotted.front().decor_;
  }

  // The key of a line after its leading text: the segments as written while they still
  // name the line's table path, else the path's keys plainly.
  void line_key(const KeyNode& n) {
    const Table::Entry& e = *n.entry;
    if (same_names(e.dotted, n.path)) {
      for (std::size_t i = 0; i < e.dotted.size(); ++i) {
        const Key& k = e.dotted[i];
        if (i > 0) part(k.decor_.prefix, k.decor_.newline, "");
        out += key_text(k);
        part(k.decor_.suffix, k.decor_.newline, "");
        out += '.';
      }
      if (!e.dotted.empty()) part(e.key.decor_.prefix, e.key.decor_.newline, "");
    } else {
      for (const Key* k : n.path) out += key_text(*k) + '.';
    }
    out += key_text(e.key);
    part(e.key.decor_.suffix, e.key.decor_.newline, " ");
    out += '=';
  }

  void section_body(const Table& t) { key_lines(ordered_keys(t)); }

  void key_lines(const std::vector<KeyNode>& nodes) {
    std::string indent;  // of the last key line; new lines line up with it
    for (const KeyNode& n : nodes) {
      const Table::Entry& e = *n.entry;
      begin_line();
      const Decor& d = line_decor(e);
      if (d.prefix) {
        text(*d.prefix, d.newline);
        indent = indentation_of(*d.prefix);
      } else {
        out += indent;
      }
      line_key(n);
      if (const Value* v = e.item.as_value()) {
        value_prefix(*v);
        value(*v);
        part(v->decor_.suffix, v->decor_.newline, nl);
      } else {
        out += empty_container(e.item);
        out += nl;
      }
    }
  }

  void inline_table(const Table& t) {
    std::vector<KeyNode> nodes = ordered_keys(t);
    out += '{';
    std::string repeat;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Table::Entry& e = *nodes[i].entry;
      if (i > 0) out += ',';
      leading(line_decor(e), repeat, " ");
      line_key(nodes[i]);
      if (const Value* v = e.item.as_value()) {
        value_prefix(*v);
        value(*v);
        part_in_braces(v->decor_.suffix, v->decor_.newline, "");
      } else {
        out += empty_container(e.item);
      }
    }
    if (t.trailing_comma_ && !nodes.empty()) out += ',';
    part_in_braces(t.trailing_.prefix, t.trailing_.newline, nodes.empty() ? "" : " ");
    out += '}';
  }

  // ---- headers ----

  struct HeaderNode {
    const Table* table;
    std::vector<const Key*> path;
    bool array_entry;
  };

  // A table shows a header when it is a standard table, or when it holds nothing at all
  // and would otherwise vanish from the text.
  static bool has_header(const Table& t) {
    return !t.within_inline_ && (t.kind_ == TableKind::standard || t.entries_.empty());
  }

  void collect_headers(const Table& t, std::vector<const Key*>& path, Ordering& ord,
                       std::vector<HeaderNode>& nodes, std::size_t scope) {
    for (const Table::Entry& e : t.entries_) {
      path.push_back(&e.key);
      if (const Table* child = e.item.as_table()) {
        std::size_t inner = ord.open(scope);
        if (has_header(*child)) {
          nodes.push_back({child, path, false});
          ord.add(child->position_, scope);
        }
        collect_headers(*child, path, ord, nodes, inner);
        ord.close(inner);
      } else if (const ArrayOfTables* tables = e.item.as_array_of_tables()) {
        std::size_t all = ord.open(scope);
        for (const Table& entry : tables->tables_) {
          std::size_t inner = ord.open(all);
          nodes.push_back({&entry, path, true});
          ord.add(entry.position_, all);
          collect_headers(entry, path, ord, nodes, inner);
          ord.close(inner);
        }
        ord.close(all);
      }
      path.pop_back();
    }
  }

  // `prefix`, when given, stands for the header's own leading text.
  void header(const HeaderNode& n, std::optional<std::string_view> prefix = std::nullopt) {
    const Table& t = *n.table;
    begin_line();
    if (prefix)
      text(*prefix, t.header_decor_.newline);
    else
      part(t.header_decor_.prefix, t.header_decor_.newline, out.size() == content_start ? "" : nl);
    out += n.array_entry ? "[[" : "[";
    if (same_names(t.header_path_, n.path)) {
      for (std::size_t i = 0; i < t.header_path_.size(); ++i) {
        const Key& k = t.header_path_[i];
        if (i > 0) out += '.';
        part(k.decor_.prefix, k.decor_.newline, "");
        out += key_text(k);
        part(k.decor_.suffix, k.decor_.newline, "");
      }
    } else {
      for (std::size_t i = 0; i < n.path.size(); ++i) out += (i > 0 ? "." : "") + key_text(*n.path[i]);
    }
    out += n.array_entry ? "]]" : "]";
    part(t.header_decor_.suffix, t.header_decor_.newline, nl);
  }

  std::vector<HeaderNode> ordered_headers(const Table& root) {
    Ordering ord;
    std::vector<HeaderNode> nodes;
    std::vector<const Key*> path;
    std::size_t scope = ord.open(std::nullopt);
    collect_headers(root, path, ord, nodes, scope);
    ord.close(scope);
    std::vector<HeaderNode> ordered;
    for (std::size_t i : ord.order()) ordered.push_back(std::move(nodes[i]));
    return ordered;
  }

  // A table as a document's root: its key lines, then its sub-tables in order.
  void table_as_root(const Table& root) {
    section_body(root);
    for (const HeaderNode& n : ordered_headers(root)) {
      header(n);
      section_body(*n.table);
    }
  }

  void document(const Document& doc) {
    if (doc.bom_) {
      out += "\xEF\xBB\xBF";
      content_start = out.size();
    }
    std::vector<KeyNode> keys = ordered_keys(doc.root_);
    std::vector<HeaderNode> headers = ordered_headers(doc.root_);
    // The first root keys of a file that had none go below its opening notes: the
    // comments ahead of the first header (or the end) up to their last blank line.
    // What follows that blank line stays with the header.
    const Decor* first = headers.empty() ? nullptr : &headers.front().table->header_decor_;
    std::string_view opening = !first          ? std::string_view(doc.trailing_)
                               : first->prefix ? std::string_view(*first->prefix)
                                               : std::string_view();
    std::optional<std::string_view> rest;
    bool new_keys_only = !keys.empty() && std::none_of(keys.begin(), keys.end(), [](const KeyNode& n) {
      return n.entry->position.has_value();
    });
    if (new_keys_only && (!first || first->prefix)) {
      std::size_t head = opening_notes_length(opening);
      text(opening.substr(0, head), first ? first->newline : style);
      rest = opening.substr(head);
    }
    key_lines(keys);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      header(headers[i], i == 0 ? rest : std::nullopt);
      section_body(*headers[i].table);
    }
    std::string_view trailing = first || !rest ? std::string_view(doc.trailing_) : *rest;
    if (!trailing.empty()) {
      begin_line();
      out += trailing;
    }
  }
};

}  // namespace orvane::config::toml_edit::detail

namespace orvane::config::toml_edit {

std::string Document::to_string() const {
  detail::Renderer r(newline_);
  r.document(*this);
  return std::move(r.out);
}

std::string Value::to_string() const {
  detail::Renderer r(Newline::lf);
  r.value(*this);
  return std::move(r.out);
}

std::string Item::to_string() const {
  detail::Renderer r(Newline::lf);
  if (const Value* v = as_value()) {
    r.value(*v);
  } else if (const Table* t = as_table()) {
    r.table_as_root(*t);
  } else if (const ArrayOfTables* tables = as_array_of_tables()) {
    for (const Table& t : *tables) r.table_as_root(t);
  }
  return std::move(r.out);
}

}  // namespace orvane::config::toml_edit
