// The text of a note: the exact layout the renderer writes, splitting a note back into
// front matter and body, the body's `## ` sections, the line-level front matter
// helpers that work without a YAML reading, and the check every staged write runs
// before it commits a note. All pure functions of their inputs.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {

// One section of a text as byte offsets into it: the heading line's first byte, just
// past its line feed, and the next heading line (of any name) or the end.
struct SectionRange {
  std::size_t heading_start = 0;
  std::size_t body_start = 0;
  std::size_t end = 0;
  bool operator==(const SectionRange&) const = default;
};

struct H2Heading {
  std::size_t heading_start = 0;
  std::size_t body_start = 0;
  std::string name;
  bool operator==(const H2Heading&) const = default;
};

// Parts of the input text.
struct SplitNote {
  std::string_view frontmatter;
  std::string_view body;
};

struct TitleLine {
  std::size_t index = 0;  // zero-based line number
  std::string line;       // as it stands, without its line break
  bool operator==(const TitleLine&) const = default;
};

// The front matter block, the summary, the no-speech notice (with the diagnosis and a
// retry hint whose command quotes the path for the shell), the notes as bullets and the
// transcript. Fails only when the front matter cannot be written.
std::expected<std::string, MarkdownError> render_markdown(const Frontmatter& fm, std::string_view transcript,
                                                          std::optional<std::string_view> summary,
                                                          std::optional<std::string_view> user_notes,
                                                          const std::optional<std::filesystem::path>& retry_audio);

// The front matter opens with the text's first line "---", after the UTF-8 byte-order
// mark some editors (Windows ones) begin a file with; the mark is no part of either piece.
SplitNote split_frontmatter(std::string_view text);
// 3 when the text begins with the UTF-8 byte-order mark, else 0.
std::size_t byte_order_mark_size(std::string_view text);

std::vector<H2Heading> scan_h2_headings(std::string_view text);
std::vector<std::string> h2_heading_names(std::string_view text);
std::vector<SectionRange> find_sections(std::string_view text, std::string_view name);
// None, the one section, or AmbiguousSection when the name heads several.
std::expected<std::optional<SectionRange>, MarkdownError> find_unique_section(std::string_view text,
                                                                               std::string_view name);
// The content of a range found in that same text: LF line ends, leading blank lines dropped.
std::string section_text(std::string_view text, const SectionRange& range);

// The raw value of the first (trimmed) line starting with "key:", outer quotes
// stripped, escapes not interpreted.
std::optional<std::string> extract_field(std::string_view frontmatter, std::string_view key);
std::vector<TitleLine> title_lines(std::string_view frontmatter);
// A YAML double-quoted scalar that reads back as exactly `text`: control characters,
// DEL, the C1 range and the Unicode line and paragraph separators escaped.
std::string yaml_double_quoted(std::string_view text);

// A note may be committed only when its front matter reads as a whole Frontmatter.
std::expected<void, MarkdownError> validate_artifact_content(std::string_view text);

// The run of backticks or tildes that opens or closes a code fence, after leading
// white space; {0, 0} when the line has no run of three or more.
std::pair<char, std::size_t> fence_run(std::string_view line);

}  // namespace orvane::note::markdown
