// The user's post-record hook: a shell command from the settings, run after a note is
// written with the note's path as "$1". Its outcome is only logged; it never affects
// the note or the job. Each hook runs on a thread of its own, bounded in time and
// output, and a short-lived program waits for the hooks it started before it exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane::config {
struct Config;
}

namespace orvane::pipeline {

struct HookLimits {
  std::chrono::nanoseconds wall_clock = std::chrono::hours(1);
  std::uint64_t stderr_tail_bytes = 64 * 1024;
};

// The hook's thread body: runs `sh -c '<command> "$1"' -- <path>` and logs the outcome.
// A blank command starts nothing and logs nothing.
void post_record_hook_runner(const std::string& command, const std::string& path, const HookLimits& limits = {});

// Starts the configured hook for the note and returns at once; nothing when no hook is set.
void run_post_record_hook(const config::Config& config, const std::filesystem::path& note);

// Waits until every hook this process started has ended, or the deadline passed;
// true when none is left running.
bool wait_for_post_record_hooks(std::chrono::nanoseconds deadline);

}  // namespace orvane::pipeline
