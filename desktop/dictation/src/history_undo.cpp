// Taking the last insertion back out of its field, only when the field proves it is
// exactly as the insertion left it; otherwise the field is left alone and the newest raw
// transcript is copied for the user to fix by hand.
#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"

namespace orvane::desktop_dictation::commands {

namespace df = dictation_field;

namespace {

bool undo_in_field(const HistoryServices& services, const text_insertion::DeliveredField& entry) {
  if (!services.fields || services.probe == nullptr || !entry.target) return false;
  if (!text_insertion::focus_captured_app(*services.probe, *entry.target)) return false;
  const auto undone = services.fields->run("field_undo", entry.before.pid, [&entry](const df::FieldAccess& access) {
    return df::undo_field_insert(access, entry.before, entry.after, entry.text);
  });
  return undone && *undone;
}

}  // namespace

std::expected<std::string, HistoryError> undo_last_dictation(const HistoryServices& services) {
  if (dictation_running(*services.state)) return std::unexpected(HistoryError::Message{"Finish dictating before undoing text."});
  // Taken out before any slow work: two undos never act on one insertion.
  const auto entry = text_insertion::take_delivered_field();
  if (entry && undo_in_field(services, *entry)) return "Removed the last insertion and restored the selection.";
  if (auto copied = restore_raw_last_dictation(services); !copied) return std::unexpected(std::move(copied.error()));
  return "The field changed or could not be verified. Copied the original words instead.";
}

}  // namespace orvane::desktop_dictation::commands
