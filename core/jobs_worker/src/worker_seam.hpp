// Points between the worker's steps, where tests act: "drained", once the queue was found
// empty and before the worker lets its lock go.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::jobs_worker {

struct WorkerSeamTag;
using WorkerSeam = base::util::Seam<WorkerSeamTag>;

}  // namespace orvane::jobs_worker
