// One dictated text into the application the user dictated into, in this order: the
// target must still be the captured window, a remote-desktop client gets a copy, our
// own window needs a focused field, a secure field is never written or pasted into, then
// a direct accessibility write proven by reading the exact expected value back, else a
// paste through a clipboard lease (the receipt lease, else the timed one). Every path
// ends in an outcome with its sentence; nothing fails to the caller. Runs on a worker
// thread, never the main one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_dictation/accessibility_access.hpp"
#include "orvane/desktop_dictation/field_delivery.hpp"
#include "orvane/desktop_dictation/field_runner.hpp"
#include "orvane/desktop_dictation/paste_receipt.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/platform/accessibility.hpp"

namespace orvane::desktop_dictation::text_insertion {

// What the insertion reaches of the focused field and the clipboard; the production
// binding puts the accessibility layer and the captured window behind it.
struct InsertionServices {
  // The focused field's whole text, or why it cannot be read.
  std::function<std::expected<std::string, InsertionError>()> read_focused_value;
  // Whether the focused field is a password or otherwise secure one.
  std::function<bool()> focused_field_secure;
  // The whole value the field must hold once `text` replaced its selection, read from
  // the field as it is now.
  std::function<std::expected<std::string, InsertionError>(std::string_view text)> expected_value;
  // Writes `value` as the focused field's whole value.
  std::function<std::expected<void, InsertionError>(std::string_view value)> write_value;
  // Whether a text field of our own window has the focus (asked through its page).
  OwnFieldCheck own_field;
  // The clipboard leases, bound to the effective target; copy_text is the plain copy.
  PasteboardEnvironment clipboard;
  std::chrono::milliseconds restore_delay{500};
};

// Terminals, chat and coding applications whose fields do not take a direct write well:
// by identifier or name, ignoring ASCII case.
bool clipboard_preferred(const std::optional<desktop_state::text_insertion::TargetContext>& target);

// Ctrl+Shift+V for terminals (Ctrl+V there is a control character), else Ctrl+V.
platform::accessibility::PasteKeys paste_keys_for(
    const std::optional<desktop_state::text_insertion::TargetContext>& target);

// The leases' environment for a paste into `target`: the system's board, the front
// checked against the target right before the keystroke, the keystroke aimed at its
// window (Ctrl+Shift+V for terminals), the plain copy and the real clock. `layer` and
// `probe` must outlive it.
PasteboardEnvironment system_pasteboard_environment(platform::accessibility::Accessibility& layer,
                                                    platform::desktop_context::WindowProbe& probe,
                                                    std::optional<desktop_state::text_insertion::TargetContext> target);

// The insertion's services for `target` over the field runner: the focused field of the
// target's application read and written through the accessibility layer (a whole value
// at a time), and the leases of system_pasteboard_environment. `runner` and `probe` must
// outlive the services.
InsertionServices system_insertion_services(const dictation_field::FieldRunner& runner,
                                            platform::desktop_context::WindowProbe& probe,
                                            std::optional<desktop_state::text_insertion::TargetContext> target,
                                            std::chrono::milliseconds restore_delay);

// `current`: the frontmost application read right before the call.
desktop_state::text_insertion::InsertionOutcome insert_native_or_paste(
    const InsertionServices& services, desktop_state::text_insertion::InsertionRequest request,
    std::optional<desktop_state::text_insertion::TargetContext> current);

// The text copied, nothing typed: copied, or the shared failure. `concealed` for a
// text meant for a password field: clipboard managers leave it out of their history.
desktop_state::text_insertion::InsertionOutcome copy_only(
    platform::clipboard::Board* board, std::string_view text,
    std::optional<desktop_state::text_insertion::TargetContext> target, bool concealed = false);

// Copy-again: for a remote-desktop client in front, its delivery; else copy_only.
desktop_state::text_insertion::InsertionOutcome copy_to_target_clipboard(platform::clipboard::Board* board,
                                                                         platform::desktop_context::WindowProbe& probe,
                                                                         std::string_view text);

// "clipboard_copy: {error}".
std::string copy_error_detail(std::string error);

}  // namespace orvane::desktop_dictation::text_insertion
