// What completing a transcript note in place knows besides the note (the job's notes,
// title, screen session and template), and the summary engine rule every road shares.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/pipeline/speaker_stage.hpp"
#include "orvane/pipeline/transcript_artifact.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::pipeline {

// What the job worker knows besides the artifact.
struct EnrichContext {
  std::optional<std::string> user_notes;
  std::optional<std::string> extraction_text;
  std::optional<std::string> explicit_title;
  std::optional<std::string> screen_session;
  std::optional<summarize::SummaryTemplate> summary_template;
};

// Stage 1 speakers, 2 summary, 3 saving; the job's state follows it.
using EnrichProgress = std::function<void(int stage)>;

// The summarization engine that will run: "none" reads "pellum-ai" when the note is
// routed through the hosted notes gateway.
std::string effective_summary_engine(const config::Config& config, bool routed_to_gateway);

}  // namespace orvane::pipeline
