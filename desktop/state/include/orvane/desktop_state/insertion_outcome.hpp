// The records every text-insertion path produces and every consumer reads: the
// application a text was meant for (`TargetContext`), the one result of an insertion
// attempt (`InsertionOutcome`) with its enumerations and their JSON spellings, the
// request an insertion starts from, and the shared failure outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"

namespace orvane::desktop_state::text_insertion {

// The application a text is meant for. On Linux the name is the window's class (else
// the process name), the identifier its GTK application id (else the class), the pid
// its _NET_WM_PID. The window travels with it so that another window of the same
// program never counts as the target; it is not part of the JSON form.
struct TargetContext {
  std::string platform = "linux";
  std::optional<std::string> app_name{};
  std::optional<std::string> bundle_id{};
  std::optional<std::int32_t> process_id{};  // present only when above 0
  std::uint32_t window = 0;                  // the X window; 0 when unknown

  bool operator==(const TargetContext&) const = default;
  // {"platform", "appName", "bundleId", "processId"}, absent values as null.
  static const json::Record<TargetContext>& json_record();
};

enum class InsertionMethod : std::uint8_t { native_ax, clipboard_only, clipboard_paste, unsupported };
enum class InsertionResult : std::uint8_t { typed, pasted, copied, failed, blocked };
// Named in the diagnostics of a remote-desktop send only; no JSON form.
enum class RemoteClipboardStatus : std::uint8_t { sent, disabled, not_found, unavailable };

std::string_view remote_clipboard_name(RemoteClipboardStatus status);

struct InsertionOutcome {
  std::optional<std::uint64_t> insert_operation_ms;
  std::optional<std::uint64_t> clipboard_restore_ms;  // none when no lease restore ran
  std::optional<std::uint64_t> verification_ms;
  std::optional<std::string> diagnostic;  // for logs and support, never the main message
  std::uint64_t total_ms = 0;
  std::string message;  // the sentence shown to the user
  std::optional<TargetContext> target;
  bool verified = false;
  bool clipboard_restored = false;
  InsertionMethod method = InsertionMethod::unsupported;
  InsertionResult outcome = InsertionResult::failed;
  std::optional<RemoteClipboardStatus> remote_clipboard;  // absent on every local path

  bool operator==(const InsertionOutcome&) const = default;
};

// The one input of every insertion, copy and re-paste.
struct InsertionRequest {
  std::string text;
  std::optional<TargetContext> captured_target{};
  bool native_allowed = true;  // false: the text is copied, never typed or pasted
  bool restore_clipboard = true;
  // Meant for a password field: its copy is left out of clipboard managers' history.
  bool concealed = false;
};

inline constexpr std::string_view could_not_insert_or_copy =
    "Could not insert or copy your dictation. Open Recent dictations to copy it.";

// Failed, clipboard only, unverified, nothing restored, no timings.
InsertionOutcome insertion_failed_message(std::optional<TargetContext> target, std::string diagnostic);

inline constexpr std::string_view copied_to_clipboard = "Copied dictation to the clipboard.";
// Copied, clipboard only, verified (the copy was written), with `message`.
InsertionOutcome copied_outcome(std::optional<TargetContext> target, std::string_view message = copied_to_clipboard);
// Failed with "Dictation produced no text to insert.": there was nothing to deliver.
InsertionOutcome nothing_to_insert(std::optional<TargetContext> target);

}  // namespace orvane::desktop_state::text_insertion

namespace orvane::json {

template <>
struct EnumForms<desktop_state::text_insertion::InsertionMethod> {
  static constexpr std::array<std::string_view, 4> forms = {"native_ax", "clipboard_only", "clipboard_paste",
                                                            "unsupported"};
};
template <>
struct EnumForms<desktop_state::text_insertion::InsertionResult> {
  static constexpr std::array<std::string_view, 5> forms = {"typed", "pasted", "copied", "failed", "blocked"};
};

}  // namespace orvane::json
