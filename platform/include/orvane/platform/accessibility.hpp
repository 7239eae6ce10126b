// Another application's text fields, as assistive technologies reach them: the frontmost
// application (the window probe's process id and identifier), its focused window and
// field, and a field's role, selection, value and selection range. On Linux this is
// AT-SPI2 on the accessibility bus of an X11 session; under Wayland, or with no
// display, nothing is supported.
//
// Attributes keep the names the selection layer above reads ("AXRole", "AXValue", ...)
// and failures keep its error numbers, so the guards above stay one set of rules:
//   application: "AXFocusedWindow", "AXFocusedUIElement" (elements);
//   window:      "AXTitle" (text);
//   field:       "AXRole" ("AXTextField", "AXTextArea", "AXSecureTextField" or another
//                role's name), "AXSubrole" ("AXSecureTextField" for a password, else
//                empty), "AXSelectedText", "AXValue" (text), "AXSelectedTextRange"
//                (range), "AXEnabled" (boolean), "AXProtectedContent" (never reported).
// Texts come as UTF-8; ranges count UTF-16 code units. A text longer than 16384
// characters is handed over cut to 16385 of them, so it is bounded here and still too
// long for the budget above.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::platform::accessibility {

// Error numbers of a failed call.
inline constexpr int failure = -25200;
inline constexpr int illegal_argument = -25201;
inline constexpr int invalid_element = -25202;
inline constexpr int cannot_complete = -25204;  // no answer within the time-out, or the call failed
inline constexpr int attribute_unsupported = -25205;
inline constexpr int not_implemented = -25208;
inline constexpr int no_value = -25212;

// Every message to another application is answered within this time or fails.
inline constexpr int messaging_timeout_ms = 250;

// An element of another application. Two handles name the same element when
// `same_as` says so, whichever call produced them.
class Element {
 public:
  virtual ~Element() = default;
  virtual bool same_as(const Element& other) const = 0;
};
using Owned = std::shared_ptr<const Element>;

struct Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const Range&) const = default;
};

// An attribute's value: an element, a text, a boolean or a range.
using Value = std::variant<Owned, std::string, bool, Range>;

struct Frontmost {
  std::int32_t pid = 0;
  std::optional<std::string> bundle_id;  // GTK application id, else the WM_CLASS class
  std::optional<std::string> name;
  std::uint32_t window = 0;  // the active window itself
};

// The paste keystroke: terminals take Ctrl+Shift+V, since Ctrl+V is theirs.
enum class PasteKeys : std::uint8_t { control_v, control_shift_v };

// How long a paste waits for the user to let go of Shift, Ctrl, Alt or Super: the
// server would merge a held one into the keystroke (Ctrl+V becoming Ctrl+Alt+V).
inline constexpr int modifier_release_wait_ms = 500;

// Every call is synchronous, bounded by the messaging time-out per message, and may run
// on any thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // False where no application's text can be reached (Wayland, no display).
  virtual bool supported() = 0;
  // Whether assistive technologies are allowed: the accessibility bus is up and enabled.
  virtual bool trusted() = 0;
  virtual std::optional<Frontmost> frontmost() = 0;
  // The application element of a process, the messaging time-out already set. This
  // process itself is refused: a synchronous call into our own process deadlocks.
  virtual std::expected<Owned, int> application(std::int32_t pid) = 0;
  virtual std::expected<Value, int> copy_attribute(const Element& element, std::string_view name) = 0;
  // Whether the field's text can be written (for "AXSelectedText": an editable field).
  virtual std::expected<bool, int> is_settable(const Element& element, std::string_view name) = 0;
  // Replaces the field's whole value in one request; 0 or an error number.
  virtual int set_value(const Element& field, std::string_view value) = 0;
  // Puts the field's caret `offset` UTF-16 units into its text; 0 or an error number.
  virtual int set_caret(const Element& /*field*/, std::int64_t /*offset*/) { return not_implemented; }
  // Types the paste keystroke into `window`, only while it is still the active window
  // right before the key goes down and no modifier is held; 0, `invalid_element` when
  // another window is active, `cannot_complete` when a modifier stays held.
  virtual int post_paste(std::uint32_t window, PasteKeys keys) = 0;
  // Whether synthetic key events can be posted at all (the display's XTEST extension).
  virtual bool can_post_events() { return false; }
};

// This system's accessibility: AT-SPI2 (its own library, orvane_platform_accessibility).
Accessibility& system_accessibility();

}  // namespace orvane::platform::accessibility
