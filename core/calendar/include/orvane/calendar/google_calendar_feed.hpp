// The Google Calendar feed the desktop saved after its last good refresh
// (`calendar-cache.json` in the data directory): what it was fetched for, the calendars
// and the events. The desktop restores it after a restart; the dictation hints read its
// events too, through the same reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/calendar/event.hpp"

namespace orvane::calendar {

struct SavedFeed {
  std::uint32_t version = 0;  // the desktop writes 1 and uses only 1
  std::string saved_at;       // RFC 3339 in UTC
  std::vector<std::string> accounts;
  std::optional<std::vector<std::string>> selected_calendar_ids;  // none: no selection made
  std::vector<json::Json> calendars;                              // kept as the refresh built them
  std::vector<CalendarEvent> events;

  bool operator==(const SavedFeed&) const = default;
  static const json::Record<SavedFeed>& json_record();
};

inline constexpr std::uint32_t saved_feed_version = 1;

std::filesystem::path saved_feed_path();  // data directory / "calendar-cache.json"

// The file as one compact JSON text, through the data directory's durable writer.
base::util::StateFile<SavedFeed> saved_feed_file(const std::filesystem::path& path);

// The feed as it is on disk, changing nothing; none when it is missing or unusable.
std::optional<SavedFeed> read_saved_feed(const std::filesystem::path& path);

}  // namespace orvane::calendar
