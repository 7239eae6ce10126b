// The after-write hook that records a finished meeting's insights on the event log:
// the structured summary's decisions, action items, commitments and open questions,
// with the written note's path as the meeting, its title and its attendees.
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::pipeline {

// Named `hooks::insights`; a run without a structured summary records nothing.
AfterWriteHook insights_hook();

}  // namespace orvane::pipeline
