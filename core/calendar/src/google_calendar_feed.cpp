#include "orvane/calendar/google_calendar_feed.hpp"

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"

namespace orvane::calendar {

namespace fs = std::filesystem;

const json::Record<SavedFeed>& SavedFeed::json_record() {
  static const json::Record<SavedFeed> r{"SavedFeed",
                                         {
                                             json::required("version", &SavedFeed::version),
                                             json::required("saved_at", &SavedFeed::saved_at),
                                             json::required("accounts", &SavedFeed::accounts),
                                             json::optional_defaulted("selected_calendar_ids",
                                                                      &SavedFeed::selected_calendar_ids),
                                             json::required("calendars", &SavedFeed::calendars),
                                             json::required("events", &SavedFeed::events),
                                         }};
  return r;
}

namespace {

// A thousand events of a few hundred bytes each, with room to spare.
constexpr std::size_t feed_budget = 16u << 20;

std::string compact(const SavedFeed& feed) { return json::dump(json::write(feed)); }

}  // namespace

fs::path saved_feed_path() { return base::data_dir() / base::data_files::calendar_cache; }

base::util::StateFile<SavedFeed> saved_feed_file(const fs::path& path) {
  return {path,
          {.budget = feed_budget,
           .unreadable = base::util::OnFailure::set_aside,
           .invalid = base::util::OnFailure::set_aside,
           .folder = base::util::MakeFolder::owner_only},
          &base::util::StateFile<SavedFeed>::read_json,
          &compact};
}

std::optional<SavedFeed> read_saved_feed(const fs::path& path) {
  auto found = saved_feed_file(path).read();
  if (!found.exists || !found.value) return std::nullopt;
  return std::move(*found.value);
}

}  // namespace orvane::calendar
