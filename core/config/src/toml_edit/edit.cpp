// The edits: insert, replace, set and remove keys, add entries to arrays of tables, and
// make inline tables from tables. An item that enters a table loses the places it had
// where it came from (headers are ordered across the whole document, key lines across
// their section), so the renderer puts it after its new siblings; a replacement takes
// over the places of the item it replaces.
#include "orvane/config/toml_edit.hpp"

#include <algorithm>

namespace orvane::config::toml_edit::detail {

struct Editor {
  using Place = std::optional<std::size_t>;

  static Place earliest(Place a, Place b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
  }

  // ---- forgetting places ----

  static void forget_headers(Table& t) {
    t.position_.reset();
    for (Table::Entry& e : t.entries_) {
      if (Table* child = e.item.as_table()) forget_headers(*child);
      if (ArrayOfTables* tables = e.item.as_array_of_tables())
        for (Table& entry : tables->tables_) forget_headers(entry);
    }
  }

  // The key lines a table without a header adds to the section it joins.
  static void forget_lines(Table& t) {
    for (Table::Entry& e : t.entries_) {
      if (e.item.is_value()) e.position.reset();
      if (Table* child = e.item.as_table(); child && child->kind_ != TableKind::standard)
        forget_lines(*child);
    }
  }

  static void forget_places(Item& item) {
    if (Table* t = item.as_table()) {
      forget_headers(*t);
      if (t->kind_ != TableKind::standard) forget_lines(*t);
    } else if (ArrayOfTables* tables = item.as_array_of_tables()) {
      for (Table& entry : tables->tables_) forget_headers(entry);
    }
  }

  // Tables under an inline table must know it: nothing there may render as a header.
  static void set_within_inline(Table& t, bool within) {
    if (t.kind_ == TableKind::inline_table) return;
    t.within_inline_ = within;
    for (Table::Entry& e : t.entries_) {
      if (Table* child = e.item.as_table()) set_within_inline(*child, within);
      if (ArrayOfTables* tables = e.item.as_array_of_tables())
        for (Table& entry : tables->tables_) set_within_inline(entry, false);
    }
  }

  // ---- inline form ----

  // Spacing written for key lines (comments, line ends) does not fit inside braces or
  // brackets; what enters them takes their default spacing instead.
  static void clear_decor(Value& v) {
    v.decor_ = Decor{};
    if (Array* a = v.as_array())
      for (Value& element : a->values_) clear_decor(element);
    if (Table* t = v.as_inline_table()) clear_decor(*t);
  }

  static void clear_decor(Table& t) {
    t.header_decor_ = Decor{};
    t.trailing_ = Decor{};
    for (Table::Entry& e : t.entries_) {
      e.key.decor_ = Decor{};
      e.dotted.clear();
      if (Value* v = e.item.as_value()) clear_decor(*v);
      if (Table* child = e.item.as_table()) clear_decor(*child);
    }
  }

  // What an item becomes inside braces: header tables turn into inline tables, arrays
  // of tables into arrays of inline tables; tables without headers stay dotted.
  static Item fit_inline(Item item) {
    if (Value* v = item.as_value()) clear_decor(*v);
    if (Table* t = item.as_table()) {
      if (t->kind_ == TableKind::standard) return Item(Value::inline_table(std::move(*t)));
      t->kind_ = TableKind::dotted;
      t->within_inline_ = true;
      for (Table::Entry& e : t->entries_) e.item = fit_inline(std::move(e.item));
      return item;
    }
    if (ArrayOfTables* tables = item.as_array_of_tables()) {
      std::vector<Value> values;
      for (Table& entry : tables->tables_) values.push_back(Value::inline_table(std::move(entry)));
      return Item(Value::array(std::move(values)));
    }
    return item;
  }

  static void make_inline(Table& t) {
    t.kind_ = TableKind::inline_table;
    t.within_inline_ = true;
    t.position_.reset();
    for (Table::Entry& e : t.entries_) e.item = fit_inline(std::move(e.item));
    clear_decor(t);
  }

  // Every entry of an array of tables has a header; a new one follows the others.
  static void make_entry(Table& t) {
    t.kind_ = TableKind::standard;
    forget_headers(t);
    set_within_inline(t, false);
  }

  // Readies an item to enter `dest`.
  static void prepare(const Table& dest, Item& item) {
    if (dest.within_inline_) item = fit_inline(std::move(item));
    forget_places(item);
    if (Table* t = item.as_table()) set_within_inline(*t, dest.within_inline_);
  }

  // ---- taking over an old item's places ----

  static Place first_line(const Table& t) {
    Place first;
    for (const Table::Entry& e : t.entries_) {
      if (e.item.is_value()) first = earliest(first, e.position);
      if (const Table* child = e.item.as_table(); child && child->kind_ != TableKind::standard)
        first = earliest(first, first_line(*child));
    }
    return first;
  }

  static Place first_header(const Table& t) {
    Place first = t.kind_ == TableKind::standard ? t.position_ : Place();
    for (const Table::Entry& e : t.entries_) {
      if (const Table* child = e.item.as_table()) first = earliest(first, first_header(*child));
      if (const ArrayOfTables* tables = e.item.as_array_of_tables())
        for (const Table& entry : tables->tables_) first = earliest(first, first_header(entry));
    }
    return first;
  }

  static void set_lines(Table& t, Place line) {
    for (Table::Entry& e : t.entries_) {
      if (e.item.is_value()) e.position = line;
      if (Table* child = e.item.as_table(); child && child->kind_ != TableKind::standard)
        set_lines(*child, line);
    }
  }

  // Only the outermost headers take the place; those under them follow them.
  static void set_headers(Table& t, Place header) {
    if (t.kind_ == TableKind::standard) {
      t.position_ = header;
      return;
    }
    for (Table::Entry& e : t.entries_) {
      if (Table* child = e.item.as_table()) set_headers(*child, header);
      if (ArrayOfTables* tables = e.item.as_array_of_tables())
        for (Table& entry : tables->tables_) entry.position_ = header;
    }
  }

  static void take_place(Table::Entry& e, Item& fresh) {
    const Item& old = e.item;
    Place line = old.is_value() ? e.position : Place();
    Place header;
    if (const Table* t = old.as_table()) {
      if (t->kind_ != TableKind::standard) line = first_line(*t);
      header = first_header(*t);
    } else if (const ArrayOfTables* tables = old.as_array_of_tables()) {
      for (const Table& entry : tables->tables_) header = earliest(header, first_header(entry));
    }
    e.position = fresh.is_value() ? line : Place();

    if (Table* t = fresh.as_table()) {
      if (t->kind_ != TableKind::standard) set_lines(*t, line);
      set_headers(*t, header);
      // The header line itself stays: the comments above it, its spelling, its comment.
      const Table* was = old.as_table();
      if (was && was->kind_ == TableKind::standard && t->kind_ == TableKind::standard) {
        t->header_decor_ = was->header_decor_;
        t->header_path_ = was->header_path_;
      }
    } else if (ArrayOfTables* tables = fresh.as_array_of_tables()) {
      for (Table& entry : tables->tables_) entry.position_ = header;
      const ArrayOfTables* was = old.as_array_of_tables();
      if (was && !was->empty() && !tables->empty())
        tables->tables_.front().header_decor_ = was->tables_.front().header_decor_;
    }
  }
};

}  // namespace orvane::config::toml_edit::detail

namespace orvane::config::toml_edit {

using detail::Editor;

bool Table::insert(Key key, Item item) {
  if (item.is_none() || find(key.name())) return false;
  Editor::prepare(*this, item);
  append(Entry{std::move(key), std::move(item), {}, {}});
  return true;
}

bool Table::replace(std::string_view key, Item item) {
  Entry* e = find(key);
  if (e == nullptr || item.is_none()) return false;
  Editor::prepare(*this, item);
  Editor::take_place(*e, item);
  e->item = std::move(item);
  return true;
}

bool Table::replace_keeping_decor(std::string_view key, Value value) {
  Entry* e = find(key);
  if (e == nullptr) return false;
  if (const Value* old = e->item.as_value()) value = value.with_decor_of(*old);
  return replace(key, Item(std::move(value)));
}

void Table::set_value(Key key, Value value) {
  value.decor() = Decor{};
  if (find(key.name()))
    (void)replace(key.name(), Item(std::move(value)));
  else
    (void)insert(std::move(key), Item(std::move(value)));
}

std::optional<Item> Table::remove(std::string_view key) {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  std::size_t at = found->second;
  index_.erase(found);
  for (auto& [name, i] : index_)
    if (i > at) --i;
  Item item = std::move(entries_[at].item);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return item;
}

void Array::push_back(Value value) {
  Editor::clear_decor(value);
  values_.push_back(std::move(value));
}

void ArrayOfTables::push_back(Table table) {
  Editor::make_entry(table);
  tables_.push_back(std::move(table));
}

Value Value::inline_table(Table table) {
  Editor::make_inline(table);
  Value v;
  v.kind_ = ValueKind::inline_table;
  v.data_ = std::move(table);
  return v;
}

}  // namespace orvane::config::toml_edit
