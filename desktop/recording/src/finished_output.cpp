// The latest-output slot's writers and readers: the announcement of a finished output,
// its notice, and the page's dismissal.
#include "orvane/desktop_recording/finished_output.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/activation_state.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::desktop_recording::commands {

using desktop_state::Guarded;
using desktop_state::LatestOutput;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view notes_ready = "Your notes are ready.";

std::string as_text(const fs::path& path) { return base::text::to_valid_utf8(path.string()); }

// The job whose notice the record is: its own id, else the job its "job-" file is named
// after, when that job produced exactly this path.
std::optional<std::string> job_of(const LatestOutput& output) {
  if (output.job_id && !output.job_id->empty()) return output.job_id;
  const std::string stem = fs::path(output.path).stem().string();
  if (!stem.starts_with("job-")) return std::nullopt;
  const auto loaded = jobs::load_job_with_source(stem);
  if (!loaded) return std::nullopt;
  const jobs::ProcessingJob& job = loaded->job;
  const std::string path = base::text::to_valid_utf8(output.path);
  if ((job.output_path && as_text(*job.output_path) == path) || as_text(job.audio_path) == path) return job.id;
  return std::nullopt;
}

}  // namespace

NoticeContext notice_context_for(const desktop_state::AppState& state,
                                 std::function<void(std::string_view title, std::string_view body)> notify,
                                 std::function<bool()> main_window_focused) {
  NoticeContext context;
  context.notify = std::move(notify);
  context.completion_notifications = state.completion_notifications_enabled;
  context.main_window_focused = std::move(main_window_focused);
  context.record_first_artifact = [activation = state.activation](const fs::path& output) {
    if (activation)
      desktop_state::commands::record_first_artifact(*activation, desktop_state::commands::activation_state_path(),
                                                     output, base::timefmt::Clock::now());
  };
  return context;
}

bool main_window_in_front(const desktop_state::Shell* shell) {
  if (shell == nullptr || !shell->has_window("main")) return false;
  return shell->is_visible("main").value_or(false) && shell->is_focused("main").value_or(false);
}

void notify_notes_ready(const NoticeContext& context, const LatestOutput& output) {
  if (context.completion_notifications && !context.completion_notifications->load()) return;
  // Nothing heard is told only when the user's notes were saved around it.
  if ((output.kind == "empty" && !desktop_state::commands::names_saved_note(output)) || !context.notify) return;
  if (context.main_window_focused && context.main_window_focused()) return;
  context.notify(output.title, output.kind == "saved" ? notes_ready : std::string_view(output.detail));
}

bool announce_finished_output(Guarded<std::optional<LatestOutput>>& slot,
                              const std::optional<LatestOutput>& output, const NoticeContext& context) {
  if (!output) return false;
  std::optional<note::MeetingMutation> held;
  if (desktop_state::commands::names_a_note(output->path)) {
    // A note deleted, retired or busy since it was saved is not offered.
    auto lock = note::MeetingMutation::existing(output->path);
    if (!lock) return false;
    held.emplace(std::move(*lock));
  }
  slot.set(output);
  if (desktop_state::commands::names_saved_note(*output) && context.record_first_artifact)
    context.record_first_artifact(output->path);
  notify_notes_ready(context, *output);
  return true;
}

std::optional<LatestOutput> take_latest_output(
    Guarded<std::optional<LatestOutput>>& slot,
    const std::optional<std::string>& expected_path) {
  return slot.with(
      [&](std::optional<LatestOutput>& current) -> std::optional<LatestOutput> {
        if (!current || (expected_path && *expected_path != current->path)) return std::nullopt;
        return std::exchange(current, std::nullopt);
      });
}

void clear_latest_output(Guarded<std::optional<LatestOutput>>& slot,
                         const std::optional<std::string>& expected_path) {
  const auto taken = take_latest_output(slot, expected_path);
  if (!taken) return;
  const auto id = job_of(*taken);
  if (!id) return;
  if (auto dismissed = jobs::dismiss_job_notice(*id); !dismissed)
    std::fputs(fmt::format("[orvane] failed to persist dismissed processing notice for {}: {}\n", *id,
                           dismissed.error().text())
                   .c_str(),
               stderr);
}

void bind_latest_output_rows(desktop_dispatch::Rows& rows) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_clear_latest_output",
            dd::command(dd::state<desktop_state::AppState>(), dd::optional_key<std::string>("expectedPath"),
                        [](const std::shared_ptr<desktop_state::AppState>& state, std::optional<std::string> expected) {
                          clear_latest_output(*state->latest_output, expected);
                        }));
}

}  // namespace orvane::desktop_recording::commands
