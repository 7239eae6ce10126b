// The sensitive session's test seam: hook points between two steps of a stop or a save.
#pragma once

#include <string_view>

#include "util/seam.hpp"

namespace orvane::sensitive::seam {

struct Tag;
using Points = util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

}  // namespace orvane::sensitive::seam
