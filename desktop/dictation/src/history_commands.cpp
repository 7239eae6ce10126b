// Copying and deleting past dictations. A copy goes through the insertion entry as a
// copy-only request, so it answers the same outcome as a delivery; the audio's delete
// replaces the record only while it is still the one read.
#include <fmt/core.h>

#include <system_error>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"

namespace orvane::desktop_dictation::commands {

namespace dm = dictation::dictation_memory;

namespace {

HistoryError history_error(IoError error) { return HistoryError::Io{HistoryError::Step::Load, std::move(error)}; }

bool blank(std::string_view text) { return base::text::is_blank(text); }

// The text written to the clipboard and nowhere else, its clipboard not given back.
InsertionOutcome copy_only_request(const HistoryServices& services, std::string text) {
  return services.insert_text(InsertionRequest{
      .text = std::move(text), .captured_target = std::nullopt, .native_allowed = false, .restore_clipboard = false});
}

}  // namespace

std::expected<DictationMemoryRecord, HistoryError> find_history_record(std::string_view id) {
  auto found = dm::find_record(id);
  if (!found) return std::unexpected(history_error(found.error()));
  if (!*found) return std::unexpected(HistoryError::Message{"Dictation was not found in local history."});
  return std::move(**found);
}

std::expected<DictationMemoryRecord, HistoryError> latest_dictation() {
  auto records = dm::load_recent(1);
  if (!records) return std::unexpected(history_error(records.error()));
  if (records->empty()) return std::unexpected(HistoryError::Message{"There is no recent dictation yet."});
  return std::move(records->front());
}

std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_dictation(
    const HistoryServices& services, std::string_view id) {
  auto record = find_history_record(id);
  if (!record) return std::unexpected(std::move(record.error()));
  return copy_only_request(services, std::move(record->cleaned_text));
}

std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_raw_dictation(
    const HistoryServices& services, std::string_view id) {
  auto record = find_history_record(id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (blank(record->raw_text)) return std::unexpected(HistoryError::Message{"Raw text is not available yet. Reprocess the saved audio first."});
  return copy_only_request(services, std::move(record->raw_text));
}

std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_pre_command_dictation(
    const HistoryServices& services, std::string_view id) {
  auto record = find_history_record(id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!record->pre_command_text || blank(*record->pre_command_text))
    return std::unexpected(HistoryError::Message{"This dictation has no voice edit to undo."});
  return copy_only_request(services, std::move(*record->pre_command_text));
}

std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> copy_last_dictation(
    const HistoryServices& services) {
  auto latest = latest_dictation();
  if (!latest) return std::unexpected(std::move(latest.error()));
  return copy_dictation(services, latest->id);
}

std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> restore_raw_last_dictation(
    const HistoryServices& services) {
  auto latest = latest_dictation();
  if (!latest) return std::unexpected(std::move(latest.error()));
  return copy_raw_dictation(services, latest->id);
}

InsertionOutcome copy_dictation_again(const HistoryServices& services) {
  std::optional<std::string> text =
      services.recent_remote_copy ? services.recent_remote_copy() : desktop_main::text_insertion::recent_remote_copy();
  if (!text) {
    // An unreadable history is as good as an empty one here: the answer is the same.
    if (auto latest = latest_dictation(); latest && !blank(latest->cleaned_text)) text = std::move(latest->cleaned_text);
  }
  if (!text)
    return desktop_state::text_insertion::insertion_failed_message(std::nullopt, "copy_again: no dictation available");
  return services.copy_to_target(*text);
}

std::expected<void, HistoryError> delete_dictation_history_record(std::string_view id) {
  if (auto deleted = dm::delete_record(id); !deleted)
    return std::unexpected(HistoryError::Io{HistoryError::Step::Delete, deleted.error()});
  return {};
}

std::expected<std::string, HistoryError> delete_dictation_audio(std::string_view id) {
  auto record = find_history_record(id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!record->recovery_audio_path) return std::unexpected(HistoryError::Message{"This dictation has no saved recovery audio."});
  const std::filesystem::path audio = *record->recovery_audio_path;
  DictationMemoryRecord kept = *record;
  kept.recovery_audio_path.reset();
  // The history's rewrite retires the recording no record refers to any more.
  if (auto replaced = dm::replace_record_if_unchanged(*record, std::move(kept)); !replaced)
    return std::unexpected(HistoryError::Io{HistoryError::Step::Update, replaced.error()});
  // Asked without reading it: any answer but "not there" means it is still there.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(audio, ec);
  if (!ec && std::filesystem::exists(status)) {
    return std::unexpected(HistoryError::Message{"The history was updated, but Pellum could not delete the saved audio. It will be offered for recovery again "
        "on the next launch."});
  }
  return "Deleted the saved recovery audio. Text history was kept.";
}

}  // namespace orvane::desktop_dictation::commands
