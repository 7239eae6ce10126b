// The event log's and the webhooks' after-write hooks: a finished meeting's insights
// on the event log (the structured summary's decisions, action items, commitments and
// open questions, with the written note's path as the meeting, its title and its
// attendees), and the meeting-ready notice that signs and sends the webhooks.
#pragma once

#include <memory>

#include "orvane/note/after_write.hpp"

namespace orvane::events_automations {

// "insights"; a note without a structured summary records nothing.
std::shared_ptr<const note::AfterWriteHook> insights_hook();

// "meeting-ready notice": the meeting.ready event and its webhook deliveries, started
// in the background (`wait_for_deliveries` waits for them) once the note is final.
std::shared_ptr<const note::AfterWriteHook> meeting_ready_hook();

}  // namespace orvane::events_automations
