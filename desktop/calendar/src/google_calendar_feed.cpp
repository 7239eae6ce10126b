#include "orvane/desktop_calendar/google_calendar_feed.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_calendar::google_calendar {

namespace fs = std::filesystem;
namespace tf = base::timefmt;

namespace {

constexpr auto look_ahead = std::chrono::seconds(172'800);

std::optional<TimePoint> instant(const std::string& text) {
  auto parsed = tf::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return tf::to_time_point(*parsed);
}

}  // namespace

std::vector<std::string> connected_accounts(const config::CalendarConfig& settings) {
  std::vector<std::string> ids;
  for (const auto& account : settings.google_accounts) ids.push_back(account.id);
  return ids;
}

void save_feed(const fs::path& file, std::vector<std::string> accounts,
               std::optional<std::vector<std::string>> selection, std::vector<json::Json> calendars,
               std::vector<calendar::CalendarEvent> events, TimePoint now) {
  const calendar::SavedFeed feed{calendar::saved_feed_version, tf::format_rfc3339_z(tf::to_utc(now)),
                                 std::move(accounts),          std::move(selection),
                                 std::move(calendars),         std::move(events)};
  if (auto saved = calendar::saved_feed_file(file).save(feed); !saved)
    fmt::print(stderr, "[calendar] could not save the last calendar state: {}\n", saved.error().text());
}

std::optional<RestoredFeed> usable_feed(const calendar::SavedFeed& feed, const config::CalendarConfig& settings,
                                        TimePoint now) {
  if (feed.version != calendar::saved_feed_version) return std::nullopt;
  if (!tf::parse_rfc3339(feed.saved_at)) return std::nullopt;
  if (feed.accounts != connected_accounts(settings)) return std::nullopt;
  if (feed.selected_calendar_ids != settings.selected_calendar_ids) return std::nullopt;
  RestoredFeed restored{{}, feed.calendars, feed.saved_at};
  std::ranges::copy_if(feed.events, std::back_inserter(restored.events),
                       [&](const calendar::CalendarEvent& e) { return calendar_feed::in_event_window(e, now); });
  return restored;
}

std::optional<RestoredFeed> restore_feed(const fs::path& file, const config::CalendarConfig& settings,
                                         TimePoint now) {
  const auto sources = settings.enabled_sources();
  if (std::ranges::find(sources, config::CalendarSource::Google) == sources.end()) return std::nullopt;
  if (settings.google_accounts.empty()) return std::nullopt;
  const auto stored = calendar::saved_feed_file(file);
  if (!base::util::exists_no_follow(file)) return std::nullopt;
  auto loaded = desktop_state::logged_value(stored, stored.load(), "calendar");
  if (!loaded) return std::nullopt;
  return usable_feed(*loaded, settings, now);
}

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::calendar_feed {

bool in_event_window(const calendar::CalendarEvent& event, google_calendar::TimePoint at) {
  const auto end = google_calendar::instant(event.end);
  const auto start = google_calendar::instant(event.start);
  return end && start && at < *end && *start <= at + google_calendar::look_ahead;
}

}  // namespace orvane::desktop_calendar::calendar_feed
