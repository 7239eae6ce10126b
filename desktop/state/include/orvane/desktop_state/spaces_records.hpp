// The space suggestion as the library's pages read it: {space_id, space_name, score,
// reasons}, a score that is not finite written as null, and null for a meeting no space
// fits. The spaces state's form is the store's own (`meeting_spaces::snapshot_json`).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/space_suggestions.hpp"

namespace orvane::json {

template <>
struct RecordOf<calendar::meeting_spaces::SpaceSuggestion> {
  static const Record<calendar::meeting_spaces::SpaceSuggestion>& get();
};

}  // namespace orvane::json
