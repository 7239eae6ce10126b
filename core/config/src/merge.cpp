#include "merge.hpp"

namespace orvane::config {

using toml_edit::Item;
using toml_edit::Table;

void merge_into_document(Table& file, const Table& old, const Table& updated) {
  // A setting the record no longer writes (an optional value now absent).
  for (const auto& key : old.keys())
    if (!updated.contains(key)) (void)file.remove(key);

  for (const auto& key : updated.keys()) {
    const Item& wanted = *updated.get(key);
    Item* mine = file.get(key);
    if (mine == nullptr) {
      // Keys the file never had, whole sections included, arrive in canonical form.
      (void)file.insert(key, wanted);
      continue;
    }
    const Item* before = old.get(key);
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
