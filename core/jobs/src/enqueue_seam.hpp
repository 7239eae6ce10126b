// Points between the steps of an enqueue, where tests break the next step.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::jobs {

struct EnqueueSeamTag;
using EnqueueSeam = base::util::Seam<EnqueueSeamTag>;

}  // namespace orvane::jobs
