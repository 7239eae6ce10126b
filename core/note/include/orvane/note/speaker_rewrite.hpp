// Replacing the speaker fields in the front matter of one existing note, body untouched:
// the new `speaker_map` with its `speaker_mapping` health block, or the block alone.
// The note's mutation lock is held throughout, and the swap happens only after the note
// is shown to be the very file and the very bytes that were read; any change seen on
// the way leaves the note as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::note::markdown {

std::expected<void, MarkdownError> rewrite_frontmatter_speaker_map(
    const std::filesystem::path& path, const std::vector<SpeakerAttribution>& speaker_map,
    const SpeakerMappingHealth& health);

std::expected<void, MarkdownError> rewrite_frontmatter_speaker_health(const std::filesystem::path& path,
                                                                      const SpeakerMappingHealth& health);

}  // namespace orvane::note::markdown
