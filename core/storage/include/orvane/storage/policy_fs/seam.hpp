// The file layer's test seam: hook points between two filesystem steps.
#pragma once

#include <string_view>

#include "orvane/base/util/seam.hpp"

namespace orvane::policy_fs::seam {

struct Tag;
using Points = util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline Hook& current_hook() { return Points::current_hook(); }
inline void reach(std::string_view point) { Points::reach(point); }

}  // namespace orvane::policy_fs::seam
