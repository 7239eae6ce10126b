// The event log's test seam: the clock that stamps events and names rotated files, so
// a test can make two rotations fall in one millisecond.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::events::seam {

struct ClockTag;
using ScopedClock = util::SeamClock<ClockTag>::Scoped;

inline auto now() { return util::SeamClock<ClockTag>::now(); }

}  // namespace orvane::events::seam
