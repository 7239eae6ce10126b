// `pellum redo-speaker-mapping`: the language-model pass that names anonymous SPEAKER_n
// labels from the attendee list, run again on an existing meeting. A dry run by default;
// `--apply` writes `speaker_map` and its `speaker_mapping` health block through the
// guarded front-matter rewrite. The note is read as a policy snapshot and checked
// against the file again just before its transcript leaves for the model, and again
// before anything is printed or written.
#pragma once

#include <filesystem>
#include <vector>

#include "app/error.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct RedoSpeakerMapping;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_redo_speaker_mapping(const cli_tree::RedoSpeakerMapping& command, const config::Config& config);

// Keyed by label (byte order, so SPEAKER_10 sorts before SPEAKER_2): of repeated
// existing labels the higher confidence wins (the first on a tie); a mapped entry
// replaces an existing one unless that one is High.
std::vector<note::markdown::SpeakerAttribution> merge_speaker_maps(
    const std::vector<note::markdown::SpeakerAttribution>& existing,
    const std::vector<note::markdown::SpeakerAttribution>& mapped);

// Writes (with `apply`: the health block alone when the map is unchanged) and prints.
CliResult<> finish_speaker_remap(const std::filesystem::path& path, bool apply, bool json,
                                 const std::vector<note::markdown::SpeakerAttribution>& old_map,
                                 const std::vector<note::markdown::SpeakerAttribution>& new_map,
                                 const note::markdown::SpeakerMappingHealth& health);

}  // namespace orvane::cli_app
