// The projection's test seam: hook points between two steps of a capture.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::graph_projection {

struct ProjectionSeamTag;
using projection_seam = base::util::Seam<ProjectionSeamTag>;

}  // namespace orvane::graph_projection
