// Every question dictation asks about the field it writes into: which element has the
// focus and whether it belongs to the captured application and window; whether the
// field may be read (never a secure or password-like one); the text around the caret
// at dictation start; whether the field is still exactly as it was; and the writes that
// put new text where an insertion stands or take the insertion back. Reads go through
// the accessibility layer alone (AT-SPI on Linux) on the calling thread and answer a
// value or nothing; none shows a message, emits an event or touches the clipboard.
//
// On Linux the layer replaces a field's whole value in one request, so a write sets the
// whole expected text and proves it by reading it back; the caret then stands where the
// toolkit put it, and the proven state takes the caret as read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/dictation/context.hpp"
#include "orvane/platform/accessibility.hpp"

namespace orvane::desktop_dictation::dictation_field {

namespace ax = platform::accessibility;

// The type text handed to the main-thread runner with each operation's label.
inline constexpr std::string_view element_type = "AXUIElement (dictation field)";

// Where the focused element is read from: one application, or none for system-wide
// (on Linux, the frontmost application).
struct FocusSource {
  std::optional<std::int32_t> pid;
};

// Our own window's focused text field as its page reads it: its words, its selection in
// UTF-16 units, and whether it holds lines.
struct OwnFieldText {
  std::string value;
  ax::Range selection;
  bool multi_line = false;
};

// What the operations reach. The layer never reads this process (a synchronous call
// into ourselves deadlocks), so our own window is asked through its page.
struct FieldAccess {
  ax::Accessibility* layer = nullptr;
  FocusSource source;
  // Whether an editable text field of our own window has the focus (the shell's answer,
  // main::read_own_focused_element, asked on the main thread); none: it has not.
  std::function<bool()> own_field_editable;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // That field's words, asked on the main thread; none when no editable field of ours
  // has the focus or it hides its words.
  std::function<std::optional<OwnFieldText>()> own_field_text{};
};

// Why no focused element was found. The manual-accessibility fields stay absent on
// Linux: AT-SPI has no such retry.
struct FocusDiagnostics {
  std::optional<std::int32_t> ax_error;
  std::optional<std::int32_t> application_pid;  // when the source named another application
  std::optional<std::int32_t> initial_ax_error;
  std::optional<std::int32_t> manual_accessibility_error;
  std::string reason;  // "focus_source_unavailable", "focused_element_unavailable", "pid_read_failed",
                       // "target_pid_mismatch" or "own_field_not_editable"
};

// The focused field and its window. In our own window both are null: the page holds it.
struct FocusedElement {
  ax::Owned element;
  ax::Owned window;
  std::int32_t pid = 0;
};

// The element captured at dictation start.
struct FocusedTarget {
  std::optional<ax::Range> selection;
  ax::Owned element;
  ax::Owned window;
  std::int32_t pid = 0;
};

// The exact state of a field: location plus length never exceeds the value's UTF-16
// length.
struct FieldSnapshot {
  std::string value;
  ax::Owned element;
  ax::Owned window;
  ax::Range selection;
  std::int32_t pid = 0;
};

struct FieldCapture {
  dictation::dictation_context::CursorContext cursor;  // `selected` always empty: a capture needs a caret
  std::vector<std::string> title_names;
  FieldSnapshot snapshot;
  std::optional<std::string> web_host;  // browsers only
};

// A capture that takes longer gives nothing: at a dictation's start the microphone waits
// for it.
inline constexpr std::chrono::milliseconds capture_budget{150};

// ---- Helpers several operations share -----------------------------------------------------

// `value` with the UTF-16 units [location, location + length) replaced by `text`; none
// for a range past the end or inside a surrogate pair.
std::optional<std::string> splice(std::string_view value, ax::Range range, std::string_view text);
// The UTF-16 length of UTF-8 `text`; none for text that is not UTF-8.
std::optional<std::int64_t> utf16_length(std::string_view text);

std::expected<FocusedElement, FocusDiagnostics> focused_element(const FieldAccess& access);
// A secure subrole or role, a description naming a password, protected content, or a
// field whose security cannot be read.
bool is_secure_field(ax::Accessibility& layer, const ax::Element& element);
bool field_permits_context(ax::Accessibility& layer, const ax::Element& element, bool browser);
// "AXValue" only where the field permits context; any other attribute as it reads.
std::optional<std::string> read_field_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                std::string_view name);
std::optional<ax::Range> selected_range(ax::Accessibility& layer, const ax::Element& element);
// The lowercased host of an http or https address.
std::optional<std::string> web_host(std::string_view document);

// ---- Operations ----------------------------------------------------------------------------

std::expected<FocusedTarget, FocusDiagnostics> capture_focus(const FieldAccess& access,
                                                             std::optional<std::int32_t> target_pid);
// In our own window the field is read through its page, by the same rules. Without a
// budget only each read's own time limit bounds it.
std::optional<FieldCapture> capture_field(const FieldAccess& access,
                                          const std::optional<desktop_state::text_insertion::TargetContext>& target,
                                          std::optional<std::chrono::milliseconds> budget = capture_budget);
// The same element in the same window and process, its caret where it was.
bool check_focus(const FieldAccess& access, const FocusedTarget& target);
// As check_focus, and the caret at the very end of the text.
bool check_focus_end(const FieldAccess& access, const FocusedTarget& target);
// The same element, window and process, the same selection and the same text byte for byte.
bool check_field(const FieldAccess& access, const FieldSnapshot& snapshot);
// The state expected after `text` replaced `before`'s selection, when the field holds it
// now; its caret as the field reads back.
std::optional<FieldSnapshot> expect_after_insert(const FieldAccess& access, const FieldSnapshot& before,
                                                 std::string_view text);
// Puts back what the insertion replaced; true when the field holds `before`'s text again.
bool undo_field_insert(const FieldAccess& access, const FieldSnapshot& before, const FieldSnapshot& after,
                       std::string_view inserted);
// Puts `replacement` where `old` was inserted; the new proven state, or nothing (the
// old text then stands again).
std::optional<FieldSnapshot> replace_field_text(const FieldAccess& access, const FieldSnapshot& before,
                                                const FieldSnapshot& after, std::string_view old,
                                                std::string_view replacement);
std::optional<std::string> reread_field_value(const FieldAccess& access, const ax::Owned& element,
                                              std::int32_t pid);

}  // namespace orvane::desktop_dictation::dictation_field
