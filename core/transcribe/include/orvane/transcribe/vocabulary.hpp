// The user's custom vocabulary file, vocabulary.toml in the home of personal stores:
// reading it into a normalised store (trimmed, merged, sorted, free of conflicting
// forms), whole-file saving, and the four edits the settings list makes, which change
// only the tables they touch so the user's comments and layout survive.
//
// Every read-modify-write holds vocabulary.toml.lock: the desktop and the command-line
// program edit the same file.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/vocabulary_error.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::transcribe::vocabulary {

template <class T>
using Result = std::expected<T, VocabularyError>;

// ---- The file -------------------------------------------------------------------

// vocabulary.toml in base::overlays::orvane_home_dir().
std::filesystem::path vocabulary_path();

// An absent file is an empty store; one that cannot be read is Io, never "empty".
Result<VocabularyStore> load();
Result<VocabularyStore> load_at(const std::filesystem::path& path);
// Normalises, then replaces the whole file (under the file's lock).
Result<void> save_at(const std::filesystem::path& path, VocabularyStore store);

// Load, change and save under one hold of the file's lock, so an edit another program
// makes between our read and our write is never lost. `change` gets the normalised
// store; its error, or the normalisation's, leaves the file as it was. Returns the
// store as saved.
using StoreChange = std::function<Result<void>(VocabularyStore&)>;
Result<VocabularyStore> update_at(const std::filesystem::path& path, const StoreChange& change);
// The same, but `edit` answers whether it changed the store: when it did not, the file
// is not written at all (an entry already there leaves the file byte for byte).
using StoreEdit = std::function<Result<bool>(VocabularyStore&)>;
Result<VocabularyStore> edit_at(const std::filesystem::path& path, const StoreEdit& edit);

// Merged by (scope, kind, canonical key), sorted, checked for conflicting forms.
Result<VocabularyStore> normalized(VocabularyStore store);
// Trimmed canonical, cleaned forms, an id of our own when the given one slugs to
// nothing or to the kind's name. `position` is the entry's place in the file.
Result<VocabularyEntry> normalized(VocabularyEntry entry, std::size_t position);

// ASCII letters lower-cased, digits kept, every other run one "-", none at the ends.
std::string slugify(std::string_view text);
// "<kind>-<slug>", or "<kind>-<FNV-1a of the lower-cased canonical, hex>" without a slug.
std::string generated_id(VocabularyKind kind, std::string_view canonical);

// The text into place through a unique 0600 temporary, synced and renamed; missing
// directories are created owner-only.
Result<void> write_atomically(const std::filesystem::path& path, std::string_view text);

// "2026-03-01T09:30:00.250+00:00": the edits' time stamps.
std::string utc_now_text();

// ---- Edits from the settings list -------------------------------------------------

inline constexpr std::size_t max_entries = 200;
inline constexpr std::size_t max_word_chars = 80;
inline constexpr std::size_t max_variants = 8;

struct VocabularyTermView {
  std::string id;
  std::string canonical;
  std::vector<std::string> variants;  // misspellings that are not also kept forms
  std::vector<std::string> kept;      // aliases
  bool added_here = false;            // a manual term

  bool operator==(const VocabularyTermView&) const = default;
};

// {"id", "canonical", "variants", "kept", "added_here"}, in that order.
nlohmann::ordered_json to_json(const VocabularyTermView& view);

VocabularyTermView term_view(const VocabularyEntry& entry);
// White space collapsed, at most 80 characters, no control character.
Result<std::string> validate_term(std::string_view text);
// Each variant validated as a word, then cleaned against `word`; at most 8.
Result<std::vector<std::string>> validate_variants(std::string_view word, std::span<const std::string> variants);

Result<std::vector<VocabularyTermView>> list_terms_at(const std::filesystem::path& path);
Result<VocabularyTermView> add_term_at(const std::filesystem::path& path, std::string_view term,
                                       std::span<const std::string> variants);
Result<VocabularyTermView> set_term_variants_at(const std::filesystem::path& path, std::string_view id,
                                                std::span<const std::string> variants);
Result<void> remove_term_at(const std::filesystem::path& path, std::string_view id);

}  // namespace orvane::transcribe::vocabulary
