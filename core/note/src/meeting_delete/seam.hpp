// The deletion's test seam: hook points between the durable steps of a deletion, so a
// test can stop the process exactly there and prove that the next deletion recovers.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::meeting_delete::seam {

struct Tag;
using Points = util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline Hook& current_hook() { return Points::current_hook(); }
inline void reach(std::string_view point) { Points::reach(point); }

}  // namespace orvane::meeting_delete::seam
