// The filters every finished note passes before any webhook receives it, in a fixed
// order, and the choice of the newest finished note for a test delivery.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "orvane/config/config.hpp"
#include "orvane/events_automations/automation_error.hpp"
#include "orvane/events_automations/payload.hpp"

namespace orvane::events_automations {

// Why a note is not sent. `TooShort` without a length: the length is unknown.
struct Skip {
  struct Restricted {};
  struct NotMeeting {
    std::string type;
  };
  struct TooShort {
    std::optional<std::uint64_t> length;
    std::uint64_t minimum = 0;
  };
  struct NoCalendarEvent {};
  struct NoMatch {};
  std::variant<Restricted, NotMeeting, TooShort, NoCalendarEvent, NoMatch> reason;

  // The whole display sentence (no prefix, no full stop).
  std::string text() const;
};

// None when every test passes, else the first that fails.
std::optional<Skip> check_conditions(const ReadyMeeting& meeting, const config::AutomationsConfig& automations);

// How the newest note is picked automatically.
struct LatestMeetingFilter {
  bool meetings_only = false;
  // With false, restricted and private notes are passed over: an automatic choice
  // must not pick what the user has not allowed to be sent.
  bool allow_restricted = true;
};

// The note with the latest `date` in the meetings folder, then its `memos` folder;
// entries by name, within the standard corpus budget. A folder over that budget is an
// error naming it, never a partial answer.
std::expected<std::optional<std::filesystem::path>, AutomationError> latest_meeting(const config::Config& config,
                                                                                    LatestMeetingFilter filter);

}  // namespace orvane::events_automations
