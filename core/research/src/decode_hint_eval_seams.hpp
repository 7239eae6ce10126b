// What tests may change about a decode-hint run on their own thread.
#pragma once

#include <chrono>

namespace orvane::research::autoresearch {

// The fixed part of ffmpeg's budget for one clip (two minutes unless a test shortens
// it); the clip's own length is added to it.
std::chrono::nanoseconds& clip_budget_base_slot();

}  // namespace orvane::research::autoresearch
