#include "orvane/note/speaker_rewrite.hpp"

#include <optional>
#include <string>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/frontmatter_patch.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"

namespace orvane::note::markdown {

namespace {

std::unexpected<MarkdownError> refused(std::string reason) {
  return std::unexpected(MarkdownError(MarkdownError::RenameRefused{std::move(reason)}));
}

std::expected<void, MarkdownError> rewrite_speaker_fields(const std::filesystem::path& path,
                                                          const std::optional<std::vector<SpeakerAttribution>>& map,
                                                          const SpeakerMappingHealth& health) {
  auto held = MeetingMutation::lock(path, false);
  if (!held) return std::unexpected(held.error());
  if (!held->target()) return std::unexpected(MarkdownError(IoError::from_errno(ENOENT)));
  auto text = held->read();
  if (!text) return std::unexpected(text.error());

  const SplitNote split = split_frontmatter(*text);
  if (base::text::trim_white_space(split.frontmatter).empty()) return refused("not a meeting file (no frontmatter)");
  auto fm = read_frontmatter(split.frontmatter);
  if (!fm) return refused(fmt::format("frontmatter does not parse: {}", fm.error().text()));
  const Frontmatter before = *fm;
  fm->speaker_mapping = health;
  if (map) fm->speaker_map = *map;
  std::string next;
  // Only the speaker keys are rewritten: the user's date with its offset, their quoting
  // and layout stay. A block that cannot be patched is written whole.
  if (auto patched = patched_frontmatter(split.frontmatter, before, *fm)) {
    // The block ends before the "\n" of its closing line, so a CRLF block keeps its "\r".
    const std::string_view eol = text->find("\r\n") != std::string::npos ? "\r\n" : "\n";
    next = "---" + *patched + "\n---" + std::string(eol) + std::string(split.body);
  } else {
    auto yaml = write_frontmatter(*fm);
    if (!yaml)
      return std::unexpected(MarkdownError(
          MarkdownError::SerializationError{fmt::format("failed to serialize frontmatter: {}", yaml.error().text())}));
    std::string_view block = *yaml;
    while (block.ends_with('\n')) block.remove_suffix(1);
    next = fmt::format("---\n{}\n---\n{}", block, split.body);
  }
  // Validates the new text, binds the folder, proves the locked note unchanged twice
  // and swaps the staged text in with the note's own mode.
  return rewrite_expected_guarded(*held, next, *text);
}

}  // namespace

std::expected<void, MarkdownError> rewrite_frontmatter_speaker_map(const std::filesystem::path& path,
                                                                   const std::vector<SpeakerAttribution>& speaker_map,
                                                                   const SpeakerMappingHealth& health) {
  return rewrite_speaker_fields(path, speaker_map, health);
}

std::expected<void, MarkdownError> rewrite_frontmatter_speaker_health(const std::filesystem::path& path,
                                                                      const SpeakerMappingHealth& health) {
  return rewrite_speaker_fields(path, std::nullopt, health);
}

}  // namespace orvane::note::markdown
