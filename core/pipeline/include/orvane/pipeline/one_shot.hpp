// What a capture hands to the one-call road (meeting_run.hpp runs it): its details,
// template and private audio, the progress stages a caller shows, and the test points
// between its steps.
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
#include "orvane/pipeline/services.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"

namespace orvane::pipeline {

// Points between steps where a test can act: "transcribed", "summarized", "written".
struct OneShotSeamTag {};
using OneShotSeam = base::util::Seam<OneShotSeamTag>;

enum class PipelineStage { Transcribing, Diarizing, Summarizing, Saving };

// "Transcribing...", "Identifying speakers...", "Generating summary...", "Saving...".
std::string_view stage_text(PipelineStage stage);

using StageReporter = std::function<void(PipelineStage)>;

struct CaptureDetails {
  std::optional<std::string> device;
  std::optional<std::string> source;
  std::optional<base::timefmt::DateTime> captured_at;
};

// Sealed private audio handed over with the capture's own format hint (an extension).
struct PrivateAudioInput {
  storage::PrivateAudio audio;
  std::optional<std::string> format_hint;
};

struct CaptureSidecar {
  std::optional<CaptureDetails> details;
  std::optional<std::string> template_name;
  std::optional<PrivateAudioInput> private_audio;
};

// Removes a folder and everything in it without following a link anywhere below it.
std::expected<void, IoError> remove_tree_no_follow(const std::filesystem::path& dir);

}  // namespace orvane::pipeline
