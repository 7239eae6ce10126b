// What the store and the edits share about vocabulary.toml itself: reading its text,
// the lock every read-modify-write holds, and the editable document.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/config/toml_edit.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::transcribe::vocabulary {

// The file's text; nothing when it does not exist or holds only white space. Any other
// failure to reach it, and text that is not UTF-8, is Io.
Result<std::optional<std::string>> read_vocabulary_text(const std::filesystem::path& path);
// The text as a store, not normalised; a failure is Parse.
Result<VocabularyStore> parse_vocabulary(std::string_view text);

// vocabulary.toml.lock beside the file, held exclusively while it lives.
Result<base::util::FileLock> lock_vocabulary(const std::filesystem::path& path);

// The file as an editable document that keeps the user's layout; a new one when the
// file does not exist. A text that does not read as a store is Parse and left alone.
Result<config::toml_edit::Document> open_for_edit(const std::filesystem::path& path);
// The document's `entries` array of tables, made empty when absent.
Result<config::toml_edit::ArrayOfTables*> entries_tables(config::toml_edit::Document& document);
// The normalised id of one `entries` table; none when it does not read as an entry.
std::optional<std::string> table_entry_id(const config::toml_edit::Table& table);

}  // namespace orvane::transcribe::vocabulary
