// The child-process test seam: hook points of a run or of the helper reaper.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::process::seam {

struct Tag;
using Points = util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline Hook& current_hook() { return Points::current_hook(); }
inline void reach(std::string_view point) { Points::reach(point); }

}  // namespace orvane::process::seam
