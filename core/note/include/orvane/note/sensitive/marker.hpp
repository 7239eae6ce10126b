// One timestamped remark of a sensitive (unrecorded) meeting: an element of the
// `markers` list of the sensitive-session record.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::sensitive {

// `timestamp` is held in local time. Readers name the record "SensitiveMarker", as the
// session file's format does; the event that announces one is events::SensitiveMarker.
struct Marker {
  base::timefmt::DateTime timestamp;
  std::string text;

  static const json::Record<Marker>& json_record();
  bool operator==(const Marker&) const = default;
};

// The marker `add_marker` appends: the remark trimmed of white space at both ends,
// stamped with `now` in local time.
Marker make_marker(std::string_view text, base::timefmt::Clock::time_point now = base::timefmt::Clock::now());

}  // namespace orvane::note::sensitive
