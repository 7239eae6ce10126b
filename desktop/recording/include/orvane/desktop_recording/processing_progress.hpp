// The progress a desktop processing run reports after transcription: stage 1 (speaker
// identification), 2 (summary) and 3 (saving) become the application's status line and
// the stage of the processing status file other programs read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_state/app_state.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_recording::processing {

// "Identifying speakers...", "Generating summary...", "Saving..."; none for a number
// that names no stage.
std::optional<std::string_view> stage_progress_text(int stage);

// What one run reports into: the status line (the state's `status_text`) and what
// the status file says of the run besides its stage.
struct StageProgress {
  desktop_state::Shared<std::optional<std::string>> status_line;
  std::optional<storage::RecordingMode> mode;
  std::optional<std::string> title;
};

// Sets the status line and writes the status file for `stage`; a status file that
// cannot be written does not stop the run, so its failure is dropped. A number that
// names no stage changes nothing.
void report_stage(const StageProgress& progress, int stage);

}  // namespace orvane::desktop_recording::processing
