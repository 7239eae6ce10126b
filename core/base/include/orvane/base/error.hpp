// What reaches a person in the desktop front-end: a `UserError` built from a fixed
// catalogue of codes, with the technical detail scrubbed of user names and secrets
// and a short random id that is also written to the step log, so a report can be
// matched to its line. The module error types live in orvane/errors.hpp.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane {

// What the interface offers to recover; the front-end keys on the JSON names.
enum class UserErrorAction {
  Retry,
  OpenSummarySettings,
  AllowKeychain,
  ChooseNotesProvider,
  OpenRecordingSetup,
  OpenCalendarSettings,
  OpenCloudSettings,
  OpenSystemSettings,
};

// The JSON names, in the enumeration's order.
inline constexpr std::array<std::string_view, 8> user_error_action_names = {
    "retry",
    "open_summary_settings",
    "allow_keychain",
    "choose_notes_provider",
    "open_recording_setup",
    "open_calendar_settings",
    "open_cloud_settings",
    "open_system_settings",
};

// "retry", "open_summary_settings", ...
std::string_view user_error_action_name(UserErrorAction action);

struct UserError {
  std::string code = "app.unknown";
  std::string area = "app";
  std::string message;
  std::optional<UserErrorAction> action;
  std::string detail;  // scrubbed by base::error::safe_detail
  std::string id;      // eight lowercase hex digits, also in the step log
  bool transient = false;

  // Never fails: an unknown code gives `app.unknown`. A missing or blank provider
  // reads "Your summary provider" (lower case inside a sentence).
  static UserError make(std::string_view code, std::optional<std::string_view> provider,
                        std::string_view detail);

  // Appends the line that ties `id` to the code and detail (code, detail, error_id,
  // level, step, ts).
  void log(const std::string& step) const;
};

// Keys in field order; `action` is null when there is none.
void to_json(nlohmann::ordered_json& j, const UserError& e);

namespace base::error {

struct CatalogueRow {
  std::string_view code;
  std::optional<UserErrorAction> action;
  bool transient = false;
  std::string_view message;  // may hold "{provider}" once

  // The part of the code before the dot.
  std::string_view area() const { return code.substr(0, code.find('.')); }
};

// The 125 rows in order; row 0 (`app.unknown`) is the fall-back.
std::span<const CatalogueRow> catalogue();

// Where a sentence of the catalogue is shown. The desktop has its settings pages; the
// command line names the setting in config.toml and the key's variable instead.
enum class MessageSurface : std::uint8_t { Desktop, CommandLine };

// The row's sentence for that surface (`app.unknown`'s for an unknown code), with
// "{provider}" still in it and, on the command line, "{key}": the key's variable.
std::string_view catalogue_message(std::string_view code, MessageSurface surface);

// The detail made fit to show and send: control characters become spaces, home
// directories (ours, /Users/<name>, /home/<name>, /root) become "~", secret-looking
// words become "[redacted]", white space collapses, and the text is cut to 240
// characters plus "…". Invalid UTF-8 is replaced by U+FFFD so the JSON form holds.
std::string safe_detail(std::string_view text);

// Eight lowercase hexadecimal digits from the entropy source.
std::string short_error_id();

// Whether a raw failure text reads like a program's message rather than a sentence
// for a person (paths, error codes, JSON, secret prefixes, HTTP statuses).
bool looks_technical(std::string_view text);

}  // namespace error
}  // namespace orvane
