// The events appended for a note the pipeline wrote: they carry the written note's
// path, title, word count and content type, so they are built above the event log.
#pragma once

#include <string>

#include "orvane/events/kinds.hpp"
#include "orvane/note/artifacts.hpp"

namespace orvane::note {

events::OrvaneEvent audio_processed_event(const markdown::WriteResult& note, std::string source_path);
events::OrvaneEvent recording_completed_event(const markdown::WriteResult& note, std::string duration);

}  // namespace orvane::note
