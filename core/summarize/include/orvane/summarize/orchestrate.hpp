// The one entry that turns a meeting transcript into structured notes: it prepares the
// model input, settles the output language, tries the hosted notes gateway when the
// request carries one, runs the configured engine, cleans the parsed answer and logs
// the step. It never fails as a call: the report holds a summary or a coded failure
// (and the gateway's outcome and a coverage report when there are any), and the
// caller decides what the note shows.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/note/structured_summary.hpp"
#include "orvane/speakers/calendar_roster.hpp"
#include "orvane/summarize/failure.hpp"
#include "orvane/summarize/summary_context.hpp"

namespace orvane::summarize::cloud_notes {
struct PellumAi;
}

namespace orvane::summarize {

struct PellumAiOutcome {
  bool written = false;  // else fell back
  std::optional<std::string> model;
  std::optional<std::string> title;
  std::optional<SummaryFailure> failure;  // fell back

  // "pellum-ai:<model>" (or ":gateway") after a written outcome; none after a fall-back.
  std::optional<std::string> model_hint() const;
  bool operator==(const PellumAiOutcome&) const = default;
};

struct SummaryReport {
  std::optional<PellumAiOutcome> gateway;
  std::optional<note::StructuredSummary> summary;
  std::optional<SummaryCoverage> coverage;
  std::optional<SummaryFailure> failure;
};

// What other subsystems do for a summary: language detection (transcription) and the
// time a screenshot's name says it was taken (screen capture). The caller hands them
// in; an absent one detects nothing.
struct SummaryServices {
  std::function<std::optional<std::string>(std::string_view transcript)> detect_language;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> elapsed_secs;
};

struct SummaryRequest {
  std::string_view transcript;
  std::optional<std::string_view> user_notes;
  std::span<const std::filesystem::path> screenshots;
  const config::Config& config;
  const SummaryTemplate* summary_template = nullptr;
  std::optional<std::string> label;  // the note's path; none for a regeneration
  // The vocabulary block of the prompt. The roster and notes-shape blocks are made
  // here from `roster` and the user's notes unless the caller set them.
  PromptContext context;
  speakers::roster::CalendarRoster roster;
  // The hosted gateway client, when the note's route chose it.
  const cloud_notes::PellumAi* notes_gateway = nullptr;
  SummaryServices services;
};

SummaryReport summarize_with_roster_report(const SummaryRequest& request);

// The model input: the transcript, with the user's notes in front of it.
std::string model_input(std::string_view transcript, std::optional<std::string_view> notes);

}  // namespace orvane::summarize
