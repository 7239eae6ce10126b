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
// names the file and the fault ("failed to parse frontmatter in {path}: {why}").
std::expected<AuthorizedMeetingSnapshot, SearchError> read_authorized_meeting(const std::filesystem::path& note,
                                                                              const config::Config& config,
                                                                              bool allow_restricted);

// The note's front matter as policy metadata: present, readable ("meeting policy
// metadata is invalid: {why}" when not), and not restricted unless allowed.
std::expected<note::markdown::Frontmatter, SearchError> check_policy_metadata(std::string_view text, bool allow_restricted);

// Why a note's text has no front matter that reads ("no front matter", or the reader's
// own error); none when it reads.
std::optional<std::string> frontmatter_fault(std::string_view text);

// The reader's error for front matter that is there but does not read; none for a text
// without front matter (not a note of ours) or one whose front matter reads.
std::optional<std::string> broken_frontmatter(std::string_view text);

// Where an answer leaves a note out for front matter the user broke, the note is named:
// one warning with its path, the fault and how to remove it. The second form reads the
// note (at most 16 MiB) and warns only when its front matter is broken; true when it did.
void warn_broken_frontmatter(const std::filesystem::path& path, std::string_view why);
bool warn_if_frontmatter_broken(const std::filesystem::path& path);

}  // namespace orvane::search
