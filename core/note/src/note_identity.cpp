#include "orvane/note/note_identity.hpp"

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::note::markdown {

namespace {

// A time with its offset as the instant it names; any other text as written.
std::string as_instant(std::string_view value) {
  const auto read = base::timefmt::parse_rfc3339(value);
  if (!read) return std::string(value);
  return fmt::format("{}.{:09}", base::timefmt::unix_seconds(*read), read->nanosecond);
}

}  // namespace

// A nested record's own `source` (a speaker map entry's) or `type` is no fact of the
// note, and a regeneration adds those.
std::string top_level_lines(std::string_view block) {
  std::string out;
  for (std::size_t at = 0; at < block.size();) {
    const auto lf = block.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? block.size() : lf + 1;
    const std::string_view line = block.substr(at, next - at);
    if (!line.empty() && std::string_view(" \t-#").find(line.front()) == std::string_view::npos) out += line;
    at = next;
  }
  return out;
}

std::optional<std::string> note_identity_facts(std::string_view note_text) {
  const std::string block = top_level_lines(split_frontmatter(note_text).frontmatter);
  const auto date = extract_field(block, "date");
  if (!date || base::text::trim_white_space(*date).empty()) return std::nullopt;
  std::string facts;
  for (std::string_view key : {"date", "captured_at", "type", "source", "source_id", "imported_from"}) {
    if (const auto value = extract_field(block, key)) {
      const std::string trimmed = base::text::trimmed_valid_utf8(*value);
      facts += key == "date" || key == "captured_at" ? as_instant(trimmed) : trimmed;
    }
    facts += '\0';
  }
  return facts;
}

std::string copy_identity(std::string_view note_text) {
  const SplitNote split = split_frontmatter(note_text);
  std::string fed;
  for (std::size_t at = 0; at < split.frontmatter.size();) {
    const auto lf = split.frontmatter.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? split.frontmatter.size() : lf + 1;
    // Each line with one line feed: the block's last has none of its own.
    std::string_view line = split.frontmatter.substr(at, next - at);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (!line.starts_with("meeting_id:")) (fed += line) += '\n';
    at = next;
  }
  fed += '\0';
  fed += split.body;
  return evidence::evidence_hash(fed);
}

}  // namespace orvane::note::markdown
