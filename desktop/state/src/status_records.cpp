// The small status records and display names.
#include "orvane/desktop_state/status_records.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::desktop_state::commands {

nlohmann::json window_capabilities_tree(const WindowCapabilities& capabilities) {
  return nlohmann::json(json::write(capabilities));
}

}  // namespace orvane::desktop_state::commands

namespace orvane::desktop_state::cli_setup {

// The remedies name what a Linux user can do: there is no universal binary to
// reinstall and no Applications folder to move the program to.
std::string CliSetupError::text() const {
  if (const auto* missing = std::get_if<MissingBinary>(&value))
    return fmt::format(
        "This Pellum build doesn't include a CLI binary for your architecture ({}). Reinstall Pellum from the "
        "official package for your architecture. (Looked in: {})",
        missing->arch, missing->looked_in);
  if (std::holds_alternative<NoAppPath>(value)) return "Could not resolve the running app's bundle path.";
  if (std::holds_alternative<TemporaryLocation>(value))
    return "Pellum is running from a temporary location. Install Pellum, or move it out of the temporary folder, "
           "and try again.";
  if (const auto* io = std::get_if<Io>(&value)) return fmt::format("I/O error: {}", io->message);
  return std::get<Other>(value).message;
}

}  // namespace orvane::desktop_state::cli_setup

namespace orvane::desktop_state::google_calendar {

namespace {

constexpr std::array<std::string_view, 6> access_names = {"FullAccess", "WriteOnly",     "Denied",
                                                          "Restricted", "NotDetermined", "Unknown"};
constexpr std::array<std::string_view, 3> source_names = {"Environment", "Saved", "Bundled"};

}  // namespace

std::string_view calendar_access_name(calendar::CalendarAccess access) {
  return access_names[static_cast<std::size_t>(access)];
}

json::Read<calendar::CalendarAccess> CalendarAccessNameCodec::read(json::Reader& r) {
  auto index = json::read_unit_enum(r, access_names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<calendar::CalendarAccess>(*index);
}

void CalendarAccessNameCodec::write_into(calendar::CalendarAccess v, json::Json& out) {
  out = std::string(calendar_access_name(v));
}

json::Json CalendarAccessNameCodec::write(calendar::CalendarAccess v) { return std::string(calendar_access_name(v)); }

std::string_view oauth_client_source_name(OAuthClientSource source) {
  return source_names[static_cast<std::size_t>(source)];
}

std::string oauth_client_identity(OAuthClientSource source, std::string_view client_id) {
  return fmt::format("{}:{}", oauth_client_source_name(source), client_id);
}

}  // namespace orvane::desktop_state::google_calendar
