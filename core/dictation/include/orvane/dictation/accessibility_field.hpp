// The shared layer under the selection capture and the verified replacement: reading an
// accessibility attribute as an element, a bounded text or a selection range; the checks
// that decide whether a field may be touched at all (not secure or protected, enabled);
// the approved writing destinations; and the two guards around every session (this
// process's own windows only from the main thread, and exceptions stopped as faults).
// Every operation runs on the calling thread, returns a value or a sentence for the
// user, never retries and changes nothing in the target application.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/dictation/rewrite_error.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::dictation::command_rewrite::selection {

namespace ax = platform::accessibility;

inline constexpr std::size_t max_text_units = 16384;  // UTF-16 code units of any text attribute
inline constexpr std::size_t max_text_bytes = 16384;  // its UTF-8 bytes

// The approved list refuses every identifier holding one of these, whatever it lists.
inline constexpr std::string_view blocked_terms[] = {
    "terminal", "iterm",  "ghostty", "warp",     "kitty", "alacritty", "wezterm", "termius",
    "tabby",    "vscode", "vscodium", "cursor", "windsurf", "zed",     "codex",   "claudefordesktop"};

std::expected<ax::Value, RewriteError> copy_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                      std::string_view name);
// An attribute whose value is an element ("AXFocusedWindow", "AXFocusedUIElement").
std::expected<ax::Owned, RewriteError> read_element_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                              std::string_view name);
// An attribute whose value is text, within the budgets, as valid UTF-8.
std::expected<std::string, RewriteError> read_text_attribute(ax::Accessibility& layer, const ax::Element& element,
                                                             std::string_view name);
// The focused window and field of an application element, read in that order.
struct Focus {
  ax::Owned window;
  ax::Owned field;
  bool same_as(const Focus& other) const {
    return window->same_as(*other.window) && field->same_as(*other.field);
  }
};
std::expected<Focus, RewriteError> read_focus(ax::Accessibility& layer, const ax::Element& app);
// Why a focus read failed, for callers that keep the number: the attribute and the
// layer's error (`ax::no_value` for an answer without an element, 0 for a value that
// is not one).
struct FocusFailure {
  std::string_view attribute;
  int code = 0;
};
std::expected<Focus, FocusFailure> read_focus_codes(ax::Accessibility& layer, const ax::Element& app);
// "AXSelectedTextRange".
std::expected<ax::Range, RewriteError> read_selected_range(ax::Accessibility& layer, const ax::Element& element);

std::expected<void, RewriteError> check_not_secure(ax::Accessibility& layer, const ax::Element& element);
std::expected<void, RewriteError> check_enabled(ax::Accessibility& layer, const ax::Element& element);

// Reading from and writing to `bundle_id` is allowed: it holds no blocked term and is
// listed byte for byte.
std::expected<void, RewriteError> check_writing_destination(std::string_view bundle_id,
                                                            const std::vector<std::string>& approved);

// The application element of `pid`, its messaging time-out set.
std::expected<ax::Owned, RewriteError> open_application(ax::Accessibility& layer, std::int32_t pid);

bool on_main_thread();

// This process's own windows are reached only from the main thread; `action` is "share
// the selection of" or "insert text into".
std::expected<void, RewriteError> check_own_window(std::int32_t pid, std::string_view action);

// Runs a whole session (a function answering a value or a sentence); an exception
// becomes a recorded fault and its summary, the session's own sentences pass unchanged.
template <class F>
std::invoke_result_t<F> run_guarded(std::string_view step, std::string_view call, F&& session) {
  auto result = storage::native_guard::call_guarded(step, call, std::forward<F>(session));
  if (!result) return rewrite_error(result.error().summary());
  return std::move(*result);
}

}  // namespace orvane::dictation::command_rewrite::selection
