// The settings list's edits of vocabulary.toml: add a word, change its variants, remove
// it. Each checks the whole store first, then changes only the tables it touches.
#include <fmt/core.h>

#include <algorithm>
#include <unordered_set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "vocabulary_file.hpp"

namespace orvane::transcribe::vocabulary {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view gone = "That word is no longer in your list.";

std::unexpected<VocabularyError> refuse(std::string sentence) {
  return std::unexpected<VocabularyError>(VocabularyError::Message{std::move(sentence)});
}

bool is_control(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

// A conflict found while checking an edit, in the user's words.
VocabularyError explain(VocabularyError error, std::string_view edited) {
  if (const auto* conflict = std::get_if<VocabularyError::AliasConflict>(&error.value)) {
    // The entry being edited may be either side of the conflict.
    const std::string& other = match_key(conflict->first) == match_key(edited) ? conflict->second : conflict->first;
    return VocabularyError::Message{fmt::format(
        "\u201c{}\u201d already belongs to \u201c{}\u201d, so it can\u2019t also be a variant of \u201c{}\u201d.",
        conflict->form, other, edited)};
  }
  return error;
}

config::toml_edit::Value string_array(const std::vector<std::string>& texts) {
  std::vector<config::toml_edit::Value> values;
  for (const auto& t : texts) values.push_back(config::toml_edit::Value::string(t));
  return config::toml_edit::Value::array(std::move(values));
}

// A new value where the key stands, keeping the comment after it; a new key at the end.
void put(config::toml_edit::Table& table, std::string_view key, config::toml_edit::Value value) {
  if (table.contains(key) && table.get(key)->is_value()) {
    if (table.replace_keeping_decor(key, value)) return;
  }
  table.set_value(config::toml_edit::Key(key), std::move(value));
}

Result<void> store_document(const fs::path& path, const config::toml_edit::Document& document) {
  return write_atomically(path, document.to_string());
}

}  // namespace

nlohmann::ordered_json to_json(const VocabularyTermView& view) {
  return {{"id", view.id},
          {"canonical", view.canonical},
          {"variants", view.variants},
          {"kept", view.kept},
          {"added_here", view.added_here}};
}

VocabularyTermView term_view(const VocabularyEntry& entry) {
  VocabularyTermView view{entry.id, entry.canonical, {}, clean_forms(entry.aliases, entry.canonical),
                          entry.source == VocabularySource::Manual && entry.kind == VocabularyKind::Term};
  std::unordered_set<std::string> kept_keys;
  for (const auto& form : view.kept) kept_keys.insert(match_key(form));
  std::vector<std::string> variants;
  for (const auto& m : entry.misspellings)
    if (!kept_keys.contains(match_key(m))) variants.push_back(m);
  view.variants = clean_forms(variants, entry.canonical);
  return view;
}

Result<std::string> validate_term(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string word;
  for (std::string_view piece : base::text::split_white_space(valid)) {
    if (!word.empty()) word += ' ';
    word += piece;
  }
  if (word.empty()) return refuse("Type a word first.");
  if (base::text::count_chars(word) > max_word_chars)
    return refuse(fmt::format("Keep each word under {} characters.", max_word_chars));
  for (std::size_t at = 0; at < word.size();) {
    const auto scalar = base::text::decode(word, at);
    if (is_control(scalar.value)) return refuse("Words can\u2019t contain control characters.");
    at += scalar.size;
  }
  return word;
}

Result<std::vector<std::string>> validate_variants(std::string_view word, std::span<const std::string> variants) {
  std::vector<std::string> kept;
  for (const auto& variant : variants) {
    const std::string valid = base::text::to_valid_utf8(variant);
    if (base::text::trim_white_space(valid).empty()) continue;
    auto collapsed = validate_term(valid);
    if (!collapsed) return std::unexpected(collapsed.error());
    kept.push_back(std::move(*collapsed));
  }
  kept = clean_forms(kept, word);
  if (kept.size() > max_variants) return refuse(fmt::format("Use at most {} variants per word.", max_variants));
  return kept;
}

Result<std::vector<VocabularyTermView>> list_terms_at(const fs::path& path) {
  auto store = load_at(path);
  if (!store) return std::unexpected(store.error());
  std::vector<std::pair<std::string, VocabularyTermView>> keyed;
  for (const auto& entry : store->entries) keyed.emplace_back(base::text::to_lower(entry.canonical), term_view(entry));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::string, VocabularyTermView>::first);
  std::vector<VocabularyTermView> views;
  for (auto& [key, view] : keyed) views.push_back(std::move(view));
  return views;
}

Result<VocabularyTermView> add_term_at(const fs::path& path, std::string_view term,
                                       std::span<const std::string> variants) {
  auto word = validate_term(term);
  if (!word) return std::unexpected(word.error());
  auto forms = validate_variants(*word, variants);
  if (!forms) return std::unexpected(forms.error());

  auto lock = lock_vocabulary(path);
  if (!lock) return std::unexpected(lock.error());
  auto store = load_at(path);
  if (!store) return std::unexpected(store.error());
  if (store->entries.size() >= max_entries)
    return refuse(fmt::format("The list is full ({} words). Remove one to add another.", max_entries));
  const std::string key = match_key(*word);
  for (const auto& entry : store->entries)
    for (const auto& form : entry.surface_forms())
      if (match_key(form) == key) return refuse(fmt::format("\u201c{}\u201d is already in your list.", *word));

  const std::string now = utc_now_text();
  VocabularyEntry candidate;
  candidate.canonical = *word;
  candidate.misspellings = *forms;
  candidate.created_at = candidate.updated_at = now;
  VocabularyStore with = *store;
  with.entries.push_back(candidate);
  if (auto checked = normalized(std::move(with)); !checked) return std::unexpected(explain(checked.error(), *word));
  auto normal = normalized(candidate, 0);
  if (!normal) return std::unexpected(normal.error());

  auto document = open_for_edit(path);
  if (!document) return std::unexpected(document.error());
  auto tables = entries_tables(*document);
  if (!tables) return std::unexpected(tables.error());
  config::toml_edit::Table table;
  table.set_value("id", config::toml_edit::Value::string(normal->id));
  table.set_value("kind", config::toml_edit::Value::string("term"));
  table.set_value("canonical", config::toml_edit::Value::string(*word));
  if (!forms->empty()) table.set_value("misspellings", string_array(*forms));
  table.set_value("scope", config::toml_edit::Value::string("global"));
  table.set_value("priority", config::toml_edit::Value::string("normal"));
  table.set_value("source", config::toml_edit::Value::string("manual"));
  table.set_value("created_at", config::toml_edit::Value::string(now));
  table.set_value("updated_at", config::toml_edit::Value::string(now));
  (*tables)->push_back(std::move(table));
  if (auto stored = store_document(path, *document); !stored) return std::unexpected(stored.error());
  return term_view(*normal);
}

Result<VocabularyTermView> set_term_variants_at(const fs::path& path, std::string_view id,
                                                std::span<const std::string> variants) {
  auto lock = lock_vocabulary(path);
  if (!lock) return std::unexpected(lock.error());
  auto store = load_at(path);
  if (!store) return std::unexpected(store.error());
  auto found = std::ranges::find(store->entries, id, &VocabularyEntry::id);
  if (found == store->entries.end()) return refuse(std::string(gone));
  VocabularyEntry entry = *found;
  auto forms = validate_variants(entry.canonical, variants);
  if (!forms) return std::unexpected(forms.error());
  std::unordered_set<std::string> alias_keys;
  for (const auto& alias : entry.aliases) alias_keys.insert(match_key(alias));
  std::erase_if(*forms, [&](const std::string& f) { return alias_keys.contains(match_key(f)); });

  VocabularyStore with = *store;
  for (auto& e : with.entries)
    if (e.id == id) e.misspellings = *forms;
  if (auto checked = normalized(std::move(with)); !checked)
    return std::unexpected(explain(checked.error(), entry.canonical));

  auto document = open_for_edit(path);
  if (!document) return std::unexpected(document.error());
  auto tables = entries_tables(*document);
  if (!tables) return std::unexpected(tables.error());
  const std::string now = utc_now_text();
  bool matched = false;
  for (auto& table : **tables) {
    if (table_entry_id(table) != id) continue;
    matched = true;
    if (forms->empty())
      table.remove("misspellings");
    else
      put(table, "misspellings", string_array(*forms));
    put(table, "updated_at", config::toml_edit::Value::string(now));
  }
  if (!matched) return refuse(std::string(gone));
  if (auto stored = store_document(path, *document); !stored) return std::unexpected(stored.error());
  entry.misspellings = *forms;
  return term_view(entry);
}

Result<void> remove_term_at(const fs::path& path, std::string_view id) {
  auto lock = lock_vocabulary(path);
  if (!lock) return std::unexpected(lock.error());
  // Not normalised first: an entry can be removed while the file as a whole fails.
  auto document = open_for_edit(path);
  if (!document) return std::unexpected(document.error());
  auto tables = entries_tables(*document);
  if (!tables) return std::unexpected(tables.error());
  bool removed = false;
  for (std::size_t i = 0; i < (*tables)->size();) {
    if (table_entry_id((**tables)[i]) == id) {
      (*tables)->erase(i);
      removed = true;
    } else {
      ++i;
    }
  }
  if (!removed) return refuse(std::string(gone));
  return store_document(path, *document);
}

}  // namespace orvane::transcribe::vocabulary
