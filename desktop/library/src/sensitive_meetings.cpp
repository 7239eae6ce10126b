// Sensitive meetings from the desktop: the note format's session, the assistant
// terminal's debrief request, and their two rows.
#include "orvane/desktop_library/sensitive_meetings.hpp"

#include <fmt/format.h>

#include <array>

#include <spdlog/spdlog.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/note/sensitive/session.hpp"

namespace orvane::desktop_library::commands {

namespace {

constexpr std::string_view assistant_session = "assistant";
constexpr std::string_view debrief_request = "Run /orvane-debrief for CURRENT_MEETING.md.";

void ask_for_debrief(const SensitiveMeetingServices& s) {
  if (!s.session_program || !s.write_to_session) return;
  const std::optional<std::string> program = s.session_program(assistant_session);
  if (!program) return;
  if (auto written = s.write_to_session(assistant_session, debrief_input(*program)); !written)
    spdlog::warn("[sensitive] the debrief request could not reach the assistant: {}", written.error().text());
}

}  // namespace

std::string debrief_input(std::string_view program) {
  static constexpr std::array<std::string_view, 4> shells = {"sh", "zsh", "bash", "fish"};
  const std::string name = std::filesystem::path(program).filename().string();
  for (const auto shell : shells)
    if (name == shell) return fmt::format("cat <<'__ORVANE__'\n{}\n__ORVANE__\n", debrief_request);
  return fmt::format("{}\n", debrief_request);
}

namespace {

config::Config settings_of(const SensitiveMeetingServices& s) {
  return (s.settings ? s.settings : desktop_state::Settings::program())->load();
}

}  // namespace

std::expected<nlohmann::json, note::sensitive::SensitiveError> sensitive_start(const SensitiveMeetingServices& s,
                                                                               const std::optional<std::string>& title) {
  auto started =
      note::sensitive::start(title ? std::optional<std::string_view>(*title) : std::nullopt, settings_of(s));
  if (!started) return std::unexpected(std::move(started.error()));
  if (!started->recovered.empty() && s.notify)
    s.notify("Sensitive meeting saved", "An earlier sensitive meeting ended without being stopped. It’s in your meetings.");
  const auto& session = started->session;
  return nlohmann::json{{"id", session.id},
                        {"title", session.title},
                        {"startedAt", base::timefmt::format_rfc3339(session.started_at)}};
}

std::expected<nlohmann::json, note::sensitive::SensitiveError> sensitive_stop(const SensitiveMeetingServices& s) {
  const config::Config config = settings_of(s);
  auto stopped = note::sensitive::stop(std::nullopt, config);
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  // The note is saved: from here nothing fails the command.
  std::expected<void, LibraryError> opened = std::unexpected(LibraryError::NoAssistant{});
  if (s.start_assistant_meeting) opened = s.start_assistant_meeting(stopped->path);
  if (!opened) {
    if (s.notify) s.notify("Sensitive meeting saved", opened.error().text());
  } else {
    ask_for_debrief(s);
  }
  // Text with any invalid bytes replaced, so the answer always serializes.
  return nlohmann::json{{"path", base::text::to_valid_utf8(stopped->path.string())},
                        {"title", stopped->title},
                        {"debrief", "pending"}};
}

}  // namespace orvane::desktop_library::commands

namespace orvane::desktop_library {

namespace dd = desktop_dispatch;

void bind_sensitive_meeting_rows(dd::Rows& rows, const commands::SensitiveMeetingServices& services) {
  rows.bind("cmd_sensitive_start", dd::command(dd::optional_key<std::string>("title"),
                                               [services](const std::optional<std::string>& title) {
                                                 return commands::sensitive_start(services, title);
                                               }));
  rows.bind("cmd_sensitive_stop", dd::command([services] { return commands::sensitive_stop(services); }));
}

}  // namespace orvane::desktop_library
