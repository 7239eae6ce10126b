// The watcher: "watching", then one "changed" 0.25 s after the last of each burst of
// changes in the calendar folder (inotify on the folder, its vdir subfolders and the
// folder's parent, so a folder made again is found), until the input reaches its end.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "store.hpp"

namespace orvane::calsnap {

inline constexpr std::chrono::milliseconds change_quiet_time{250};

// Reads `input` only to learn of its end; the exit status (0 at the end of input, 2
// without full access, 1 when the folder cannot be watched at all).
int run_watch(const CalendarStore& store, const std::filesystem::path& folder, int input, std::FILE* out,
              std::FILE* err);

}  // namespace orvane::calsnap
