// Saving the configuration: the record is merged into the file's own text, so
// comments, layout and keys the program does not know survive, and the file is
// replaced atomically only if nobody changed it during the save.
#include <sys/stat.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>

#include "atomic_write.hpp"
#include "document.hpp"
#include "merge.hpp"
#include "origin.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unsafe_message = "Pellum config could not be saved safely; existing file was left untouched.";

IoError unsafe() { return IoError(IoErrorKind::InvalidData, std::string(unsafe_message)); }

// The canonical text of the file's record as this save should compare against: the
// record as this process loaded it from the same path, so keys it did not change keep
// what another process wrote since; otherwise the file's own record.
std::expected<std::string, IoError> old_text_for(const Config& record, const fs::path& path,
                                                 const toml::table& file_root, std::string_view file_text) {
  auto file_record = config::read_document(file_root);
  if (!file_record) return std::unexpected(unsafe());
  const auto& origin = record.origin.loaded;
  if (origin && base::util::same_path(origin->path, path)) return origin->base_text;
  config::apply_legacy_adjustments(*file_record, file_root, file_text);
  auto text = config::write_document(*file_record);
  if (!text) return std::unexpected(unsafe());
  return std::move(*text);
}

}  // namespace

std::expected<void, IoError> Config::save_to(const fs::path& path) const {
  auto new_text = config::write_document(*this);
  if (!new_text) return std::unexpected(IoError(IoErrorKind::Other, "TOML serialize: " + new_text.error().message));

  std::optional<std::string> expected;  // the file's text, or nothing when there is no file
  std::string text;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(IoError::last_os_error());
    text = std::move(*new_text);
  } else {
    if (!S_ISREG(st.st_mode)) return std::unexpected(unsafe());
    auto file_text = base::util::read_file(path);
    if (!file_text) return std::unexpected(file_text.error());
    if (!base::text::valid_utf8(*file_text)) return std::unexpected(unsafe());
    auto root = config::parse_toml(*file_text);
    if (!root) return std::unexpected(unsafe());
    auto old_text = old_text_for(*this, path, *root, *file_text);
    if (!old_text) return std::unexpected(old_text.error());
    auto merged = config::merge_texts(*file_text, *old_text, *new_text);
    if (!merged) return std::unexpected(unsafe());
    text = std::move(*merged);
    expected = std::move(*file_text);
  }

  if (auto replaced = config::replace_file(path, text, expected); !replaced) return replaced;
  spdlog::info("config saved path={}", path.string());
  return {};
}

std::expected<void, IoError> Config::save() const { return save_to(config_path()); }

}  // namespace orvane::config
