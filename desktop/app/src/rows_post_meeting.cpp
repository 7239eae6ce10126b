// After the meeting: the post-meeting panel over the program's opener and task runtime,
// the meeting links a later start hands over, and the phone inbox with its watcher over
// the real folder watcher.
#include <cstdlib>

#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_settings.hpp"
#include "orvane/desktop_calendar/meeting_links.hpp"
#include "orvane/desktop_library/mobile_capture.hpp"
#include "orvane/desktop_library/post_meeting.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/jobs_worker/watch_pipeline.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

namespace {

std::expected<void, WatchError> run_folder_watcher(const config::Config& config, const std::atomic<bool>& stop) {
  namespace watch = jobs_worker::watch;
  return watch::run_until(std::nullopt, config, stop, watch::default_watch_services());
}

}  // namespace

std::optional<std::filesystem::path> program_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::nullopt;
  return std::filesystem::path(home);
}

desktop_library::mobile_capture::MobileCaptureServices mobile_capture_services(const StartedApp& app) {
  desktop_library::mobile_capture::MobileCaptureServices s;
  s.settings = app.settings;
  s.home = program_home;
  s.watcher = app.managed.mobile_watcher;
  s.run_watcher = run_folder_watcher;
  s.other_watcher_running = [] { return jobs_worker::watch::watcher_running(); };
  s.shortcut_url = PELLUM_PHONE_SHORTCUT_URL;
  return s;
}

desktop_calendar::commands::MeetingLinkServices meeting_link_services(
    const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    std::shared_ptr<const desktop_state::Settings> settings) {
  desktop_calendar::commands::MeetingLinkServices links;
  links.settings = std::move(settings);
  links.show_main_window = [shell, &main_window] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, main_window);
  };
  links.emit_open = [shell] {
    if (auto* running = shell()) (void)running->emit("meeting-link:open", "null");
  };
  return links;
}

std::function<void(const std::vector<std::string>&)> meeting_link_opener(
    const ShellAccess& shell, const desktop_main::commands::MainWindowServices& main_window,
    std::shared_ptr<const desktop_state::Settings> settings) {
  return [shell, main_window, settings = std::move(settings)](const std::vector<std::string>& urls) {
    desktop_calendar::commands::open_meeting_link(urls, meeting_link_services(shell, main_window, settings));
  };
}

desktop_library::post_meeting::PostMeetingServices post_meeting_services(const RowServices& services) {
  return {services.app.settings, program_opener(), services.runtime,
          desktop_calendar::google_calendar::system_calendars_folder};
}

void bind_post_meeting_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop_library::post_meeting::bind_post_meeting_rows(rows, post_meeting_services(services));
  desktop_calendar::commands::bind_meeting_link_rows(rows);
  desktop_library::mobile_capture::bind_mobile_capture_rows(rows, mobile_capture_services(services.app));
}

}  // namespace orvane::desktop_app
