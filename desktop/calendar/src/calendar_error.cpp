// The texts of the calendar's errors.
#include "orvane/desktop_calendar/calendar_error.hpp"

namespace orvane::desktop_calendar::google_calendar {

std::string CalendarError::text() const {
  struct Visitor {
    std::string operator()(const Fixed& e) const { return std::string(e.sentence); }
    std::string operator()(const Api& e) const { return e.error.message; }
    std::string operator()(const BrowserNotOpened& e) const { return e.reason; }
    std::string operator()(const PreferencesUnreadable& e) const { return "Could not save " + e.error.message(); }
    std::string operator()(const PreferencesNotSaved& e) const { return "Could not save " + e.error.text(); }
    std::string operator()(const NotesUnsearched& e) const { return e.error.text(); }
    std::string operator()(const SelectionNotWritten& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::desktop_calendar::google_calendar
