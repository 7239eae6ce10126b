// Stage progress of a desktop processing run, in the pipeline's own stage words.
#include "orvane/desktop_recording/processing_progress.hpp"

#include "orvane/pipeline/one_shot.hpp"

namespace orvane::desktop_recording::processing {

std::optional<std::string_view> stage_progress_text(int stage) {
  switch (stage) {
    case 1: return pipeline::stage_text(pipeline::PipelineStage::Diarizing);
    case 2: return pipeline::stage_text(pipeline::PipelineStage::Summarizing);
    case 3: return pipeline::stage_text(pipeline::PipelineStage::Saving);
    default: return std::nullopt;
  }
}

void report_stage(const StageProgress& progress, int stage) {
  const auto text = stage_progress_text(stage);
  if (!text) return;
  if (progress.status_line) progress.status_line->set(std::string(*text));
  // Other programs only show this; the run itself must go on without it.
  (void)storage::pid::set_processing_status(std::string(*text), progress.mode, progress.title, std::nullopt, 0);
}

}  // namespace orvane::desktop_recording::processing
