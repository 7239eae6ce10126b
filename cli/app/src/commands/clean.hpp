// `pellum clean`: removes recogniser junk (repetition loops, subtitle phrases, noise
// runs, a spoken stop command) from the transcript section of existing notes. A dry run
// by default; `--apply` keeps the previous text in "<note>.md.bak" and rewrites the note
// under its mutation lock, so an edit made meanwhile is never overwritten.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Clean;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

struct CleanedNote {
  std::string text;  // the whole note with its transcript cleaned
  std::size_t removed = 0;
  std::size_t before = 0;  // transcript lines
  std::size_t after = 0;
};

// The note rebuilt around its cleaned transcript; none when it has no "## Transcript"
// section or nothing to remove there.
std::optional<CleanedNote> clean_note_text(std::string_view note);

CliResult<> cmd_clean(const cli_tree::Clean& command, const config::Config& config);

}  // namespace orvane::cli_app
