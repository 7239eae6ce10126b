// vocabulary.toml as a normalised store: reading, normalising and whole-file saving.
#include "orvane/transcribe/vocabulary.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "vocabulary_file.hpp"

namespace orvane::transcribe::vocabulary {

namespace fs = std::filesystem;

namespace {

// Folds `later` into `first`, an entry of the same scope, kind and canonical key.
void merge_into(VocabularyEntry& first, VocabularyEntry& later) {
  auto join = [](std::vector<std::string>& into, const std::vector<std::string>& more) {
    into.insert(into.end(), more.begin(), more.end());
    into = clean_forms(into, "");
  };
  join(first.aliases, later.aliases);
  join(first.misspellings, later.misspellings);
  first.priority = std::max(first.priority, later.priority);
  if (first.source != VocabularySource::Manual) first.source = later.source;
  if (later.updated_at && (!first.updated_at || *first.updated_at < *later.updated_at))
    first.updated_at = later.updated_at;
}

Result<void> check_conflicts(const std::vector<VocabularyEntry>& entries) {
  std::map<std::tuple<VocabularyScope, VocabularyKind, std::string>, const VocabularyEntry*> registered;
  for (const auto& entry : entries) {
    const std::string canonical_key = match_key(entry.canonical);
    for (const auto& form : entry.surface_forms()) {
      auto [at, fresh] = registered.try_emplace({entry.scope, entry.kind, match_key(form)}, &entry);
      if (!fresh && match_key(at->second->canonical) != canonical_key)
        return std::unexpected(VocabularyError::AliasConflict{form, at->second->canonical, entry.canonical,
                                                              entry.kind, entry.scope});
      at->second = &entry;
    }
  }
  return {};
}

}  // namespace

std::string VocabularyError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Io>) return fmt::format("IO error: {}", v.error.text());
        else if constexpr (std::is_same_v<T, Parse>) return fmt::format("TOML parse error: {}", v.message);
        else if constexpr (std::is_same_v<T, Serialize>) return fmt::format("TOML serialization error: {}", v.message);
        else if constexpr (std::is_same_v<T, Message>) return v.sentence;
        else if constexpr (std::is_same_v<T, EmptyCanonical>)
          return fmt::format("vocabulary entry {} has an empty canonical value", v.position);
        else
          return fmt::format("vocabulary alias conflict for '{}' between '{}' and '{}' in {}/{}", v.form, v.first,
                             v.second, kind_name(v.kind), scope_name(v.scope));
      },
      value);
}

fs::path vocabulary_path() { return base::overlays::orvane_home_dir() / "vocabulary.toml"; }

std::string slugify(std::string_view text) {
  std::string slug;
  bool gap = false;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      gap = true;
      continue;
    }
    if (gap && !slug.empty()) slug += '-';
    gap = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return slug;
}

std::string generated_id(VocabularyKind kind, std::string_view canonical) {
  const std::string slug = slugify(canonical);
  if (!slug.empty()) return fmt::format("{}-{}", kind_name(kind), slug);
  return fmt::format("{}-{:x}", kind_name(kind), base::text::fnv1a_64(base::text::to_lower(base::text::trimmed_valid_utf8(canonical))));
}

Result<VocabularyEntry> normalized(VocabularyEntry entry, std::size_t position) {
  entry.canonical = base::text::trimmed_valid_utf8(entry.canonical);
  if (entry.canonical.empty()) return std::unexpected(VocabularyError::EmptyCanonical{position});
  entry.aliases = clean_forms(entry.aliases, entry.canonical);
  entry.misspellings = clean_forms(entry.misspellings, entry.canonical);
  const std::string id = base::text::trimmed_valid_utf8(entry.id);
  entry.id = id.empty() ? generated_id(entry.kind, entry.canonical) : slugify(id);
  if (entry.id.empty() || entry.id == kind_name(entry.kind)) entry.id = generated_id(entry.kind, entry.canonical);
  return entry;
}

Result<VocabularyStore> normalized(VocabularyStore store) {
  std::vector<VocabularyEntry> merged;
  std::map<std::tuple<VocabularyScope, VocabularyKind, std::string>, std::size_t> groups;
  for (std::size_t i = 0; i < store.entries.size(); ++i) {
    auto entry = normalized(std::move(store.entries[i]), i);
    if (!entry) return std::unexpected(entry.error());
    auto [at, fresh] = groups.try_emplace({entry->scope, entry->kind, match_key(entry->canonical)}, merged.size());
    if (fresh)
      merged.push_back(std::move(*entry));
    else
      merge_into(merged[at->second], *entry);
  }
  // Ties on kind and lower-cased canonical (different scopes) go by scope, then id.
  std::ranges::stable_sort(merged, [](const VocabularyEntry& a, const VocabularyEntry& b) {
    if (vocabulary_entry_order(a, b)) return true;
    if (vocabulary_entry_order(b, a)) return false;
    return std::tie(a.scope, a.id) < std::tie(b.scope, b.id);
  });
  if (auto conflict = check_conflicts(merged); !conflict) return std::unexpected(conflict.error());
  store.entries = std::move(merged);
  return store;
}

Result<VocabularyStore> load_at(const fs::path& path) {
  auto text = read_vocabulary_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return VocabularyStore{};
  auto store = parse_vocabulary(**text);
  if (!store) return std::unexpected(store.error());
  return normalized(std::move(*store));
}

Result<VocabularyStore> load() { return load_at(vocabulary_path()); }

Result<void> save_at(const fs::path& path, VocabularyStore store) {
  auto lock = lock_vocabulary(path);
  if (!lock) return std::unexpected(lock.error());
  auto normal = normalized(std::move(store));
  if (!normal) return std::unexpected(normal.error());
  auto text = write_vocabulary(*normal);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomically(path, *text);
}

Result<VocabularyStore> update_at(const fs::path& path, const StoreChange& change) {
  return edit_at(path, [&change](VocabularyStore& store) -> Result<bool> {
    if (auto changed = change(store); !changed) return std::unexpected(changed.error());
    return true;
  });
}

Result<VocabularyStore> edit_at(const fs::path& path, const StoreEdit& edit) {
  auto lock = lock_vocabulary(path);
  if (!lock) return std::unexpected(lock.error());
  auto store = load_at(path);
  if (!store) return std::unexpected(store.error());
  auto changed = edit(*store);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::move(*store);
  auto normal = normalized(std::move(*store));
  if (!normal) return std::unexpected(normal.error());
  auto text = write_vocabulary(*normal);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = write_atomically(path, *text); !written) return std::unexpected(written.error());
  return std::move(*normal);
}

Result<void> write_atomically(const fs::path& path, std::string_view text) {
  const fs::path parent = path.parent_path();
  // Personal data: folders made here are the owner's alone.
  if (!parent.empty())
    if (auto made = base::util::make_dirs(parent, 0700); !made) return std::unexpected(made.error());
  if (auto written = base::util::write_atomic(path, text); !written) return std::unexpected(written.error());
  return {};
}

std::string utc_now_text() { return base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now())); }

}  // namespace orvane::transcribe::vocabulary
