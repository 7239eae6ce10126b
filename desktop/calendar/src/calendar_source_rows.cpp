// The calendar commands over the calendar record and the calendar settings.
#include "orvane/desktop_calendar/calendar_source_rows.hpp"

#include "orvane/desktop_calendar/calendar_settings.hpp"
#include "orvane/desktop_calendar/calendar_sources.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_main/calendar_errors.hpp"

namespace orvane::desktop_calendar {
namespace {

namespace dd = desktop_dispatch;
namespace gc = google_calendar;
using namespace std::chrono_literals;

std::expected<void, UserError> answer(std::expected<void, gc::CalendarError> done) {
  if (!done) return std::unexpected(desktop_main::google_calendar::calendar_user_error(done.error().text()));
  return {};
}

}  // namespace

void bind_calendar_source_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  rows.bind("cmd_calendar_refresh", dd::command(dd::key<bool>("full"), [](bool full) {
              const std::uint64_t pass = calendar_feed::wake_calendar_watch(full ? 1 : 0);
              (void)calendar_feed::process_refresh_slot().wait_for(pass, calendar_refresh_wait);
            }));
  rows.bind("cmd_set_calendar_preferences",
            dd::command(dd::optional_key<std::vector<std::string>>("selectedCalendarIds"),
                        dd::key<bool>("reminderEnabled"),
                        [settings](std::optional<std::vector<std::string>> ids, bool reminder) {
                          return answer(commands::set_calendar_preferences(*settings, std::move(ids), reminder));
                        }));
  rows.bind("cmd_upcoming_meetings",
            dd::command([settings] { return commands::upcoming_meetings_answer(gc::merged_events_future(settings)); }));
  rows.bind("cmd_calendar_snapshot",
            dd::command([settings] { return commands::calendar_snapshot_answer(gc::merged_events_future(settings)); }));
  rows.bind("cmd_calendar_sources", dd::command([settings] { return gc::sources_status(settings); }));
  rows.bind("cmd_calendar_set_source_enabled",
            dd::command(dd::key<std::string>("source"), dd::key<bool>("enabled"),
                        [settings](const std::string& source, bool enabled) -> std::expected<json::Json, UserError> {
                          if (auto done = answer(gc::set_calendar_sources(*settings, source, enabled)); !done)
                            return std::unexpected(std::move(done.error()));
                          return gc::sources_status(settings);
                        }));
  rows.bind("cmd_calendar_set_provider",
            dd::command(dd::key<std::string>("provider"), [settings](const std::string& provider) {
              return answer(gc::set_calendar_provider(*settings, provider));
            }));
  rows.bind("cmd_calendar_set_visible_calendars",
            dd::command(dd::key<std::string>("source"), dd::optional_key<std::vector<std::string>>("calendarIds"),
                        [settings](const std::string& source, std::optional<std::vector<std::string>> ids) {
                          return answer(gc::set_visible_calendars(*settings, source, std::move(ids)));
                        }));
  rows.bind("cmd_google_calendar_retry_credentials", dd::command([settings] {
              gc::invalidate_cache();
              return commands::calendar_snapshot_answer(gc::read_calendar_sources(settings, 30s, 30s));
            }));
}

}  // namespace orvane::desktop_calendar
