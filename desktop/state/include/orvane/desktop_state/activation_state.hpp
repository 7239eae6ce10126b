// When the user first reached each onboarding milestone: `ActivationProgress`, kept in
// the application state and in `activation-state.json` in the data directory. A
// milestone, once set, is never changed or cleared; every change is made under the
// application state's lock of the record, and its copy is stored after the lock,
// joined with the file's milestones, so the order of two stores loses nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::desktop_state {

template <class T>
class Guarded;

namespace commands {

// Times are RFC 3339 in local time with a numeric offset; paths are text.
struct ActivationProgress {
  std::optional<std::string> desktop_opened_at;
  std::optional<std::string> model_ready_at;
  std::optional<std::string> first_recording_started_at;
  std::optional<std::string> first_artifact_saved_at;
  std::optional<std::string> first_artifact_path;
  std::optional<std::string> next_step_nudge_shown_at;
  std::optional<std::string> next_step_nudge_kind;

  bool operator==(const ActivationProgress&) const = default;
  static const json::Record<ActivationProgress>& json_record();
};

using ActivationCell = Guarded<ActivationProgress>;
using TimePoint = base::timefmt::Clock::time_point;

std::filesystem::path activation_state_path();  // data directory / "activation-state.json"

// Every milestone unset when the file is missing or unusable (a damaged one is kept
// aside first); never fails.
ActivationProgress read_activation_state(const std::filesystem::path& file);
// Two-space indented JSON, all seven keys: the file's milestones, and those only
// `progress` has. A failure is ignored (the next milestone writes the whole record
// again).
void write_activation_state(const std::filesystem::path& file, const ActivationProgress& progress);

// The time a milestone taken from a file carries: its creation time, else its
// modification time, else `now`.
std::string file_time_text(const std::filesystem::path& path, TimePoint now);

// What start-up finds again: the configured speech model's file when it is there, and
// the first artifact of one unfiltered library search.
struct ActivationStartup {
  std::optional<std::filesystem::path> model_file{};
  std::function<std::optional<std::filesystem::path>()> first_artifact{};
  TimePoint now = base::timefmt::Clock::now();
};

// Load (or start empty), fill what start-up can find, store when anything was filled.
// Runs before the application state is shared.
ActivationProgress load_activation_state(const std::filesystem::path& file, const ActivationStartup& startup);

// The milestones reached later, each set only while unset and stored when it changed.
void record_model_ready(ActivationCell& cell, const std::filesystem::path& file,
                        const std::filesystem::path& model_file, TimePoint now);
void record_first_recording(ActivationCell& cell, const std::filesystem::path& file, TimePoint now);
void record_first_artifact(ActivationCell& cell, const std::filesystem::path& file,
                           const std::filesystem::path& artifact, TimePoint now);
// The front end's next-step nudge: the time when unset; the kind, trimmed, when unset
// and not blank.
void mark_activation_nudge_shown(ActivationCell& cell, const std::filesystem::path& file,
                                 const std::optional<std::string>& kind, TimePoint now);

// The onboarding phase and next action of one transcription surface, with the
// milestones (`ActivationView`), as a sorted value tree. The recording and processing
// flags are the live states of the caller; setup passes false for both.
nlohmann::json activation_view(bool has_model, const ActivationProgress& progress, bool has_saved_artifact,
                               bool recording_now, bool processing_now);

}  // namespace commands
}  // namespace orvane::desktop_state
