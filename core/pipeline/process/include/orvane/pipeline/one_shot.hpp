// One finished capture to one complete note in a single call: admission, native-call
// stems, transcription with hints, speakers, summary, title, items, warnings, the
// write, then the updates that follow a written note. The desktop's retry of a failed
// recording, the folder watcher and a call's continuation each pass their own progress
// reporter. Only admission, the stems, transcription and the write can fail the call.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/pipeline/private_audio.hpp"
#include "orvane/pipeline/services.hpp"

namespace orvane::pipeline {

// Points between steps where a test can act: "transcribed", "summarized", "written".
struct OneShotSeamTag {};
using OneShotSeam = util::Seam<OneShotSeamTag>;

enum class PipelineStage { Transcribing, Diarizing, Summarizing, Saving };

// "Transcribing...", "Identifying speakers...", "Generating summary...", "Saving...".
std::string_view stage_text(PipelineStage stage);

using StageReporter = std::function<void(PipelineStage)>;

struct CaptureDetails {
  std::optional<std::string> device;
  std::optional<std::string> source;
  std::optional<timefmt::DateTime> captured_at;
};

// Sealed private audio handed over with the capture's own format hint (an extension).
struct PrivateAudioInput {
  PrivateAudio audio;
  std::optional<std::string> format_hint;
};

struct CaptureSidecar {
  std::optional<CaptureDetails> details;
  std::optional<std::string> template_name;
  std::optional<PrivateAudioInput> private_audio;
};

// The summarization engine a run uses: "none" reads as "pellum-ai" when the hosted
// gateway was resolved for it.
std::string effective_summarization_engine(const Config& config, bool gateway_resolved);

// The written note's record, at its final path (after a title rename).
std::expected<markdown::WriteResult, OrvaneError> process_with_progress_and_sidecar(
    const std::filesystem::path& audio, markdown::ContentType type, const std::optional<std::string>& title,
    const Config& config, CaptureSidecar sidecar, const StageReporter& progress, const PipelineServices& services);

// Removes a folder and everything in it without following a link anywhere below it.
std::expected<void, IoError> remove_tree_no_follow(const std::filesystem::path& dir);

}  // namespace orvane::pipeline
