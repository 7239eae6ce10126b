// The after-write hook that records a finished meeting's insights on the event log:
// the structured summary's decisions, action items, commitments and open questions,
// with the written note's path as the meeting, its title and its attendees.
#pragma once

#include <memory>

#include "orvane/note/after_write.hpp"

namespace orvane::events_automations {

// "insights"; a note without a structured summary records nothing.
std::shared_ptr<const note::AfterWriteHook> insights_hook();

}  // namespace orvane::events_automations
