// A lossless TOML document: text parses into a tree that keeps every byte (comments,
// blank lines, quoting, number forms, line ends) and renders back unchanged, and edits
// change only what they touch. Its parser decides what is TOML for every reader of
// config.toml; toml++ types the values of an accepted text but drops comments and key
// order, so saving the configuration, start-up migrations and the vocabulary editor go
// through this model instead and users keep the files they wrote by hand.
//
// Accepts TOML 1.0 and the 1.1 additions (newlines, comments and a trailing comma in
// inline tables, `\e` and `\xHH` escapes, times without seconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvane::config::toml_edit {

struct ParseError {
  std::string message;
  std::size_t offset = 0;  // byte offset where the error starts
};

// Arrays, inline tables, dotted keys and table headers all nest; past this depth hostile
// input would exhaust the stack of whatever walks the tree. A deeper text is refused.
inline constexpr std::size_t max_depth = 128;

// Every value (each element of an array and of an inline table among them) and every
// table (a header, each entry of an array of tables, one a dotted key or a header's
// path makes) is a node, and each costs a few hundred bytes here and again in toml++'s
// tree, whatever few bytes of text wrote it ("1," is one). A settings file holds a few
// hundred and a vocabulary of the most words it keeps a few thousand: a text with more
// is refused where the first node past this stands, so no file takes memory out of
// proportion to what it holds.
inline constexpr std::size_t max_nodes = 50'000;

// A number, date or time written longer than this is handed to toml++ in a short form.
inline constexpr std::size_t longest_scalar_for_toml_pp = 64;

// `text` ready for toml++, or where Document::parse refuses it. This parser decides what
// is TOML; toml++ then types the values of an accepted text, so it never sees one we
// refused (its parser recurses once per level of nesting without a bound). toml++ also
// refuses numbers and fractions of a second longer than its buffers, which TOML allows:
// every number, date or time written longer than longest_scalar_for_toml_pp characters
// comes back in its canonical form padded with spaces to the same length, so toml++
// reads the value this parser read and every line and column stays where it was.
// The first character after a multi-line string's line-ending backslash, when it is
// not ASCII, comes back as its \u escape (the same text; only that line's later
// columns move): toml++ 3.3 cannot classify most such characters there. Anything else
// comes back unchanged.
std::expected<std::string, ParseError> text_for_toml_pp(std::string_view text);

enum class Newline : unsigned char { lf, crlf };

// The text around a key, a value or a table header, exactly as written. An unset part
// renders with the default spacing of its place (" = 1" and a line end on a key line,
// ", " between array elements, a blank line before a new table header).
//
// On a key line, a key's prefix holds the comment and blank lines above it plus the
// indentation, its suffix the spacing before "="; the value's prefix is the spacing after
// "=" and its suffix runs to the end of the line, comment and line end included. A table
// header's prefix holds the lines above it, its suffix the rest of the header line.
struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  // The line ends the texts were written with; they are converted when the decoration
  // lands in a document that uses the other style.
  Newline newline = Newline::lf;
};

namespace detail {
struct Parser;
struct Renderer;
struct Editor;
}  // namespace detail

class Key {
 public:
  // Names that are not valid UTF-8 have the bad bytes replaced by U+FFFD.
  Key(std::string_view name);
  Key(const char* name) : Key(std::string_view(name)) {}
  Key(const std::string& name) : Key(std::string_view(name)) {}

  const std::string& name() const { return name_; }
  // As written in the source (bare, "basic" or 'literal'); empty for a key made in code.
  const std::string& repr() const { return repr_; }
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  Key() = default;
  std::string name_;
  std::string repr_;
  Decor decor_;
};

struct Date {
  int year = 0, month = 1, day = 1;
};
struct Time {
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};
// Any of the four TOML date/time forms: a local date, a local time, a local date-time,
// or an offset date-time (offset_minutes set; "Z" is 0).
struct TomlDateTime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<int> offset_minutes;
};

class Value;
class Item;

// The elements of an array value, with the spacing and comments between them.
class Array {
 public:
  Array();
  explicit Array(std::vector<Value> values);
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  // Defined after Value: the vector's members need the whole type (clang instantiates
  // them where they are written).
  std::size_t size() const;
  bool empty() const;
  Value& operator[](std::size_t i);
  const Value& operator[](std::size_t i) const;
  std::vector<Value>::iterator begin();
  std::vector<Value>::iterator end();
  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;

  // The value takes the array's spacing: decoration written for a key line would not
  // fit between brackets.
  void push_back(Value value);
  // Removes element i; false when out of range.
  bool erase(std::size_t i);

  // What precedes the closing "]" (prefix), and whether a comma follows the last element.
  Decor& trailing() { return trailing_; }
  bool trailing_comma() const { return trailing_comma_; }

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  std::vector<Value> values_;
  Decor trailing_;
  bool trailing_comma_ = false;
};

// standard: a `[header]` table (the document root is one too); implicit: a parent made
// by `[a.b]` without `[a]`; dotted: made by `a.b = 1`, in a section or inside braces;
// inline_table: the table of a `{ ... }` value.
enum class TableKind { standard, implicit, dotted, inline_table };

// One interface over every kind of table. Keys keep their order; lookups are by name.
class Table {
 public:
  Table();
  explicit Table(TableKind kind);
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  TableKind kind() const { return kind_; }
  std::vector<std::string> keys() const;
  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  // The key with its decoration, to adjust the comments above a key line. (On a dotted
  // line, `a.b = 1`, those belong to its first segment and the key holds the spacing
  // after the dot.)
  Key* key(std::string_view name);

  // Adds a key after the existing ones: a key line after the table's last key line, a
  // dotted line next to its siblings, a new entry of an inline table, a sub-table after
  // this table's existing sub-tables (root tables at the end of the document). Items
  // put into an inline table change form to fit (tables become inline tables, arrays of
  // tables arrays of them) and take its spacing. False if the key exists.
  [[nodiscard]] bool insert(Key key, Item item);
  // The key keeps its place and the comments above it; the item takes the old item's
  // place (a new array of tables renders where the first old entry was). The new
  // value's own decoration applies, unset parts take the default spacing. False if the
  // key is absent.
  [[nodiscard]] bool replace(std::string_view key, Item item);
  // Like replace, but the new value keeps the old value's spacing and trailing comment:
  // `port = 80  # web` becomes `port = 8080  # web`.
  [[nodiscard]] bool replace_keeping_decor(std::string_view key, Value value);
  // Inserts when absent; otherwise replaces in place with the default spacing
  // (` = value` and a line end), dropping a comment after the old value.
  void set_value(Key key, Value value);
  // Removes the key with its lines: the comments above it, a sub-table's header and
  // body, every entry of an array of tables. Returns the removed item.
  std::optional<Item> remove(std::string_view key);

  // A header table's decoration: prefix = the lines above the header, suffix = the rest
  // of the header line.
  Decor& decor() { return header_decor_; }
  const Decor& decor() const { return header_decor_; }
  // Inline tables: what precedes the closing "}" (prefix), and a trailing comma.
  Decor& trailing() { return trailing_; }
  bool trailing_comma() const { return trailing_comma_; }

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  struct Entry;
  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  Entry& append(Entry entry);

  TableKind kind_ = TableKind::standard;
  // True for an inline table and the dotted tables inside one: nothing under it may
  // render as a header.
  bool within_inline_ = false;
  std::vector<Entry> entries_;
  // Entry index by name: vocabulary files hold tens of thousands of keys in one table.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
  // Header tables: the header as written, and the order of the header in the document.
  Decor header_decor_;
  std::vector<Key> header_path_;
  std::optional<std::size_t> position_;
  Decor trailing_;
  bool trailing_comma_ = false;
};

// The tables of a `[[name]]` array, in order.
class ArrayOfTables {
 public:
  ArrayOfTables();
  explicit ArrayOfTables(std::vector<Table> tables);
  ArrayOfTables(const ArrayOfTables&);
  ArrayOfTables(ArrayOfTables&&) noexcept;
  ArrayOfTables& operator=(const ArrayOfTables&);
  ArrayOfTables& operator=(ArrayOfTables&&) noexcept;
  ~ArrayOfTables();

  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  Table& operator[](std::size_t i) { return tables_[i]; }
  const Table& operator[](std::size_t i) const { return tables_[i]; }
  std::vector<Table>::iterator begin() { return tables_.begin(); }
  std::vector<Table>::iterator end() { return tables_.end(); }
  std::vector<Table>::const_iterator begin() const { return tables_.begin(); }
  std::vector<Table>::const_iterator end() const { return tables_.end(); }

  // Appends an entry; it renders after the last existing entry and its sub-tables.
  void push_back(Table table);
  bool erase(std::size_t i);

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  std::vector<Table> tables_;
};

enum class ValueKind { string, integer, floating, boolean, date_time, array, inline_table };

class Value {
 public:
  static Value boolean(bool value);
  static Value integer(std::int64_t value);
  // Renders in the shortest form that reads back to the same double ("1.0", "2.5e-07",
  // "nan", "inf", "-inf").
  static Value floating(double value);
  // Renders as a basic string with escapes; invalid UTF-8 becomes U+FFFD.
  static Value string(std::string_view value);
  static Value array(std::vector<Value> values = {});
  // Header tables inside become inline tables, arrays of tables arrays of inline tables.
  static Value inline_table(Table table = Table(TableKind::inline_table));
  // One value written in TOML ("1979-05-27", "0xff", "[1, 2]"), kept as written.
  static std::expected<Value, ParseError> from_toml(std::string_view text);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  ValueKind kind() const { return kind_; }
  bool is_string() const { return kind_ == ValueKind::string; }
  bool is_integer() const { return kind_ == ValueKind::integer; }
  bool is_float() const { return kind_ == ValueKind::floating; }
  bool is_bool() const { return kind_ == ValueKind::boolean; }
  bool is_date_time() const { return kind_ == ValueKind::date_time; }
  bool is_array() const { return kind_ == ValueKind::array; }
  bool is_inline_table() const { return kind_ == ValueKind::inline_table; }

  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  // The decoded string.
  const std::string* as_string() const;
  const TomlDateTime* as_date_time() const;
  Array* as_array();
  const Array* as_array() const;
  Table* as_inline_table();
  const Table* as_inline_table() const;

  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }
  // This value with the spacing and comments of `old`, to replace `old` in place.
  Value with_decor_of(const Value& old) const;
  // The value's TOML text as it renders, without its decoration.
  std::string to_string() const;

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  Value();
  ValueKind kind_ = ValueKind::boolean;
  std::variant<bool, std::int64_t, double, std::string, TomlDateTime, Array, Table> data_;
  std::string repr_;  // scalars as written; empty when made in code
  Decor decor_;
};

inline std::size_t Array::size() const { return values_.size(); }
inline bool Array::empty() const { return values_.empty(); }
inline Value& Array::operator[](std::size_t i) { return values_[i]; }
inline const Value& Array::operator[](std::size_t i) const { return values_[i]; }
inline std::vector<Value>::iterator Array::begin() { return values_.begin(); }
inline std::vector<Value>::iterator Array::end() { return values_.end(); }
inline std::vector<Value>::const_iterator Array::begin() const { return values_.begin(); }
inline std::vector<Value>::const_iterator Array::end() const { return values_.end(); }

// What a key holds: a value (arrays and inline tables are values), a table, or an
// array of tables. Items are plain values: copy one from a document into another.
class Item {
 public:
  Item();
  Item(Value value);
  // An inline-table Table becomes an inline-table value.
  Item(Table table);
  Item(ArrayOfTables tables);

  bool is_none() const { return std::holds_alternative<std::monostate>(data_); }
  bool is_value() const { return std::holds_alternative<Value>(data_); }
  // A standard, implicit or dotted table (an inline table is a value).
  bool is_table() const { return std::holds_alternative<Table>(data_); }
  bool is_inline_table() const { return is_value() && as_value()->is_inline_table(); }
  bool is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(data_); }

  Value* as_value() { return std::get_if<Value>(&data_); }
  const Value* as_value() const { return std::get_if<Value>(&data_); }
  Table* as_table() { return std::get_if<Table>(&data_); }
  const Table* as_table() const { return std::get_if<Table>(&data_); }
  ArrayOfTables* as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }
  const ArrayOfTables* as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }
  // Any table, or the table of an inline-table value.
  Table* as_table_like();
  const Table* as_table_like() const;

  // The item's TOML text: a value as a value; a table as if it were a document's root
  // (its keys, then its sub-tables with headers relative to it); an array of tables as
  // its entries rendered that way, one after the other.
  std::string to_string() const;

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  friend struct detail::Editor;
  std::variant<std::monostate, Value, Table, ArrayOfTables> data_;
};

struct Table::Entry {
  Key key;
  Item item;
  // For `a.b.c = 1`: the segments written before the last one, with their spacing. The
  // first segment's prefix then holds the lines above the key line.
  std::vector<Key> dotted;
  // Order of the key line among the lines of its section (or inline table).
  std::optional<std::size_t> position;
};

class Document {
 public:
  Document();
  static std::expected<Document, ParseError> parse(std::string_view text);

  Table& root() { return root_; }
  const Table& root() const { return root_; }
  // CRLF when the document's first line ends so; lines added by edits use it.
  Newline newline() const { return newline_; }
  // Byte-identical to the parsed text until something is edited.
  std::string to_string() const;

 private:
  friend struct detail::Parser;
  friend struct detail::Renderer;
  Table root_;
  std::string trailing_;  // comments and blank lines after the last key or header
  bool bom_ = false;
  Newline newline_ = Newline::lf;
};

}  // namespace orvane::config::toml_edit
