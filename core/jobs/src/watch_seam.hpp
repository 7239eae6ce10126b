// Points of the watcher's file steps where tests act: between moving a watched file and
// moving its sidecar (to make the sidecar's move fail), and between the two size
// readings of the settle check (to grow the file there, whatever the machine's load).
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::jobs::watch {

struct WatchMoveSeamTag;
using WatchMoveSeam = base::util::Seam<WatchMoveSeamTag>;

}  // namespace orvane::jobs::watch
