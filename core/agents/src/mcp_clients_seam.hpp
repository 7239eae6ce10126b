// The client registration's test seams: a hook point just before the settings file is
// read again ahead of the rename, and the clock that names backup copies.
#pragma once

#include <string_view>

#include "orvane/agents/agents_error.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::agents::pellum_mcp_clients::seam {

struct Tag;
using Points = base::util::Seam<Tag>;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

struct ClockTag;
using ScopedClock = base::util::SeamClock<ClockTag>::Scoped;

inline auto now() { return base::util::SeamClock<ClockTag>::now(); }

}  // namespace orvane::agents::pellum_mcp_clients::seam
