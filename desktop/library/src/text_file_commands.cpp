#include "orvane/desktop_library/text_file_commands.hpp"

#include <fmt/core.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;

const json::Record<TextFileAccess>& TextFileAccess::json_record() {
  using A = TextFileAccess;
  static const json::Record<A> r{"TextFileAccess", {json::required("path", &A::path), json::required("editable", &A::editable),
                                                    json::required("kind", &A::kind)}};
  return r;
}

const json::Record<TextFileReview>& TextFileReview::json_record() {
  using R = TextFileReview;
  static const json::Record<R> r{"TextFileReview",
                                 {json::required("available", &R::available), json::optional("snapshotLabel", &R::snapshot_label),
                                  json::optional("beforePreview", &R::before_preview),
                                  json::optional("currentPreview", &R::current_preview)}};
  return r;
}

namespace {

using Error = ArtifactError;

TextAnswer<std::string> read_file_text(const fs::path& path) {
  auto text = desktop_main::commands::read_utf8_file(path);
  if (!text) return std::unexpected(Error::NotRead{path, text.error().text()});
  return std::move(*text);
}

TextAnswer<std::string> read_snapshot_text(const fs::path& snapshot) {
  auto text = desktop_main::commands::read_utf8_file(snapshot);
  if (!text) return std::unexpected(Error::SnapshotNotRead{snapshot, text.error().text()});
  return std::move(*text);
}

TextAnswer<fs::path> validated(std::string_view path) {
  auto canonical = desktop_main::commands::validate_text_file(path);
  if (!canonical) return std::unexpected(Error::TextFile{canonical.error().text()});
  return std::move(*canonical);
}

TextAnswer<std::optional<fs::path>> latest(const fs::path& canonical) {
  auto snapshot = desktop_main::commands::latest_snapshot(canonical);
  if (!snapshot) return std::unexpected(Error::TextFile{snapshot.error().text()});
  return std::move(*snapshot);
}

TextAnswer<void> require_editable(const fs::path& path, const fs::path& meetings) {
  if (desktop_main::commands::is_editable_text_file(path, meetings)) return {};
  return std::unexpected(Error::ViewOnly{path});
}

// A note is changed only under its mutation lock, tried once.
TextAnswer<std::optional<note::MeetingMutation>> lock_if_note(const fs::path& path) {
  if (!desktop_main::commands::is_md_file(path)) return std::optional<note::MeetingMutation>{};
  auto taken = note::MeetingMutation::existing(path);
  if (!taken) return std::unexpected(Error::Locked{std::move(taken.error())});
  return std::optional<note::MeetingMutation>{std::move(*taken)};
}

}  // namespace

TextAnswer<TextFileAccess> get_text_file_access(std::string_view path, const fs::path& meetings) {
  auto canonical = validated(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return TextFileAccess{desktop_state::commands::path_text(*canonical),
                        desktop_main::commands::is_editable_text_file(*canonical, meetings),
                        desktop_main::commands::text_file_kind_or_text(*canonical)};
}

TextAnswer<TextFileReview> get_text_file_review(std::string_view path) {
  auto canonical = validated(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto snapshot = latest(*canonical);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (!*snapshot) return TextFileReview{};
  auto before = read_snapshot_text(**snapshot);
  if (!before) return std::unexpected(std::move(before.error()));
  auto current = read_file_text(*canonical);
  if (!current) return std::unexpected(std::move(current.error()));
  const std::string kind = desktop_main::commands::text_file_kind_or_text(*canonical);
  const std::string label = (*snapshot)->filename().native();
  return TextFileReview{true, base::text::valid_utf8(label) ? std::optional(label) : std::nullopt,
                        desktop_main::commands::review_preview(kind, *before),
                        desktop_main::commands::review_preview(kind, *current)};
}

TextAnswer<std::string> read_text_file(std::string_view path) {
  auto canonical = validated(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return read_file_text(*canonical);
}

TextAnswer<std::string> write_text_file(std::string_view path, std::string_view content, const fs::path& meetings) {
  auto canonical = validated(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (auto editable = require_editable(*canonical, meetings); !editable) return std::unexpected(std::move(editable.error()));
  std::string text(content);
  if (desktop_main::commands::text_file_kind(*canonical) == "json") {
    auto pretty = desktop_main::commands::reindent_json(content);
    if (!pretty) return std::unexpected(Error::TextFile{pretty.error().text()});
    text = std::move(*pretty);
  }
  auto lock = lock_if_note(*canonical);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto saved = desktop_main::commands::save_text_with_snapshot(*canonical, text); !saved)
    return std::unexpected(Error::TextFile{saved.error().text()});
  return fmt::format("Saved {}", desktop_state::commands::path_text(*canonical));
}

TextAnswer<std::string> restore_text_file_snapshot(std::string_view path, const fs::path& meetings) {
  auto canonical = validated(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (auto editable = require_editable(*canonical, meetings); !editable) return std::unexpected(std::move(editable.error()));
  auto lock = lock_if_note(*canonical);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto snapshot = latest(*canonical);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (!*snapshot) return std::unexpected(Error::NoSnapshot{*canonical});
  const fs::path restored_from = **snapshot;
  auto text = read_snapshot_text(restored_from);
  if (!text) return std::unexpected(std::move(text.error()));
  // The save keeps the text being replaced as the newest snapshot: nothing a restore
  // overwrites is lost.
  if (auto saved = desktop_main::commands::save_text_with_snapshot(*canonical, *text); !saved)
    return std::unexpected(Error::NotRestored{*canonical, restored_from, saved.error().text()});
  return fmt::format("Restored {} from {}", desktop_state::commands::path_text(*canonical),
                     desktop_state::commands::path_text(restored_from));
}

}  // namespace orvane::desktop_library::commands
