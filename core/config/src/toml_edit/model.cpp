// The document tree's plain parts: keys, values, arrays, tables and items, their
// constructors and typed access. Parsing, rendering and the edits that move lines
// around live in parse.cpp, render.cpp and edit.cpp.
#include "orvane/config/toml_edit.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::config::toml_edit {

Key::Key(std::string_view name) : name_(base::text::to_valid_utf8(name)) {}

// ---- Array ----

Array::Array() = default;
Array::Array(std::vector<Value> values) {
  for (Value& element : values) push_back(std::move(element));
}
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

bool Array::erase(std::size_t i) {
  if (i >= values_.size()) return false;
  // The text after "[" stays with the first element, so "[1, 2]" loses 1 as "[2]".
  if (i == 0 && values_.size() > 1) values_[1].decor().prefix = values_[0].decor().prefix;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// ---- Table (lookups; the edits are in edit.cpp) ----

Table::Table() = default;
Table::Table(TableKind kind) : kind_(kind), within_inline_(kind == TableKind::inline_table) {}
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

Table::Entry* Table::find(std::string_view key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

const Table::Entry* Table::find(std::string_view key) const { return const_cast<Table*>(this)->find(key); }

Table::Entry& Table::append(Entry entry) {
  index_.emplace(entry.key.name(), entries_.size());
  entries_.push_back(std::move(entry));
  return entries_.back();
}

std::vector<std::string> Table::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key.name());
  return out;
}

std::size_t Table::size() const { return entries_.size(); }
bool Table::empty() const { return entries_.empty(); }
bool Table::contains(std::string_view key) const { return find(key) != nullptr; }

Item* Table::get(std::string_view key) {
  Entry* e = find(key);
  return e ? &e->item : nullptr;
}

const Item* Table::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->item : nullptr;
}

Key* Table::key(std::string_view name) {
  Entry* e = find(name);
  return e ? &e->key : nullptr;
}

// ---- ArrayOfTables ----

ArrayOfTables::ArrayOfTables() = default;
ArrayOfTables::ArrayOfTables(std::vector<Table> tables) {
  for (Table& t : tables) push_back(std::move(t));
}
ArrayOfTables::ArrayOfTables(const ArrayOfTables&) = default;
ArrayOfTables::ArrayOfTables(ArrayOfTables&&) noexcept = default;
ArrayOfTables& ArrayOfTables::operator=(const ArrayOfTables&) = default;
ArrayOfTables& ArrayOfTables::operator=(ArrayOfTables&&) noexcept = default;
ArrayOfTables::~ArrayOfTables() = default;

bool ArrayOfTables::erase(std::size_t i) {
  if (i >= tables_.size()) return false;
  tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// ---- Value ----

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::boolean(bool value) {
  Value v;
  v.kind_ = ValueKind::boolean;
  v.data_ = value;
  return v;
}

Value Value::integer(std::int64_t value) {
  Value v;
  v.kind_ = ValueKind::integer;
  v.data_ = value;
  return v;
}

Value Value::floating(double value) {
  Value v;
  v.kind_ = ValueKind::floating;
  v.data_ = value;
  return v;
}

Value Value::string(std::string_view value) {
  Value v;
  v.kind_ = ValueKind::string;
  v.data_ = base::text::to_valid_utf8(value);
  return v;
}

Value Value::array(std::vector<Value> values) {
  Value v;
  v.kind_ = ValueKind::array;
  v.data_ = Array(std::move(values));
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&data_); b && kind_ == ValueKind::boolean) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_integer() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::as_float() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }
const TomlDateTime* Value::as_date_time() const { return std::get_if<TomlDateTime>(&data_); }
Array* Value::as_array() { return std::get_if<Array>(&data_); }
const Array* Value::as_array() const { return std::get_if<Array>(&data_); }
Table* Value::as_inline_table() { return std::get_if<Table>(&data_); }
const Table* Value::as_inline_table() const { return std::get_if<Table>(&data_); }

Value Value::with_decor_of(const Value& old) const {
  Value v = *this;
  v.decor_ = old.decor_;
  return v;
}

// ---- Item ----

Item::Item() = default;
Item::Item(Value value) : data_(std::move(value)) {}
Item::Item(Table table) {
  if (table.kind() == TableKind::inline_table)
    data_ = Value::inline_table(std::move(table));
  else
    data_ = std::move(table);
}
Item::Item(ArrayOfTables tables) : data_(std::move(tables)) {}

Table* Item::as_table_like() {
  if (Table* t = as_table()) return t;
  if (Value* v = as_value()) return v->as_inline_table();
  return nullptr;
}

const Table* Item::as_table_like() const { return const_cast<Item*>(this)->as_table_like(); }

// ---- Document ----

Document::Document() = default;

}  // namespace orvane::config::toml_edit
