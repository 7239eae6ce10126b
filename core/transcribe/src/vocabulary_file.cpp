#include "vocabulary_file.hpp"

#include <sys/stat.h>

#include <fmt/core.h>

#include <cerrno>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::transcribe::vocabulary {

namespace fs = std::filesystem;

namespace {
// Long enough for another program's edit of a small file; a stuck peer is an error.
constexpr std::chrono::milliseconds lock_wait{10'000};
}  // namespace

Result<std::optional<std::string>> read_vocabulary_text(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there is "no vocabulary"; anything else would let the
    // next edit replace a file we merely failed to see.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  auto text = base::util::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!base::text::valid_utf8(*text))
    return std::unexpected(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

Result<VocabularyStore> parse_vocabulary(std::string_view text) {
  if (base::text::trim_white_space(text).empty()) return VocabularyStore{};
  auto store = read_vocabulary(text);
  if (!store) return std::unexpected(std::move(store.error()));
  return std::move(*store);
}

Result<base::util::FileLock> lock_vocabulary(const fs::path& path) {
  if (const fs::path parent = path.parent_path(); !parent.empty())
    if (auto made = base::util::make_dirs(parent, 0700); !made) return std::unexpected(made.error());
  fs::path lock_path = path;
  lock_path += ".lock";
  auto lock = base::util::FileLock::take(lock_path, lock_wait);
  if (!lock) return std::unexpected(lock.error());
  return std::move(*lock);
}

Result<config::toml_edit::Document> open_for_edit(const fs::path& path) {
  auto text = read_vocabulary_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return config::toml_edit::Document();
  if (auto store = parse_vocabulary(**text); !store) return std::unexpected(store.error());
  auto document = config::toml_edit::Document::parse(**text);
  if (!document)
    return std::unexpected(VocabularyError::Message{
        fmt::format("Your vocabulary file can\u2019t be edited safely: {}", document.error().message)});
  return std::move(*document);
}

Result<config::toml_edit::ArrayOfTables*> entries_tables(config::toml_edit::Document& document) {
  auto& root = document.root();
  if (!root.contains("entries")) (void)root.insert("entries", config::toml_edit::Item(config::toml_edit::ArrayOfTables()));
  // An empty list, as a whole-file save of no entries writes it, is a list of no tables.
  if (const auto* value = root.get("entries")->as_value(); value && value->as_array() && value->as_array()->empty())
    (void)root.replace("entries", config::toml_edit::Item(config::toml_edit::ArrayOfTables()));
  if (auto* tables = root.get("entries")->as_array_of_tables()) return tables;
  return std::unexpected(VocabularyError::Message{
      "Your vocabulary file has an `entries` value that isn\u2019t a list of tables."});
}

std::optional<std::string> table_entry_id(const config::toml_edit::Table& table) {
  auto entry = read_vocabulary_entry(config::toml_edit::Item(table).to_string());
  if (!entry) return std::nullopt;
  auto normal = normalized(std::move(*entry), 0);
  if (!normal) return std::nullopt;
  return std::move(normal->id);
}

}  // namespace orvane::transcribe::vocabulary
