// A dictation's final text into the place the user dictated into: shaped for the text
// around the captured caret, shown in the overlay, inserted (behind the target checks)
// or copied as the settings ask, polished once the raw text is already in place, and
// reported to the pages, the phase, the step log and the dictation history. Also the one
// guarded entry into the insertion methods that the delivery and the history's re-paste
// share, the copy that replaces an insertion cut short by a fault, and the
// "dictation:insertion" payload.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/dictation_control.hpp"
#include "orvane/desktop_dictation/dictation_field.hpp"
#include "orvane/desktop_dictation/dictation_target.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_dictation/target_checks.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::desktop_dictation::commands {

struct DictationFocus {
  std::optional<dictation_field::FocusedTarget> focus;
  std::optional<text_insertion::FocusFailure> failure;  // why no element was captured
  std::optional<dictation_field::FieldCapture> field;
};

// The target of a starting dictation: the pending target the key press took when it is
// at most five seconds old (taken out either way), else the frontmost window now; then
// its focused element and, when the settings allow context and the layer is trusted,
// the text around its caret.
CapturedTarget capture_start_target(const dictation_field::FieldRunner& runner,
                                    platform::desktop_context::WindowProbe& probe, PendingTargetSlot& pending,
                                    const config::Config& config);

// The text around the target's caret, when the settings allow context and the layer is
// trusted; past `budget` none.
std::optional<dictation_field::FieldCapture> capture_target_field(
    const dictation_field::FieldRunner& runner, const std::optional<desktop_state::text_insertion::TargetContext>& target,
    const config::Config& config,
    std::optional<std::chrono::milliseconds> budget = dictation_field::capture_budget);

// How long a key-started delivery waits for the shortcut's key to come up, and then for
// the target to show its focus again, looking this often.
inline constexpr auto key_release_wait = std::chrono::seconds(5);
inline constexpr auto focus_return_wait = std::chrono::seconds(2);
inline constexpr auto key_grab_poll = std::chrono::milliseconds(50);

// The insertion path is taken for a destination other than empty or "clipboard" that is
// "insert" or has auto_paste on, and only where insertion is possible at all.
bool takes_insertion_path(const config::DictationConfig& dictation, bool insertion_enabled);

// The recovery audio a delivery leaves referenced: retired (none) once the text reached
// its destination (typed or pasted by the insertion path, copied by the clipboard path),
// else the path, also when it could not be retired.
std::optional<std::filesystem::path> retire_delivered_recovery_audio(
    std::optional<std::filesystem::path> audio, const desktop_state::text_insertion::InsertionOutcome& outcome,
    bool inserted);
// The history record of a delivered dictation; none with history off unless audio is kept.
void remember_delivered_dictation(const dictation_session::DictationResult& result,
                                  const desktop_state::text_insertion::InsertionOutcome& outcome,
                                  std::optional<std::filesystem::path> audio, const config::Config& config);

// Shapes, shows, inserts or copies, polishes and reports one final text; a dictation
// cancelled before it began is dropped unseen.
void deliver_dictation_to_target(const DictationServices& services, DictationDelivery& delivery);

}  // namespace orvane::desktop_dictation::commands

namespace orvane::desktop_dictation::text_insertion {

// What the guarded insertion reaches: the frontmost application now, the insertion's
// services aimed at a target, and the board a copy goes to (null: none here).
struct SystemInsertion {
  std::function<std::optional<desktop_state::text_insertion::TargetContext>()> frontmost;
  std::function<InsertionServices(const std::optional<desktop_state::text_insertion::TargetContext>& target)>
      services_for;
  platform::clipboard::Board* board = nullptr;
};

// The system's: the window probe's front, system_insertion_services over `runner`, and
// the system's board. `runner` and `probe` must outlive it.
SystemInsertion system_insertion(const dictation_field::FieldRunner& runner,
                                 platform::desktop_context::WindowProbe& probe,
                                 std::chrono::milliseconds restore_delay);

// The unguarded body: an empty text fails; a native request runs the native write or the
// paste into the captured target (else the front), any other is copied.
desktop_state::text_insertion::InsertionOutcome perform_insertion(
    const SystemInsertion& system, const desktop_state::text_insertion::InsertionRequest& request);
// perform_insertion behind the native guard; a fault becomes the copy below. A typed or
// pasted text is the latest one: the remote-desktop copy is forgotten.
desktop_state::text_insertion::InsertionOutcome insert_text(
    const SystemInsertion& system, const desktop_state::text_insertion::InsertionRequest& request);

inline constexpr std::string_view fault_copied =
    "Could not type into the active app. Copied dictation instead. Paste it with Ctrl+V.";

// The text copied after the insertion stopped at a fault, the fault's summary as the
// diagnostic; a copy that fails too is the shared failure.
desktop_state::text_insertion::InsertionOutcome copy_after_native_fault(
    platform::clipboard::Board* board, std::string_view text,
    std::optional<desktop_state::text_insertion::TargetContext> target,
    const storage::native_guard::NativeFault& fault);

// "target_changed" or "no_text_field" for a blocked outcome whose message says so.
std::optional<std::string_view> blocked_reason(const desktop_state::text_insertion::InsertionOutcome& outcome);
// The "dictation:insertion" payload, keys in their order.
json::Json insertion_payload(const desktop_state::text_insertion::InsertionOutcome& outcome);
// The phase shown after an outcome: "typed", "pasted", "copied", "error" or "blocked".
std::string_view phase_after(desktop_state::text_insertion::InsertionResult result);

}  // namespace orvane::desktop_dictation::text_insertion
