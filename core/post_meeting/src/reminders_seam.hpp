// The reminders file's test seam: a hook point between the new file's write and its
// taking the old one's place, where a test plays a calendar program saving the file.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::post_meeting::seam {

struct RemindersSeamTag;
using Points = base::util::Seam<RemindersSeamTag>;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

}  // namespace orvane::post_meeting::seam
