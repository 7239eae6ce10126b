// The event log's test seams: the clock that stamps events and names rotated files, so
// a test can make two rotations fall in one millisecond, and hook points: right before
// a rotation's rename, where a test can take the name first, and once a read has opened
// the log files ("read.opened"), where a test can grow a log being read.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::events::seam {

struct ClockTag;
using ScopedClock = base::util::SeamClock<ClockTag>::Scoped;

inline auto now() { return base::util::SeamClock<ClockTag>::now(); }

struct PointTag;
using ScopedHook = base::util::Seam<PointTag>::ScopedHook;

inline void reach(std::string_view point) { base::util::Seam<PointTag>::reach(point); }

}  // namespace orvane::events::seam
