// Small fixed forms the desktop writes for its pages or into its own texts: what a
// floating window can be promised (as a value tree), the failures of putting the
// command-line tool on the PATH, the calendar access names the platform calendar
// source shows, and the names of the Google OAuth client's origin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/copilot_coach/meeting_mode.hpp"

namespace orvane::desktop_state::commands {

// The core's capabilities, whose levels are "honored", "best_effort", "unavailable".
// On Linux a window manager decides focus and stacking and nothing keeps a window out
// of a screen capture: non_focusing and always_on_top are best_effort, content_protected
// unavailable.
using WindowCapabilities = copilot_coach::CopilotWindowCapabilities;

// As the capture warning carries it inside a value tree: keys sorted, so
// `always_on_top`, `content_protected`, `non_focusing`.
nlohmann::json window_capabilities_tree(const WindowCapabilities& capabilities);

}  // namespace orvane::desktop_state::commands

namespace orvane::desktop_state::cli_setup {

// Why the command-line tool could not be linked into the PATH.
struct CliSetupError {
  struct MissingBinary {
    std::string arch;
    std::string looked_in;
  };
  struct NoAppPath {};
  struct TemporaryLocation {};  // running from a temporary folder or an AppImage mount
  struct Io {
    std::string message;  // the system's text
  };
  struct Other {
    std::string message;
  };
  using Variant = std::variant<MissingBinary, NoAppPath, TemporaryLocation, Io, Other>;

  CliSetupError(Variant v) : value(std::move(v)) {}
  // The sentence `cmd_cli_setup_run` fails with.
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::cli_setup

namespace orvane::desktop_state::google_calendar {

// "FullAccess", "WriteOnly", "Denied", "Restricted", "NotDetermined", "Unknown": the
// platform calendar source's `access`, capitalised unlike the calendar helper's words.
std::string_view calendar_access_name(calendar::CalendarAccess access);

// The access state by those names; with `json::OptionalCodec` it is the `access`
// member, null when the desktop holds no state for the source.
struct CalendarAccessNameCodec {
  static json::Read<calendar::CalendarAccess> read(json::Reader& r);
  static void write_into(calendar::CalendarAccess v, json::Json& out);
  static json::Json write(calendar::CalendarAccess v);
};

// Where the Google OAuth client in use comes from.
enum class OAuthClientSource : std::uint8_t { Environment, Saved, Bundled };

std::string_view oauth_client_source_name(OAuthClientSource source);
// "Saved:<client id>": the source's name, a colon and the client id.
std::string oauth_client_identity(OAuthClientSource source, std::string_view client_id);

}  // namespace orvane::desktop_state::google_calendar
