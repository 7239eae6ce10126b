// One timestamped remark of a sensitive (unrecorded) meeting: an element of the
// `markers` list of the sensitive-session record.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::sensitive {

// `timestamp` is held in local time.
struct SensitiveMarker {
  base::timefmt::DateTime timestamp;
  std::string text;

  static const json::Record<SensitiveMarker>& json_record();
  bool operator==(const SensitiveMarker&) const = default;
};

// The marker `add_marker` appends: the remark trimmed of white space at both ends,
// stamped with `now` in local time.
SensitiveMarker make_marker(std::string_view text, base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

}  // namespace orvane::note::sensitive
