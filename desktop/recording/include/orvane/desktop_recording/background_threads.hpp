// The bodies of the desktop's background threads that start-up and the settings start:
// the desktop-control poller (the heartbeat that tells the command line a desktop
// application runs, and its recording requests answered), the dictation model's
// preloads, and the one-shot passes over old audio, empty recordings and pending
// `.mov` hand-offs. Each runs on its own detached thread and never stops the
// application: a failure is one line on standard error.
#pragma once

#include <chrono>
#include <expected>
#include <functional>

#include "orvane/base/errors.hpp"
#include "orvane/desktop_recording/recording_requests.hpp"
#include "orvane/desktop_state/app_state.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_recording::main {

// A pass of the desktop-control poller every 2 s: the command line counts a heartbeat
// older than 10 s as no desktop application.
inline constexpr std::chrono::seconds desktop_control_interval{2};

struct DesktopControlPoll {
  commands::DesktopRequestServices requests;
  // The wait between passes; unset, a sleep (resumed with the time left after a
  // signal).
  std::function<void(std::chrono::milliseconds)> sleep{};
  // Read after each wait: true ends the loop. Unset: the loop runs for the life of the
  // process.
  std::function<bool()> stop{};
  // Read before each pass: true skips it. A quit under way writes no heartbeat, so the
  // command line stops counting a desktop that is going away.
  std::function<bool()> quitting{};
};

// Forever (or until `stop`): the heartbeat written, every pending request claimed,
// answered and removed, then a wait of `desktop_control_interval`.
void poll_desktop_control(desktop_state::AppState& state, const DesktopControlPoll& poll);

// Makes sure the configured dictation model is loaded and cached.
using Preload = std::function<std::expected<void, OrvaneError>(const config::Config&)>;

// At start-up, when a dictation shortcut is on: "[dictation] model preload failed
// (non-fatal): {}" on failure. Unset `preload`: dictation_session::preload_model.
void preload_dictation_model(const config::Config& config, const Preload& preload = {});
}  // namespace orvane::desktop_recording::main

namespace orvane::desktop_recording::commands {

// After the dictation model setting changed: "[dictation] model re-preload failed: {}".
void repreload_dictation_model(const config::Config& config, const main::Preload& preload = {});
// After a dictation or quick-thought shortcut was set: a failure is dropped.
void preload_dictation_model_quietly(const config::Config& config, const main::Preload& preload = {});

}  // namespace orvane::desktop_recording::commands

namespace orvane::desktop_recording::main {

// The start-up audio clean-up (when `retention.auto_cleanup` and
// `retention.cleanup_on_startup` are on): the preview at this moment applied, then
// "[retention] startup cleanup removed {} file(s), {} error(s)".
void audio_retention_once(const config::Config& config);

// The audio of empty recordings past their age removed; "[retention] removed audio of
// {} empty recording(s)" when there were any.
void prune_empty_recordings_once();

// Pending `.mov` hand-offs attached, a pass every 2 s until none is pending or 600 s
// have passed.
void recover_pending_movs();

}  // namespace orvane::desktop_recording::main
