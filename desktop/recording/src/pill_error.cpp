// The texts of the recording pill's errors.
#include "orvane/desktop_recording/pill_error.hpp"

#include "orvane/desktop_recording/recording_pill.hpp"

namespace orvane::desktop_recording::commands {

std::string PillError::text() const {
  struct Visitor {
    std::string operator()(const NotOpen&) const { return std::string(pill_not_open); }
    std::string operator()(const Window& e) const { return e.error.text(); }
    std::string operator()(const SettingsUnreadable& e) const { return e.error.message(); }
    std::string operator()(const SettingsNotSaved& e) const { return e.error.text(); }
    std::string operator()(const LiveFeed& e) const { return e.error.text(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::desktop_recording::commands
