// How a saved note came out of processing, told from its front matter alone: saved in
// full, transcript only, summary incomplete, needs review, no speech, or not
// verifiable. The desktop application picks the notice it shows after a recording
// from this outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace orvane::note::saved_output {

enum class SavedOutputState : std::uint8_t {
  Saved,              // status complete, no processing warnings, no summary problem
  TranscriptSaved,    // status transcript-only: no notes were generated
  SummaryIncomplete,  // the summary step failed or is incomplete
  NeedsReview,        // saved, but some processing needs review
  NoSpeech,           // status no-speech: nothing was heard
  Unverified,         // unreadable, or its front matter does not verify
};

// At most this much of a note is read; a front matter block must close within it.
inline constexpr std::size_t read_budget = 262'144;

// Never fails: a note that cannot be opened, read, delimited or parsed, and a path
// that is not a regular file (a FIFO is never waited on), is Unverified.
SavedOutputState read(const std::filesystem::path& path);

}  // namespace orvane::note::saved_output
