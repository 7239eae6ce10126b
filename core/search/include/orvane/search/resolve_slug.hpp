// Naming one meeting note by a slug or a path: "2026-03-17-standup", a part of a file
// stem ("standup"), a relative or an absolute path. The answer is the canonical path of
// a Markdown note inside the meetings folder, or nothing; callers say "not found" in
// their own words.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/note/corpus.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search {

// A slug is looked up among the active notes by file stem, ignoring case: a note whose
// stem equals the slug wins over notes whose stem only contains it, and among those
// the first met in name order wins. A text that begins with "/", has two or more
// components or ends in ".md" is a path (relative to the working directory). Every
// failure (no folder, unreadable folder, exhausted budget) yields nothing.
std::optional<std::filesystem::path> resolve_slug(std::string_view slug, const config::Config& config);

// The same within a given budget: directories and ".md" files count against its
// entries, every walked path against its path bytes.
std::optional<std::filesystem::path> resolve_slug_within(std::string_view slug, const config::Config& config,
                                                         const note::markdown::ActiveCorpusBudget& budget);

// Every active note a slug could name, for a caller that must not guess: the notes
// whose stem equals it and those whose stem only contains it (case ignored), each
// canonical, in name order. Nothing when the slug is a path or the walk fails or is
// cut short.
struct SlugCandidates {
  std::vector<std::filesystem::path> exact;
  std::vector<std::filesystem::path> containing;
};
std::optional<SlugCandidates> slug_candidates(std::string_view slug, const config::Config& config);

// Whether `path` lies in `root`, component by component ("/m" does not hold
// "/meetings-old/x.md"); both should be canonical.
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvane::search
