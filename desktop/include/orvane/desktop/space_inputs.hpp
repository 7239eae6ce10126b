// The change to one meeting space as the spaces page sends it: every key optional,
// and an absent or null key leaves that property as it is (an empty list is a change).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/space_operations.hpp"

namespace orvane::json {

// {name, description, color, keywords, people}
template <>
struct RecordOf<calendar::meeting_spaces::SpaceUpdate> {
  static const Record<calendar::meeting_spaces::SpaceUpdate>& get();
};

}  // namespace orvane::json
