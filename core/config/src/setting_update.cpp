// Changing one string setting in the configuration file's own text: the line of that
// key changes (or one key and section are added) and every other byte stays as the
// user wrote it. Used where a command records one choice, such as the model `setup`
// installed, without re-serialising the whole record.
#include <sys/stat.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>

#include "atomic_write.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/toml_edit.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

IoError invalid(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

// The file's text, or nothing when there is no file to start from. A file the program
// itself cannot load is never edited.
std::expected<std::optional<std::string>, IoError> current_text(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // As the whole-record save: a link or other special file is not replaced by a plain file.
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("Pellum config could not be edited safely: not a regular file"));
  auto text = base::util::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!base::text::valid_utf8(*text)) return std::unexpected(invalid("stream did not contain valid UTF-8"));
  if (auto loaded = Config::load_strict_from(path); !loaded) return std::unexpected(invalid(loaded.error().message()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, IoError> set_key(config::toml_edit::Document& doc, std::string_view section, std::string_view key,
                                     std::string_view value) {
  auto& root = doc.root();
  if (!root.contains(section)) {
    if (!root.insert(config::toml_edit::Key(section), config::toml_edit::Item(config::toml_edit::Table(config::toml_edit::TableKind::standard))))
      return std::unexpected(invalid(fmt::format("Pellum config [{}] value is not a table.", section)));
  }
  config::toml_edit::Item* item = root.get(section);
  config::toml_edit::Table* table = item ? item->as_table() : nullptr;
  if (table == nullptr || table->kind() != config::toml_edit::TableKind::standard)
    return std::unexpected(invalid(fmt::format("Pellum config [{}] value is not a table.", section)));
  auto fresh = config::toml_edit::Value::string(value);
  if (const config::toml_edit::Item* old = table->get(key); old && old->is_value()) {
    if (table->replace_keeping_decor(key, fresh)) return {};
  } else if (old) {
    if (table->replace(key, config::toml_edit::Item(fresh))) return {};
  }
  table->set_value(config::toml_edit::Key(key), fresh);
  return {};
}

}  // namespace

std::expected<void, IoError> Config::upsert_string_setting_at(const fs::path& path, std::string_view section,
                                                              std::string_view key, std::string_view value) {
  auto before = current_text(path);
  if (!before) return std::unexpected(before.error());
  config::toml_edit::Document doc;
  if (*before) {
    auto parsed = config::toml_edit::Document::parse(**before);
    if (!parsed) return std::unexpected(invalid("Pellum config could not be edited safely: " + parsed.error().message));
    doc = std::move(*parsed);
  }
  if (auto set = set_key(doc, section, key, value); !set) return set;
  if (path.has_parent_path()) {
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) return made;
  }
  // Replaced through a synced sibling and a rename, and only if nobody changed the file
  // since it was read: a failed or raced write never reports success.
  if (auto written = config::replace_file(path, doc.to_string(), *before); !written) return written;
  spdlog::info("config setting saved path={} section={} key={}", path.string(), section, key);
  return {};
}

}  // namespace orvane::config
