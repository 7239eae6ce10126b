// The calendar store the helper reads: the access state, the calendars and the events
// of a time window. The helper's logic sees only this interface, so it runs the same
// over the iCalendar folder and over a store a test fills.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::calsnap {

// Access states keep the numbers callers and older helpers know them by.
inline constexpr int access_not_determined = 0;
inline constexpr int access_restricted = 1;
inline constexpr int access_denied = 2;
inline constexpr int access_full = 3;
inline constexpr int access_write_only = 4;

// Instants are seconds since 1970-01-01 UTC, fractions allowed, as "now" arrives.
using Instant = double;

struct StoreCalendar {
  std::string id;
  std::string title;
  std::string account;
};

struct StoreAttendee {
  std::optional<std::string> name;
  bool is_current_user = false;
  bool declined = false;
};

struct StoreEvent {
  bool all_day = false;
  bool cancelled = false;
  std::vector<StoreAttendee> attendees;
  std::optional<std::string> external_id;
  std::optional<std::string> event_id;
  std::optional<std::string> title;
  Instant start = 0;
  Instant end = 0;
  std::optional<std::string> url;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::shared_ptr<const StoreCalendar> calendar;
  // Where the event is written, for warnings: "team/x.ics line 12".
  std::string origin;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // One of the access numbers above; asks nothing of the user.
  virtual int authorization_status() const = 0;
  // Whether the store may be read in full.
  virtual bool request_full_access() = 0;
  virtual std::vector<StoreCalendar> calendars() = 0;
  // The events that overlap [start, end), over all calendars, in the store's order.
  virtual std::vector<StoreEvent> events_between(Instant start, Instant end) = 0;
};

}  // namespace orvane::calsnap
