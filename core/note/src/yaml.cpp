// The front matter's YAML tree: built from libyaml's parser events with an explicit
// stack, written through libyaml's emitter, and the core-schema typing of plain scalars.
#include "orvane/note/yaml.hpp"

#include <fmt/core.h>
#include <yaml.h>

#include <algorithm>
#include <map>

namespace orvane::note::markdown::yaml {

Node Node::scalar(std::string text, Style style) {
  Node n;
  n.text = std::move(text);
  n.style = style;
  return n;
}

Node Node::sequence() {
  Node n;
  n.kind = Kind::Sequence;
  return n;
}

Node Node::mapping(bool flow) {
  Node n;
  n.kind = Kind::Mapping;
  n.flow = flow;
  return n;
}

void Node::add(std::string_view key, Node value) {
  children.push_back(scalar(std::string(key)));
  height = std::max(height, value.height + 1);
  children.push_back(std::move(value));
}

// ---- Reading ---------------------------------------------------------------------------

namespace {

struct Parser {
  yaml_parser_t p{};
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

std::size_t count_nodes(const Node& n) {
  std::size_t total = 1;
  for (const Node& c : n.children) total += count_nodes(c);
  return total;
}

ReadError placed(std::string message, const yaml_mark_t& mark) {
  return ReadError{std::move(message), mark.line + 1, mark.column + 1};
}

ReadError syntax_error(const yaml_parser_t& p) {
  std::string message = p.problem ? p.problem : "invalid YAML";
  if (p.context) message = fmt::format("{} {}", p.context, message);
  return placed(std::move(message), p.problem_mark);
}

Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

std::string text_of(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string(); }

struct Anchored {
  Node node;
  std::size_t nodes = 0;
};

// Builds the tree from the event stream; `open` holds the collections not yet closed,
// innermost last. Only the innermost one gains children, so pointers to the others
// stay valid.
class Builder {
 public:
  Read<void> on(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        Node n = Node::scalar(std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length),
                              style_of(e.data.scalar.style));
        n.tag = text_of(e.data.scalar.tag);
        place(n, e);
        if (e.data.scalar.anchor) anchors_[text_of(e.data.scalar.anchor)] = Anchored{n, 1};
        return attach(std::move(n));
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (static_cast<int>(open_.size()) + 1 > depth_limit) return std::unexpected(placed("recursion limit exceeded", e.start_mark));
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        Node n = seq ? Node::sequence() : Node::mapping();
        n.flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                     : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        n.tag = text_of(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
        place(n, e);
        const yaml_char_t* anchor = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        Node* slot = nullptr;
        if (open_.empty()) {
          root_ = std::move(n);
          have_root_ = true;
          slot = &root_;
        } else {
          open_.back().node->children.push_back(std::move(n));
          slot = &open_.back().node->children.back();
        }
        open_.push_back(Open{slot, text_of(anchor)});
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open done = std::move(open_.back());
        open_.pop_back();
        for (const Node& c : done.node->children) done.node->height = std::max(done.node->height, c.height + 1);
        if (!done.anchor.empty()) {
          // Each anchor keeps a copy; the copies count against the same budget as
          // expansions, so nested anchors cannot multiply a large document either.
          const std::size_t nodes = count_nodes(*done.node);
          expanded_ += nodes;
          if (expanded_ > alias_node_limit)
            return std::unexpected(placed("alias expansion limit exceeded", e.start_mark));
          anchors_[done.anchor] = Anchored{*done.node, nodes};
        }
        return {};
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(text_of(e.data.alias.anchor));
        if (it == anchors_.end()) return std::unexpected(placed("unknown anchor", e.start_mark));
        expanded_ += it->second.nodes;
        if (expanded_ > alias_node_limit) return std::unexpected(placed("alias expansion limit exceeded", e.start_mark));
        if (static_cast<int>(open_.size()) + it->second.node.height > depth_limit)
          return std::unexpected(placed("recursion limit exceeded", e.start_mark));
        return attach(it->second.node);
      }
      default: return {};
    }
  }

  Node take() {
    if (!have_root_) {
      Node empty = Node::scalar("");
      empty.line = empty.column = 1;
      return empty;
    }
    return std::move(root_);
  }

 private:
  struct Open {
    Node* node;
    std::string anchor;
  };

  static void place(Node& n, const yaml_event_t& e) {
    n.line = e.start_mark.line + 1;
    n.column = e.start_mark.column + 1;
  }

  Read<void> attach(Node n) {
    if (open_.empty()) {
      root_ = std::move(n);
      have_root_ = true;
    } else {
      open_.back().node->children.push_back(std::move(n));
    }
    return {};
  }

  Node root_;
  bool have_root_ = false;
  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  std::size_t expanded_ = 0;
};

}  // namespace

Read<Node> parse(std::string_view text) {
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Builder builder;
  int documents = 0;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) return std::unexpected(syntax_error(parser.p));
    ev.live = true;
    if (ev.e.type == YAML_STREAM_END_EVENT) break;
    if (ev.e.type == YAML_DOCUMENT_START_EVENT && ++documents > 1)
      return std::unexpected(placed("deserializing from YAML containing more than one document is not supported",
                                    ev.e.start_mark));
    if (auto ok = builder.on(ev.e); !ok) return std::unexpected(std::move(ok.error()));
  }
  return builder.take();
}

// ---- Writing ---------------------------------------------------------------------------

namespace {

struct Emitter {
  yaml_emitter_t e{};
  std::string out;
  Emitter() {
    yaml_emitter_initialize(&e);
    yaml_emitter_set_output(&e, &Emitter::write, this);
    yaml_emitter_set_unicode(&e, 1);
    yaml_emitter_set_width(&e, -1);
    yaml_emitter_set_indent(&e, 2);
    yaml_emitter_set_break(&e, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&e); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  static int write(void* self, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(self)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }
  // After the first failure the emitter takes no more events; the problem is kept.
  void emit(yaml_event_t& ev) {
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&e, &ev)) failed = true;
  }
  bool failed = false;
  std::string problem;
};

yaml_scalar_style_t scalar_style(Style s) {
  switch (s) {
    case Style::SingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case Style::DoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case Style::Literal: return YAML_LITERAL_SCALAR_STYLE;
    case Style::Folded: return YAML_FOLDED_SCALAR_STYLE;
    default: return YAML_PLAIN_SCALAR_STYLE;
  }
}

yaml_char_t* chars(const std::string& s) {
  return s.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.c_str()));
}

void emit_node(Emitter& em, const Node& n) {
  yaml_event_t ev;
  const bool implicit = n.tag.empty();
  switch (n.kind) {
    case Node::Kind::Scalar:
      // Refuses text that is not UTF-8 before the emitter sees it.
      if (!yaml_scalar_event_initialize(&ev, nullptr, chars(n.tag),
                                        reinterpret_cast<yaml_char_t*>(const_cast<char*>(n.text.data())),
                                        static_cast<int>(n.text.size()), implicit, implicit,
                                        scalar_style(n.style))) {
        if (!em.failed) em.problem = "invalid UTF-8 in a value";
        em.failed = true;
        return;
      }
      em.emit(ev);
      return;
    case Node::Kind::Sequence:
      yaml_sequence_start_event_initialize(&ev, nullptr, chars(n.tag), implicit,
                                           n.flow || n.children.empty() ? YAML_FLOW_SEQUENCE_STYLE
                                                                        : YAML_BLOCK_SEQUENCE_STYLE);
      em.emit(ev);
      for (const Node& c : n.children) emit_node(em, c);
      yaml_sequence_end_event_initialize(&ev);
      em.emit(ev);
      return;
    case Node::Kind::Mapping:
      yaml_mapping_start_event_initialize(&ev, nullptr, chars(n.tag), implicit,
                                          n.flow || n.children.empty() ? YAML_FLOW_MAPPING_STYLE
                                                                       : YAML_BLOCK_MAPPING_STYLE);
      em.emit(ev);
      for (const Node& c : n.children) emit_node(em, c);
      yaml_mapping_end_event_initialize(&ev);
      em.emit(ev);
      return;
  }
}

}  // namespace

std::expected<std::string, MarkdownError> emit(const Node& root) {
  Emitter em;
  yaml_event_t ev;
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  em.emit(ev);
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  em.emit(ev);
  emit_node(em, root);
  yaml_document_end_event_initialize(&ev, 1);
  em.emit(ev);
  yaml_stream_end_event_initialize(&ev);
  em.emit(ev);
  if (em.failed)
    return std::unexpected(MarkdownError::SerializationError{
        !em.problem.empty() ? em.problem : std::string(em.e.problem ? em.e.problem : "YAML emitter failed")});
  // A document that ends in a kept block scalar gets an end marker; ours carry none.
  std::string& out = em.out;
  if (out.size() >= 4 && out.compare(out.size() - 4, 4, "...\n") == 0 &&
      (out.size() == 4 || out[out.size() - 5] == '\n'))
    out.resize(out.size() - 4);
  return std::move(out);
}

// ---- Scalars ---------------------------------------------------------------------------

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool dec(char c) { return c >= '0' && c <= '9'; }
bool oct(char c) { return c >= '0' && c <= '7'; }
bool bin(char c) { return c == '0' || c == '1'; }
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view unsigned_part(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

}  // namespace

bool plain_null(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

bool plain_bool(std::string_view s, bool* value) {
  const bool t = s == "true" || s == "True" || s == "TRUE";
  const bool f = s == "false" || s == "False" || s == "FALSE";
  if (value) *value = t;
  return t || f;
}

bool plain_int(std::string_view s) {
  if (s.starts_with("0x")) return all_of(s.substr(2), hex);
  if (s.starts_with("0o")) return all_of(s.substr(2), oct);
  if (s.starts_with("0b")) return all_of(s.substr(2), bin);
  return all_of(unsigned_part(s), dec);
}

bool plain_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view u = unsigned_part(s);
  if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )?, with at least one digit before the exponent.
  std::size_t i = 0, digits = 0;
  while (i < u.size() && dec(u[i])) ++i, ++digits;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && dec(u[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '-' || u[i] == '+')) ++i;
    if (!all_of(u.substr(i), dec)) return false;
    i = u.size();
  }
  return i == u.size();
}

bool reads_as_other(std::string_view s) {
  if (plain_null(s) || plain_bool(s) || plain_int(s) || plain_float(s)) return true;
  // A leading zero ("007", "-01") reads as a number to some readers; keep it a text.
  const std::string_view u = unsigned_part(s);
  return u.size() > 1 && u[0] == '0' && dec(u[1]);
}

bool is_null(const Node& n) { return n.is_plain() && n.tag.empty() && plain_null(n.text); }

// ---- Failures --------------------------------------------------------------------------

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Sequence: return "sequence";
    case Node::Kind::Mapping: return "map";
    case Node::Kind::Scalar: break;
  }
  if (n.is_plain()) {
    if (plain_null(n.text)) return "unit value";
    if (plain_bool(n.text)) return fmt::format("boolean `{}`", n.text);
    if (plain_int(n.text)) return fmt::format("integer `{}`", n.text);
    if (plain_float(n.text)) return fmt::format("floating point `{}`", n.text);
  }
  return json::found_string(n.text);
}

ReadError at(const Node& n, ReadError e) {
  if (e.line == 0) {
    e.line = n.line;
    e.column = n.column;
  }
  return e;
}

ReadError invalid_type(const Node& n, std::string_view expected) {
  return at(n, json::invalid_type(describe(n), expected));
}

}  // namespace orvane::note::markdown::yaml
