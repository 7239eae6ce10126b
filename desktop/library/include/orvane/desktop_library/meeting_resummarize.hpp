// `cmd_resummarize_meeting`: the library regenerates a note's generated sections, in
// another notes language or with another of four templates if asked. The settings are
// read strictly, the note resolved inside the library and the change slot held while
// the regeneration runs on the blocking pool; a run that went through drops the note's
// pending summary retry and brings the latest-output notice up to date. Every failure
// reaches the page as a user error.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/request.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_library/library_error.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/capture_slots.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/jobs_worker/resummarize.hpp"

namespace orvane::desktop_library::commands {

using jobs_worker::resummarize::ResummarizeOptions;
using jobs_worker::resummarize::ResummarizeOutcome;
using Regeneration = std::expected<ResummarizeOutcome, ResummarizeError>;

struct ResummarizeMeetingServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool runs the regeneration; unset or null, it runs here.
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
  // The regeneration; unset, the core's with the services both programs wire.
  std::function<Regeneration(const std::filesystem::path&, const config::Config&, const ResummarizeOptions&)>
      regenerate;
  // The page's error for a failed regeneration, classified with the settings the run
  // used; unset, "summary.failed" with the error's own text.
  std::function<UserError(const ResummarizeError&, const config::Config&)> summary_error_code;
  // Drops the note's pending summary retry; unset, the retry queue's own.
  std::function<void(const std::filesystem::path&)> clear_summary_retry;
};

// None (the regeneration chooses), one of "meeting", "1-on-1", "customer-call",
// "interview", or "Choose General, 1:1, Customer call or Interview.".
std::expected<std::optional<std::string>, LibraryError> resummarize_template_choice(
    const std::optional<std::string>& choice);

// The page's summary of a run: path, applied, backup, engine, mode, template,
// sectionsReplaced, sectionsWritten, durationMs, mergeNotes, keptEdited,
// refreshWarnings, in that order.
json::Json resummarize_response(const ResummarizeOutcome& outcome);

// After an applied run: a warning notice that the summary of `note` was incomplete is
// brought up to date with the note as it is now (still needs review, or emptied when
// nothing else is left to say); a record replaced meanwhile is left alone.
void incomplete_summary_notice(desktop_state::Guarded<std::optional<desktop_state::LatestOutput>>& slot,
                               const std::filesystem::path& note);

// The command: its summary of the run, or the user error (logged under "regenerate").
desktop_dispatch::Answer resummarize_meeting(desktop_state::AppState& state, const ResummarizeMeetingServices& services,
                                             const std::string& path, const std::optional<std::string>& language,
                                             const std::optional<std::string>& template_choice);

}  // namespace orvane::desktop_library::commands
