#include "orvane/desktop_dictation/target_checks.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "orvane/platform/accessibility.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::TargetContext;

namespace {

bool has_bundle(const TargetContext& t) { return t.bundle_id && !t.bundle_id->empty(); }
bool has_pid(const TargetContext& t) { return t.process_id && *t.process_id > 0; }

bool application_changed(const TargetContext& target,
                         const TargetContext& current) {
  bool changed = false;
  if (has_bundle(target)) {
    changed = !has_bundle(current) || *current.bundle_id != *target.bundle_id;
    if (!has_pid(target)) return changed;
  }
  if (!has_pid(target)) return true;
  if (!has_pid(current)) return true;
  return changed || *current.process_id != *target.process_id;
}

// An application that exposes no focused element answers "no value" over AT-SPI.
bool is_unavailable(const std::optional<FocusFailure>& failure) {
  if (!failure || failure->reason != "focused_element_unavailable") return false;
  namespace ax = platform::accessibility;
  return !failure->ax_error || *failure->ax_error == ax::failure || *failure->ax_error == ax::attribute_unsupported ||
         *failure->ax_error == ax::no_value;
}

}  // namespace

bool destination_changed(const std::optional<TargetContext>& target,
                         const std::optional<TargetContext>& current,
                         std::string_view own_bundle_id) {
  if (!target || !current) return true;
  if (current->process_id == ::getpid() && current->bundle_id == own_bundle_id) return false;
  if (application_changed(*target, *current)) return true;
  return target->window != 0 && current->window != target->window;
}

bool focus_merely_unavailable(const std::optional<FocusFailure>& start, const std::optional<FocusFailure>& now,
                              const std::optional<TargetContext>& target,
                              const std::optional<TargetContext>& current,
                              std::string_view own_bundle_id) {
  if (!target || !current || !has_pid(*target) || *target->process_id == ::getpid()) return false;
  if (!has_bundle(*target) || *target->bundle_id == own_bundle_id) return false;
  if (current->process_id != target->process_id || current->bundle_id != target->bundle_id) return false;
  if (target->window == 0 || current->window != target->window) return false;
  return is_unavailable(start) && is_unavailable(now);
}

std::expected<void, InsertionError> check_paste_target(
    const std::optional<TargetContext>& expected,
    const std::optional<TargetContext>& current) {
  if (!expected || (!has_pid(*expected) && !has_bundle(*expected)))
    return std::unexpected(InsertionError::Message{"Could not verify the target app; text is on the clipboard"});
  const auto changed = [] { return std::unexpected(InsertionError::AppChanged{}); };
  if (has_pid(*expected) && (!current || current->process_id != expected->process_id)) return changed();
  if (has_bundle(*expected) && (!current || current->bundle_id != expected->bundle_id)) return changed();
  if (expected->window != 0 && (!current || current->window != expected->window)) return changed();
  return {};
}

std::optional<std::string> no_text_field_message(const std::expected<bool, InsertionError>& own_field) {
  if (own_field && *own_field) return std::nullopt;
  if (!own_field) spdlog::warn("could not confirm a focused Pellum text field; copying: {}", own_field.error().text());
  return "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V.";
}

}  // namespace orvane::desktop_dictation::text_insertion
