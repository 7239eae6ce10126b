// The wall clock private names are made from, which a test may fix to make names
// predictable (and so take them all beforehand).
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::knowledge {

struct KnowledgeClockTag;
using knowledge_clock = base::util::SeamClock<KnowledgeClockTag>;

}  // namespace orvane::knowledge
