// Changing a note that exists: a swap that replaces the note in one exchange only after
// proving, under its mutation lock, that the note on disk is still the file and the
// text the writer started from; and retitling a meeting, which edits the `title:` line
// alone and then moves the note to the name of its new title.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/base/errors.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::note::markdown {

// Renders the note and swaps it in (0640 for team visibility, else 0600). Without a
// held lock it locks `path` itself; a note that does not exist is NotFound.
std::expected<WriteResult, MarkdownError> rewrite_artifact_guarded(const std::filesystem::path& path,
                                                                   const RenderInput& input,
                                                                   std::optional<std::string_view> expected,
                                                                   const MeetingMutation* held = nullptr);

// Keeps the note's mode. A backup, when asked for, is published beside it under
// `backup` (never over an existing file) before the swap and stays afterwards.
std::expected<void, MarkdownError> atomic_rewrite_preserving_mode_guarded(
    const MeetingMutation& held, std::string_view text, std::optional<std::string_view> expected,
    const std::optional<std::filesystem::path>& backup = std::nullopt);

std::expected<void, MarkdownError> rewrite_expected_guarded(const MeetingMutation& held, std::string_view text,
                                                            std::string_view expected);

// For body-only changes: the front matter of `text` must be that of `expected`.
std::expected<void, MarkdownError> rewrite_body_guarded(const MeetingMutation& held, std::string_view text,
                                                        std::string_view expected);

// The target is still the locked file and holds exactly `expected`.
std::expected<void, MarkdownError> bound_file_matches(const storage::policy_fs::BoundRecoveryFile& target,
                                                      std::string_view expected);

// Retitles the note and returns its path afterwards (the old one when the name stays).
std::expected<std::filesystem::path, MarkdownError> rename_meeting(const std::filesystem::path& path,
                                                                   std::string_view new_title);

}  // namespace orvane::note::markdown
