// The calendar store on Linux: iCalendar files in one folder. Each "*.ics" file is a
// calendar (its id the file's stem, its title X-WR-CALNAME or the stem); each
// subfolder of "*.ics" files is one too, as vdir sync tools write them (its title the
// folder's "displayname"). Every calendar belongs to the account "Local". The folder
// missing means the user has not set calendars up ("not-determined"); a folder that
// cannot be read is "denied".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "read_budget.hpp"
#include "store.hpp"

namespace orvane::calsnap {

inline constexpr std::string_view local_account = "Local";
// A calendar file larger than this is passed over with a warning: calendars of years
// of meetings are a few tens of megabytes.
inline constexpr std::uintmax_t max_calendar_file_bytes = 256ull << 20;
// Calendars and vdir items read at most; past either the rest is passed over with a
// warning.
inline constexpr std::size_t max_calendars = 1000;
inline constexpr std::size_t max_items_per_folder = 200'000;
// Instances of one recurring event within one window, over all its rules; a rule that
// repeats every second over a window of days stops here, with a warning.
inline constexpr std::size_t max_instances_per_event = 10'000;
// Dates one event's rules are walked through before the window ends, when they cannot
// start at the window (a rule with a COUNT starts at its first instance).
inline constexpr std::size_t max_rule_steps = 250'000;
// RRULEs read of one event; calendars write one.
inline constexpr std::size_t max_rules_per_event = 16;
// Rule dates walked in one reading, over all events and zones: about a second.
inline constexpr std::size_t max_run_steps = 1'500'000;

// The helper answers within this, with what it read by then: its caller's limit is 3 s,
// and starting, printing and the caller's reading need the rest.
inline constexpr std::chrono::milliseconds answer_within{2000};

class IcsCalendarStore : public CalendarStore {
 public:
  // `user_emails`: the addresses that make an attendee the current user.
  IcsCalendarStore(std::filesystem::path folder, std::vector<std::string> user_emails);

  int authorization_status() const override;
  bool request_full_access() override;
  std::vector<StoreCalendar> calendars() override;
  std::vector<StoreEvent> events_between(Instant start, Instant end) override;

  const std::filesystem::path& folder() const { return folder_; }

  // Each reading ends at `deadline` with what it has read by then, and says so.
  void set_deadline(ReadBudget::Clock::time_point deadline) { deadline_ = deadline; }
  // What the last reading had to say, also printed on stderr as it was said.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  void read_window(Instant start, Instant end, ReadBudget& budget, std::vector<StoreEvent>& events);

  std::filesystem::path folder_;
  std::vector<std::string> user_emails_;  // lower-cased
  std::optional<ReadBudget::Clock::time_point> deadline_;
  std::vector<std::string> warnings_;
};

// The folder the helper reads: "calendars" in the data directory.
std::filesystem::path calendars_folder();

}  // namespace orvane::calsnap
