#include "orvane/desktop_library/text_file_commands.hpp"

#include <fmt/core.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::desktop::commands {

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

std::expected<std::string, std::string> read_file_text(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(fmt::format("Cannot read {}: {}", path_text(path), text.error().text()));
  return std::move(*text);
}

std::expected<std::string, std::string> read_snapshot_text(const fs::path& snapshot) {
  auto text = read_utf8_file(snapshot);
  if (!text) return std::unexpected(fmt::format("Cannot read snapshot {}: {}", path_text(snapshot), text.error().text()));
  return std::move(*text);
}

std::expected<void, std::string> require_editable(const fs::path& path, const fs::path& meetings) {
  if (is_editable_text_file(path, meetings)) return {};
  return std::unexpected(fmt::format("{} is view-only in Pellum. Make an editable copy first.", path_text(path)));
}

// A note is changed only under its mutation lock, tried once.
std::expected<std::optional<note::MeetingMutation>, std::string> lock_if_note(const fs::path& path) {
  if (!is_md_file(path)) return std::optional<note::MeetingMutation>{};
  auto taken = note::MeetingMutation::existing(path);
  if (!taken) return std::unexpected(taken.error().text());
  return std::optional<note::MeetingMutation>{std::move(*taken)};
}

}  // namespace

TextAnswer<TextFileAccess> get_text_file_access(std::string_view path, const fs::path& meetings) {
  auto canonical = validate_text_file(path);
  if (!canonical) return std::unexpected(canonical.error().text());
  return TextFileAccess{path_text(*canonical), is_editable_text_file(*canonical, meetings),
                        text_file_kind_or_text(*canonical)};
}

TextAnswer<TextFileReview> get_text_file_review(std::string_view path) {
  auto canonical = validate_text_file(path);
  if (!canonical) return std::unexpected(canonical.error().text());
  auto snapshot = latest_snapshot(*canonical);
  if (!snapshot) return std::unexpected(snapshot.error().text());
  if (!*snapshot) return TextFileReview{};
  auto before = read_snapshot_text(**snapshot);
  if (!before) return std::unexpected(before.error());
  auto current = read_file_text(*canonical);
  if (!current) return std::unexpected(current.error());
  const std::string kind = text_file_kind_or_text(*canonical);
  const std::string label = (*snapshot)->filename().native();
  return TextFileReview{true, base::text::valid_utf8(label) ? std::optional(label) : std::nullopt,
                        review_preview(kind, *before), review_preview(kind, *current)};
}

TextAnswer<std::string> read_text_file(std::string_view path) {
  auto canonical = validate_text_file(path);
  if (!canonical) return std::unexpected(canonical.error().text());
  return read_file_text(*canonical);
}

TextAnswer<std::string> write_text_file(std::string_view path, std::string_view content, const fs::path& meetings) {
  auto canonical = validate_text_file(path);
  if (!canonical) return std::unexpected(canonical.error().text());
  if (auto editable = require_editable(*canonical, meetings); !editable) return std::unexpected(editable.error());
  std::string text(content);
  if (text_file_kind(*canonical) == "json") {
    auto pretty = reindent_json(content);
    if (!pretty) return std::unexpected(pretty.error().text());
    text = std::move(*pretty);
  }
  auto lock = lock_if_note(*canonical);
  if (!lock) return std::unexpected(lock.error());
  if (auto saved = save_text_with_snapshot(*canonical, text); !saved) return std::unexpected(saved.error().text());
  return fmt::format("Saved {}", path_text(*canonical));
}

TextAnswer<std::string> restore_text_file_snapshot(std::string_view path, const fs::path& meetings) {
  auto canonical = validate_text_file(path);
  if (!canonical) return std::unexpected(canonical.error().text());
  if (auto editable = require_editable(*canonical, meetings); !editable) return std::unexpected(editable.error());
  auto lock = lock_if_note(*canonical);
  if (!lock) return std::unexpected(lock.error());
  auto snapshot = latest_snapshot(*canonical);
  if (!snapshot) return std::unexpected(snapshot.error().text());
  if (!*snapshot) return std::unexpected(fmt::format("No snapshot available yet for {}", path_text(*canonical)));
  const fs::path restored_from = **snapshot;
  auto text = read_snapshot_text(restored_from);
  if (!text) return std::unexpected(text.error());
  // The save keeps the text being replaced as the newest snapshot: nothing a restore
  // overwrites is lost.
  if (auto saved = save_text_with_snapshot(*canonical, *text); !saved)
    return std::unexpected(fmt::format("Failed to restore {} from snapshot {}: {}", path_text(*canonical),
                                       path_text(restored_from), saved.error().text()));
  return fmt::format("Restored {} from {}", path_text(*canonical), path_text(restored_from));
}

}  // namespace orvane::desktop::commands
