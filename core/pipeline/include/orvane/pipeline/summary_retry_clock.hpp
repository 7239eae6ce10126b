// The wall clock of the summary retry queue, which tests fix.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::pipeline::summary_retry {

struct RetryClockTag;
using RetryClock = base::util::SeamClock<RetryClockTag>;

}  // namespace orvane::pipeline::summary_retry
