// The sensitive session's test seams: hook points between two steps of a stop or a
// save, and the clock that start, add_marker and stop read, which a test may fix for
// the calling thread.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::note::sensitive::seam {

struct Tag;
using Points = base::util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

struct ClockTag;
using ScopedClock = base::util::SeamClock<ClockTag>::Scoped;

inline auto now() { return base::util::SeamClock<ClockTag>::now(); }

}  // namespace orvane::note::sensitive::seam
