// The desktop-control poller, the dictation preloads and the start-up's one-shot passes.
#include "orvane/desktop_recording/background_threads.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "orvane/capture/mov_handoff.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/note/retention.hpp"

namespace orvane::desktop_recording {

namespace {

void line(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

std::expected<void, OrvaneError> preload_with(const config::Config& config, const main::Preload& preload) {
  return preload ? preload(config) : dictation_session::preload_model(config);
}

}  // namespace

namespace main {

void poll_desktop_control(desktop_state::AppState& state, const DesktopControlPoll& poll) {
  for (;;) {
    if (!poll.quitting || !poll.quitting()) commands::desktop_control_poll_once(state, poll.requests);
    // libstdc++'s sleep resumes after a signal with the time left.
    if (poll.sleep) {
      poll.sleep(desktop_control_interval);
    } else {
      std::this_thread::sleep_for(desktop_control_interval);
    }
    if (poll.stop && poll.stop()) return;
  }
}

void preload_dictation_model(const config::Config& config, const Preload& preload) {
  if (auto loaded = preload_with(config, preload); !loaded)
    line(fmt::format("[dictation] model preload failed (non-fatal): {}", loaded.error().text()));
}

void audio_retention_once(const config::Config& config) {
  const auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  const auto report = note::retention::preview_audio_retention(config, now);
  const auto applied = note::retention::apply_audio_retention(report, config, now);
  line(fmt::format("[retention] startup cleanup removed {} file(s), {} error(s)", applied.deleted.size(),
                   applied.errors.size()));
}

void prune_empty_recordings_once() {
  if (const auto removed = jobs::prune_empty_recordings(base::timefmt::Clock::now()); removed > 0)
    line(fmt::format("[retention] removed audio of {} empty recording(s)", removed));
}

void recover_pending_movs() {
  capture::mov_handoff::recover_pending_movs_until_settled(std::chrono::seconds(600), std::chrono::seconds(2));
}

}  // namespace main

namespace commands {

void repreload_dictation_model(const config::Config& config, const main::Preload& preload) {
  if (auto loaded = preload_with(config, preload); !loaded)
    line(fmt::format("[dictation] model re-preload failed: {}", loaded.error().text()));
}

void preload_dictation_model_quietly(const config::Config& config, const main::Preload& preload) {
  (void)preload_with(config, preload);
}

}  // namespace commands

}  // namespace orvane::desktop_recording
