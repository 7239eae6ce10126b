#include "merge.hpp"

namespace orvane::config {

using toml_edit::Item;
using toml_edit::Table;

namespace {

// Drops from `updated` what `old` already says, so only the changed keys remain: tables
// are compared key by key and vanish when nothing in them changed, values and arrays
// of tables whole.
void drop_unchanged(Table& updated, const Table& old) {
  for (const auto& key : updated.keys()) {
    const Item* before = old.get(key);
    if (before == nullptr) continue;
    Item& wanted = *updated.get(key);
    Table* wanted_table = wanted.as_table_like();
    const Table* before_table = before->as_table_like();
    if (wanted_table != nullptr && before_table != nullptr) {
      drop_unchanged(*wanted_table, *before_table);
      if (wanted_table->empty()) (void)updated.remove(key);
    } else if (before->to_string() == wanted.to_string()) {
      (void)updated.remove(key);
    }
  }
}

}  // namespace

void merge_into_document(Table& file, const Table& old, const Table& updated) {
  // A setting the record no longer writes (an optional value now absent).
  for (const auto& key : old.keys())
    if (!updated.contains(key)) (void)file.remove(key);

  for (const auto& key : updated.keys()) {
    const Item& wanted = *updated.get(key);
    Item* mine = file.get(key);
    const Item* before = old.get(key);
    if (mine == nullptr) {
      // A key the file never had is written only when its value changed, so a save
      // never pins defaults (paths made from the home folder among them) the user left
      // unsaid; a section arrives with its changed keys alone, in canonical form.
      Item added = wanted;
      if (before != nullptr) {
        Table* added_table = added.as_table_like();
        const Table* before_table = before->as_table_like();
        if (added_table != nullptr && before_table != nullptr) {
          drop_unchanged(*added_table, *before_table);
          if (added_table->empty()) continue;
        } else if (before->to_string() == wanted.to_string()) {
          continue;
        }
      }
      (void)file.insert(key, std::move(added));
      continue;
    }
    Table* mine_table = mine->as_table_like();
    const Table* before_table = before != nullptr ? before->as_table_like() : nullptr;
    const Table* wanted_table = wanted.as_table_like();
    if (mine_table != nullptr && before_table != nullptr && wanted_table != nullptr) {
      merge_into_document(*mine_table, *before_table, *wanted_table);
      continue;
    }
    // Unchanged: the user's own form of the value stays (quoting, number form, comments).
    if (before != nullptr && before->to_string() == wanted.to_string()) continue;
    if (mine->is_value() && wanted.is_value())
      (void)file.replace_keeping_decor(key, *wanted.as_value());
    else
      (void)file.replace(key, wanted);
  }
}

std::expected<std::string, toml_edit::ParseError> merge_texts(std::string_view file_text, std::string_view old_text,
                                                              std::string_view new_text) {
  auto file = toml_edit::Document::parse(file_text);
  if (!file) return std::unexpected(file.error());
  auto old = toml_edit::Document::parse(old_text);
  if (!old) return std::unexpected(old.error());
  auto updated = toml_edit::Document::parse(new_text);
  if (!updated) return std::unexpected(updated.error());
  merge_into_document(file->root(), old->root(), updated->root());
  return file->to_string();
}

}  // namespace orvane::config
