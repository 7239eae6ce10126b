// The YAML of note front matter: a small tree read from libyaml's events and written
// back through libyaml's emitter. Notes are untrusted files, so the tree is built
// without recursion, nests at most `depth_limit` deep and expands aliases only up to
// `alias_node_limit` nodes; everything that walks a tree may then recurse safely.
// Plain scalars keep their raw text: typing them (YAML 1.2 core rules, where yes and
// on are words) is the reader's business, so a plain `~` can still be the text "~".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"

namespace orvane::note::markdown::yaml {

using json::Read;
using json::ReadError;

// How a scalar stood in the text, and how the writer asks for it to be written (the
// emitter falls back to a quoted form where the asked one cannot hold the text).
enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  bool flow = false;  // a collection written in flow style ({}, [])
  std::string tag;    // "!other", or empty
  std::string text;   // a scalar's text
  // A sequence's items, or a mapping's keys and values alternating.
  std::vector<Node> children;
  std::size_t line = 0;  // 1-based place in the text; 0 for a built node
  std::size_t column = 0;
  int height = 1;  // levels of nesting, this node included

  static Node scalar(std::string text, Style style = Style::Plain);
  static Node sequence();
  static Node mapping(bool flow = false);
  // Appends a key and its value to a mapping.
  void add(std::string_view key, Node value);

  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_plain() const { return kind == Kind::Scalar && style == Style::Plain; }
  std::size_t entries() const { return children.size() / 2; }
  const Node& key_at(std::size_t i) const { return children[2 * i]; }
  const Node& value_at(std::size_t i) const { return children[2 * i + 1]; }
};

inline constexpr int depth_limit = 128;
inline constexpr std::size_t alias_node_limit = 100'000;

// The single document of `text`; an empty text (or only comments) is an empty plain
// scalar. Syntax errors carry libyaml's problem text and place.
Read<Node> parse(std::string_view text);

// Block YAML without document markers, ending with a line break: unlimited width,
// non-ASCII written as itself, sequences at their key's indentation. Fails with the
// emitter's problem (text that is not UTF-8, for one) as a SerializationError.
std::expected<std::string, MarkdownError> emit(const Node& root);

// ---- Scalars by YAML 1.2 core rules --------------------------------------------------

// The plain-scalar readings that are not text.
bool plain_null(std::string_view s);
bool plain_bool(std::string_view s, bool* value = nullptr);
bool plain_int(std::string_view s);
bool plain_float(std::string_view s);
// Whether a plain scalar with this text would read as something other than the text:
// null, a boolean, a number, or a digit string with a leading zero.
bool reads_as_other(std::string_view s);
// A node in value position that stands for null: a plain empty value, ~, null, Null, NULL.
bool is_null(const Node& n);

// ---- Failures ------------------------------------------------------------------------

// What a value is, as failures name it: string "x", integer `5`, floating point `1.5`,
// boolean `true`, unit value, sequence, map.
std::string describe(const Node& n);
// The failure placed at the node.
ReadError at(const Node& n, ReadError e);
ReadError invalid_type(const Node& n, std::string_view expected);

}  // namespace orvane::note::markdown::yaml
