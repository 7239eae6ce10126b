// Reading one meeting note under its privacy policy: a stable snapshot of a note inside
// the meetings folder whose front matter reads, refused when it is restricted unless the
// caller passes an override, and the check, before a change is published, that the note
// on disk is still byte for byte the one that was read.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/left_out.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::search {

struct AuthorizedMeetingSnapshot {
  note::markdown::Frontmatter frontmatter;
  std::filesystem::path path;  // canonical, inside the canonical meetings folder
  std::string content;         // the whole note as read

  // The note read afresh must still be at this path with exactly this text.
  std::expected<void, SearchError> reauthorize_exact(const config::Config& config, bool allow_restricted) const;
};

// A note whose front matter does not read is refused as FrontmatterParseError, which
// names the file and the fault ("failed to parse frontmatter in {path}: {why}"); a file
// of the folder that is no note (another encoding, front matter missing or never
// closed) is refused with its name, the fault and the command that removes it.
std::expected<AuthorizedMeetingSnapshot, SearchError> read_authorized_meeting(const std::filesystem::path& note,
                                                                              const config::Config& config,
                                                                              bool allow_restricted);

// The note's front matter as policy metadata: present, readable ("meeting policy
// metadata is invalid: {why}" when not), and not restricted unless allowed.
std::expected<note::markdown::Frontmatter, SearchError> check_policy_metadata(std::string_view text, bool allow_restricted);

// What keeps a file of the meetings folder (reached from `note` without leaving it)
// from being a note any reader takes; none when it is one, or is not in the folder.
// `root` is the canonical meetings folder.
std::optional<note::markdown::LeftOut> unreadable_in_folder(const std::filesystem::path& note,
                                                             const std::filesystem::path& root);
std::optional<note::markdown::LeftOut> unreadable_note(const std::filesystem::path& note, const config::Config& config);

// The reader's error for front matter that is there but does not read; none for a text
// without front matter (not a note of ours) or one whose front matter reads.
std::optional<std::string> broken_frontmatter(std::string_view text);

}  // namespace orvane::search
