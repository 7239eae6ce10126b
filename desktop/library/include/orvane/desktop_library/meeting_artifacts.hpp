// A starting document from a meeting note: a follow-up e-mail, a brief for the next
// meeting, a debrief memo or a decision memo, filled from the note's front matter and
// its Summary and Open Questions sections, placeholders where the note has nothing,
// saved as a new file in the artifacts folder. The note is only read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvane/desktop_library/documents.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_library::commands {

// The front matter and body of the kind (already normalized) from the note's text;
// "Bad frontmatter: {}" or the unknown-template refusal.
struct ArtifactText {
  std::string title;
  std::string slug;
  std::string text;
};
std::expected<ArtifactText, ArtifactError> meeting_artifact_text(std::string_view meeting_path,
                                                                std::string_view note_text, std::string_view kind);

// The whole command: the path checked against the meetings folder, the note read, the
// artifact written under "{today}-{kind}-{slug}.md" made unique.
std::expected<ArtifactFile, ArtifactError> create_artifact_from_meeting(std::string_view meeting_path,
                                                                       std::string_view kind,
                                                                       const config::Config& config,
                                                                       std::string_view today);

}  // namespace orvane::desktop_library::commands
