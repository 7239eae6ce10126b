// A continued call on the job queue: the continuing job takes the first segment's audio
// and what belongs to the whole call (note, title, start, calendar event, call
// application) and remembers the pause between the two.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/jobs/jobs.hpp"

namespace orvane::jobs {

// For the job `id` whose `continues_job` names an earlier job: joins the earlier
// segment's audio into this job's capture, logs the step "call_end_undo_join", clears
// `continues_job` and stores the job with what it takes over. A failed join leaves the
// job its own audio and fields (still clearing `continues_job`), as processing goes on
// either way. Nothing when the job is gone; the job unchanged when it continues
// nothing; an error only when the job cannot be stored.
std::expected<std::optional<ProcessingJob>, IoError> join_continued_call(std::string_view id);

// When a call's job is queued while its call end is offered for undo: keeps a copy of
// its live coverage, which processing may replace before a continuation arrives.
// Failures are ignored.
void keep_coverage_for_undo(const ProcessingJob& job);

}  // namespace orvane::jobs
