// The calendar settings' writes and the calendar visibility rule.
#include "orvane/desktop_calendar/calendar_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "orvane/base/paths.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

using config::CalendarSource;

// Under the settings lock: strict load, change, save. A lenient load would save the
// defaults over a file it could not read, so such a file refuses the change and stays.
std::expected<void, CalendarError> change_settings(const desktop_state::Settings& settings, std::string_view failed,
                                                   const std::function<void(config::CalendarConfig&)>& change) {
  const auto path = settings.path();
  auto loaded = settings.load_strict();
  if (!loaded) return std::unexpected(CalendarError::Fixed{failed});
  change(loaded->calendar);
  if (!loaded->save_to(path)) return std::unexpected(CalendarError::Fixed{failed});
  return {};
}

// The Google events the calendar store and the saved feed hold are the old settings'.
void drop_google_events() {
  calendar::set_google_events({});
  std::error_code ignored;
  std::filesystem::remove(calendar_cache_path(), ignored);
}

bool holds(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

}  // namespace

std::optional<CalendarSource> source_word(std::string_view text) { return config::calendar_source_from_name(text); }

std::filesystem::path system_calendars_folder() { return base::data_dir() / "calendars"; }

std::expected<void, CalendarError> set_calendar_sources(const desktop_state::Settings& settings,
                                                        std::string_view source, bool enabled) {
  const auto word = source_word(source);
  if (!word) return std::unexpected(CalendarError::Fixed{choose_calendar_source});
  const std::lock_guard held(settings_lock());
  if (auto changed = change_settings(settings, sources_save_failed,
                                     [&](config::CalendarConfig& c) { c.set_source_enabled(*word, enabled); });
      !changed)
    return changed;
  if (*word == CalendarSource::Macos && enabled)
    if (auto made = base::ensure_data_dir({"calendars"}); !made)
      fmt::print(stderr, "[calendar] could not make the calendars folder {}: {}\n", system_calendars_folder().string(),
                 made.error().text());
  if (*word != CalendarSource::Google) return {};
  bump_settings_generation();
  if (!enabled) {
    lock_feed_state().state = GoogleCalendarState{};
    drop_google_events();
  }
  return {};
}

std::expected<void, CalendarError> set_calendar_provider(const desktop_state::Settings& settings,
                                                         std::string_view provider) {
  const std::lock_guard held(settings_lock());
  std::optional<CalendarSource> chosen;
  if (!provider.empty()) {
    chosen = source_word(provider);
    // A text of spaces only is a word, not the empty choice.
    if (!chosen) return std::unexpected(CalendarError::Fixed{choose_calendar_source});
  }
  if (auto changed = change_settings(settings, provider_save_failed,
                                     [&](config::CalendarConfig& c) { c.set_exclusive_provider(chosen); });
      !changed)
    return changed;
  bump_settings_generation();
  drop_google_events();
  return {};
}

std::expected<void, CalendarError> set_visible_calendars(const desktop_state::Settings& settings,
                                                         std::string_view source,
                                                         std::optional<std::vector<std::string>> calendar_ids) {
  const auto word = source_word(source);
  if (!word) return std::unexpected(CalendarError::Fixed{choose_calendar_source});
  const std::lock_guard held(settings_lock());
  if (auto changed =
          change_settings(settings, selection_save_failed,
                          [&](config::CalendarConfig& c) { c.set_visible_calendars(*word, std::move(calendar_ids)); });
      !changed)
    return changed;
  bump_settings_generation();
  return {};
}

bool is_calendar_visible(const config::CalendarConfig& settings, std::string_view source,
                         std::string_view calendar_id) {
  const auto word = source_word(source);
  if (!word) return true;
  const auto enabled = settings.enabled_sources();
  if (std::ranges::find(enabled, *word) == enabled.end()) return false;
  const auto& selected = settings.selected_calendar_ids;
  if (!calendar_id.empty() && selected && holds(settings.selection_sources, config::calendar_source_name(*word)) &&
      !holds(*selected, calendar_id))
    return false;
  if (*word == CalendarSource::Macos) return true;
  const auto separator = calendar_id.find("::");
  if (separator == std::string_view::npos) return true;
  const std::string_view account = calendar_id.substr(0, separator);
  return std::ranges::any_of(settings.google_accounts, [&](const auto& a) { return a.id == account; });
}

}  // namespace orvane::desktop_calendar::google_calendar

namespace orvane::desktop_calendar::commands {

std::expected<void, google_calendar::CalendarError> set_calendar_preferences(
    const desktop_state::Settings& settings, std::optional<std::vector<std::string>> selected_calendar_ids,
    bool reminder_enabled) {
  {
    const std::lock_guard held(google_calendar::settings_lock());
    const auto path = settings.path();
    // Strict, as every calendar settings write: the defaults never replace a file that
    // did not load.
    auto loaded = settings.load_strict();
    if (!loaded) return std::unexpected(google_calendar::CalendarError::PreferencesUnreadable{loaded.error()});
    if (selected_calendar_ids) loaded->calendar.set_window_selection(std::move(*selected_calendar_ids));
    loaded->calendar.reminder_enabled = reminder_enabled;
    if (auto saved = loaded->save_to(path); !saved)
      return std::unexpected(google_calendar::CalendarError::PreferencesNotSaved{std::move(saved.error())});
  }
  google_calendar::invalidate_cache();
  return {};
}

}  // namespace orvane::desktop_calendar::commands
