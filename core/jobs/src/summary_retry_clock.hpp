// The wall clock of the summary retry queue, which tests fix.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::summary_retry {

struct RetryClockTag;
using RetryClock = util::SeamClock<RetryClockTag>;

}  // namespace orvane::summary_retry
