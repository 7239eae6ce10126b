// The desktop's two commands around a sensitive meeting (one documented without any
// audio): starting the session, and stopping it into a meeting note that is then handed
// to the assistant terminal for a debrief. The session itself is the note format's
// (`note::sensitive`); the assistant terminal comes in through the services.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::desktop_library::commands {

struct SensitiveMeetingServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Opens the assistant terminal session in meeting mode for the note.
  std::function<std::expected<void, LibraryError>(const std::filesystem::path& note)> start_assistant_meeting;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // The program that the terminal session `id` runs, none without that session; read
  // under the terminal manager's lock.
  std::function<std::optional<std::string>(std::string_view id)> session_program;
  std::function<std::expected<void, LibraryError>(std::string_view id, std::string_view input)> write_to_session;
};

// {id, title, startedAt}: the new session, its start in RFC 3339 with its offset; the
// session's refusal (a capture runs, a session is already active). An earlier session
// whose owner died is saved first, and its note is told as "Sensitive meeting saved".
std::expected<nlohmann::json, note::sensitive::SensitiveError> sensitive_start(const SensitiveMeetingServices& services,
                                                                               const std::optional<std::string>& title);

// Ends the session into its note, opens the assistant terminal on it and asks for the
// debrief: {path, title, debrief "pending"}. Only the session's own errors fail it; a
// terminal that does not open becomes the notification "Sensitive meeting saved".
std::expected<nlohmann::json, note::sensitive::SensitiveError> sensitive_stop(const SensitiveMeetingServices& services);

// What is typed into the assistant terminal: for a plain shell ("sh", "zsh", "bash",
// "fish") a here-document that prints the request, else the request as one line.
std::string debrief_input(std::string_view program);

}  // namespace orvane::desktop_library::commands

namespace orvane::desktop_library {

// cmd_sensitive_start {title?}, cmd_sensitive_stop.
void bind_sensitive_meeting_rows(desktop_dispatch::Rows& rows, const commands::SensitiveMeetingServices& services);

}  // namespace orvane::desktop_library
