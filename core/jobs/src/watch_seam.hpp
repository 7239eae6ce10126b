// The point between moving a watched file and moving its sidecar, where tests make the
// sidecar's move fail.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::watch {

struct WatchMoveSeamTag;
using WatchMoveSeam = util::Seam<WatchMoveSeamTag>;

}  // namespace orvane::watch
