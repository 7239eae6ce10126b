// The errors of the decode budgets. Each is a resource failure (OutOfMemory) whatever
// its cause, so callers treat a hostile file and an exhausted machine alike; only the
// diarization deadline is a timeout.
#pragma once

#include "orvane/base/io_error.hpp"

namespace orvane::storage::audio_budget {

inline IoError budget_error(const char* message) { return IoError(IoErrorKind::OutOfMemory, message); }

inline IoError deadline_exceeded() { return budget_error("audio decode deadline exceeded"); }
inline IoError dimensions_exceeded() { return budget_error("audio stream dimensions exceed the resource budget"); }

}  // namespace orvane::storage::audio_budget
