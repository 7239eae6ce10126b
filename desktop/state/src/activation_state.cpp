#include "orvane/desktop_state/activation_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_state::commands {

namespace fs = std::filesystem;
using R = ActivationProgress;

const json::Record<ActivationProgress>& ActivationProgress::json_record() {
  static const json::Record<ActivationProgress> r{
      "ActivationProgress",
      {
          json::optional_defaulted("desktopOpenedAt", &R::desktop_opened_at),
          json::optional_defaulted("modelReadyAt", &R::model_ready_at),
          json::optional_defaulted("firstRecordingStartedAt", &R::first_recording_started_at),
          json::optional_defaulted("firstArtifactSavedAt", &R::first_artifact_saved_at),
          json::optional_defaulted("firstArtifactPath", &R::first_artifact_path),
          json::optional_defaulted("nextStepNudgeShownAt", &R::next_step_nudge_shown_at),
          json::optional_defaulted("nextStepNudgeKind", &R::next_step_nudge_kind),
      }};
  return r;
}

namespace {

base::util::StateFile<ActivationProgress> activation_file(const fs::path& file) {
  return {file, desktop_state_rules()};
}

bool fill(std::optional<std::string>& key, const std::function<std::string()>& value) {
  if (key) return false;
  key = value();
  return true;
}

// Under the record's lock: `change` says whether it set anything; only then is a copy
// taken, and stored once the lock is released.
template <class F>
void change_record(ActivationCell& cell, const fs::path& file, F change) {
  const std::optional<ActivationProgress> copy = cell.with([&](ActivationProgress& progress) {
    return change(progress) ? std::optional(progress) : std::nullopt;
  });
  if (copy) write_activation_state(file, *copy);
}

// What the file holds keeps its values (a milestone is set once); what only `copy` has
// is added.
void join(ActivationProgress& stored, const ActivationProgress& copy) {
  for (auto member : {&R::desktop_opened_at, &R::model_ready_at, &R::first_recording_started_at,
                      &R::first_artifact_saved_at, &R::first_artifact_path, &R::next_step_nudge_shown_at,
                      &R::next_step_nudge_kind})
    if (!(stored.*member)) stored.*member = copy.*member;
}

std::string now_text(TimePoint now) { return base::timefmt::rfc3339_local(now); }

}  // namespace

fs::path activation_state_path() { return base::data_dir() / base::data_files::activation_state; }

ActivationProgress read_activation_state(const fs::path& file) {
  return read_or_default(activation_file(file), "activation");
}

void write_activation_state(const fs::path& file, const ActivationProgress& progress) {
  // Joined under the file's lock with what is stored: copies may arrive in any order,
  // or from another process, and none takes back a milestone another stored.
  if (auto saved = change_state_file(activation_file(file), "activation",
                                     [&](ActivationProgress& stored) { join(stored, progress); });
      !saved)
    spdlog::debug("[activation] could not store {}: {}", file.string(), saved.error().text());
}

std::string file_time_text(const fs::path& path, TimePoint now) {
  struct statx sx{};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const statx_timestamp* t = nullptr;
    if ((sx.stx_mask & STATX_BTIME) != 0)
      t = &sx.stx_btime;
    else if ((sx.stx_mask & STATX_MTIME) != 0)
      t = &sx.stx_mtime;
    if (t != nullptr) return format_rfc3339(base::timefmt::local_from_unix(t->tv_sec, t->tv_nsec));
  }
  return now_text(now);
}

ActivationProgress load_activation_state(const fs::path& file, const ActivationStartup& startup) {
  ActivationProgress progress = read_activation_state(file);
  bool filled = fill(progress.desktop_opened_at, [&] { return now_text(startup.now); });
  std::error_code ec;
  if (startup.model_file && fs::is_regular_file(*startup.model_file, ec))
    filled |= fill(progress.model_ready_at, [&] { return file_time_text(*startup.model_file, startup.now); });
  if (!progress.first_artifact_saved_at && startup.first_artifact) {
    if (auto artifact = startup.first_artifact()) {
      progress.first_artifact_saved_at = file_time_text(*artifact, startup.now);
      progress.first_artifact_path = artifact->string();
      filled = true;
    }
  }
  if (filled) write_activation_state(file, progress);
  return progress;
}

void record_model_ready(ActivationCell& cell, const fs::path& file, const fs::path& model_file,
                        TimePoint now) {
  change_record(cell, file, [&](ActivationProgress& p) {
    return fill(p.model_ready_at, [&] { return file_time_text(model_file, now); });
  });
}

void record_first_recording(ActivationCell& cell, const fs::path& file, TimePoint now) {
  change_record(cell, file,
                [&](ActivationProgress& p) { return fill(p.first_recording_started_at, [&] { return now_text(now); }); });
}

void record_first_artifact(ActivationCell& cell, const fs::path& file, const fs::path& artifact,
                           TimePoint now) {
  change_record(cell, file, [&](ActivationProgress& p) {
    bool changed = fill(p.first_artifact_saved_at, [&] { return file_time_text(artifact, now); });
    changed |= fill(p.first_artifact_path, [&] { return artifact.string(); });
    return changed;
  });
}

void mark_activation_nudge_shown(ActivationCell& cell, const fs::path& file, const std::optional<std::string>& kind,
                                 TimePoint now) {
  change_record(cell, file, [&](ActivationProgress& p) {
    bool changed = fill(p.next_step_nudge_shown_at, [&] { return now_text(now); });
    const std::string_view trimmed = kind ? base::text::trim_white_space(*kind) : std::string_view{};
    if (!trimmed.empty()) changed |= fill(p.next_step_nudge_kind, [&] { return std::string(trimmed); });
    return changed;
  });
}

nlohmann::json activation_view(bool has_model, const ActivationProgress& progress, bool has_saved_artifact,
                               bool recording_now, bool processing_now) {
  const auto [phase, next] = [&]() -> std::pair<std::string_view, std::string_view> {
    if (!has_model) return {"needs-model", "download-model"};
    if (!progress.first_recording_started_at) return {"ready-for-first-recording", "start-first-recording"};
    if (has_saved_artifact && !progress.next_step_nudge_shown_at) return {"first-artifact-saved", "show-next-step"};
    if (has_saved_artifact) return {"activated", "explore-orvane"};
    if (recording_now) return {"recording-first-artifact", "keep-recording"};
    if (processing_now) return {"processing-first-artifact", "wait-for-first-artifact"};
    return {"ready-for-first-artifact", "start-first-recording"};
  }();
  nlohmann::json view = nlohmann::json::object();
  view["phase"] = phase;
  view["nextAction"] = next;
  view["hasModel"] = has_model;
  view["hasSavedArtifact"] = has_saved_artifact;
  view["firstArtifactPath"] = progress.first_artifact_path ? nlohmann::json(*progress.first_artifact_path) : nullptr;
  view["milestones"] = nlohmann::json(json::write(progress));
  return view;
}

}  // namespace orvane::desktop_state::commands
