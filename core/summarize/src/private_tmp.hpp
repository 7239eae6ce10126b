// Files that hold a transcript for a child to read (agent prompt files, the on-device
// helper's input) live in the data directory's owner-only "tmp" folder, never in the
// shared system temporary folder, and are named "orvane-<label>-<pid>-<nanoseconds>-
// <attempt><suffix>". A crash can leave one behind, so the first such file a process
// writes first removes those whose process is gone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::summarize {

// data_dir()/tmp, created owner-only (0700).
std::expected<std::filesystem::path, std::string> private_tmp_dir();

// A new file (0600, created exclusively, links not followed) holding `content`.
std::expected<std::filesystem::path, std::string> write_private_temp(std::string_view label, std::string_view suffix,
                                                                     std::string_view content);

// Removes "orvane-*" files (and agents' "orvane-workdir-*" folders) in `dir` whose
// process id names no live process.
void sweep_orphaned_temp_files(const std::filesystem::path& dir);

}  // namespace orvane::summarize
