// The note's text layout: rendering, splitting, `## ` sections and line-level helpers.
#include "orvane/note/layout.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/generated_sections.hpp"

namespace orvane::note::markdown {

namespace {

}  // namespace

std::pair<char, std::size_t> fence_run(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {0, 0};
  const char c = line[start];
  if (c != '`' && c != '~') return {0, 0};
  std::size_t n = 0;
  while (start + n < line.size() && line[start + n] == c) ++n;
  return n >= 3 ? std::pair{c, n} : std::pair{char{0}, std::size_t{0}};
}

std::expected<std::string, MarkdownError> render_markdown(const Frontmatter& fm, std::string_view transcript,
                                                          std::optional<std::string_view> summary,
                                                          std::optional<std::string_view> user_notes,
                                                          const std::optional<std::filesystem::path>& retry_audio) {
  // The generated sections are recorded as written, so a later edit of one reads as the user's.
  Frontmatter written = fm;
  if (summary) record_section_digests(written, generated_section_digests(fmt::format("## Summary\n\n{}\n", *summary)));
  auto yaml_text = write_frontmatter(written);
  if (!yaml_text) return std::unexpected(std::move(yaml_text.error()));
  std::string out = "---\n" + *yaml_text + "---\n\n";
  if (summary) out += fmt::format("## Summary\n\n{}\n\n", *summary);
  if (fm.status == OutputStatus::NoSpeech) {
    out += "*No speech detected in this recording.*\n\n";
    if (fm.diagnosis) out += fmt::format("**Diagnosis**: {}\n\n", *fm.diagnosis);
    if (retry_audio) {
      const std::string path = retry_audio->string();
      out += fmt::format("**Retry audio**: `{}`\n\n", path);
      out += fmt::format("To retry after adjusting your transcription settings:\n`pellum process {}`\n\n",
                         base::text::shell_quote(path));
    }
  }
  if (user_notes) {
    out += "## Notes\n\n";
    for (std::string_view line : base::text::lines(*user_notes)) {
      const std::string_view trimmed = base::text::trim_raw(line);
      if (!trimmed.empty()) out += fmt::format("- {}\n", trimmed);
    }
    out += "\n";
  }
  out += fmt::format("## Transcript\n\n{}\n", transcript);
  return out;
}

std::size_t byte_order_mark_size(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

SplitNote split_frontmatter(std::string_view text) {
  const std::string_view from = text.substr(byte_order_mark_size(text));
  if (!from.starts_with("---")) return {{}, text};
  const std::string_view after = from.substr(3);
  const auto close = after.find("\n---");
  if (close == std::string_view::npos) return {{}, text};
  const std::string_view frontmatter = after.substr(0, close);
  const std::string_view rest = after.substr(close + 4);
  const auto lf = rest.find('\n');
  return {frontmatter, lf == std::string_view::npos ? rest : rest.substr(lf + 1)};
}

std::vector<H2Heading> scan_h2_headings(std::string_view text) {
  std::vector<H2Heading> out;
  char fence = 0;
  std::size_t fence_len = 0;
  // Walks by offsets rather than base::text::lines: each heading records its byte range.
  for (std::size_t at = 0; at < text.size();) {
    const auto lf = text.find('\n', at);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(at, (lf == std::string_view::npos ? text.size() : lf) - at);
    const auto [c, n] = fence_run(line);
    if (fence != 0) {
      // Closes only with the same character, at least as long, and nothing but blanks after.
      if (c == fence && n >= fence_len) {
        const auto start = line.find_first_not_of(" \t");
        if (base::text::trim(line.substr(start + n)).empty()) fence = 0;
      }
    } else if (c != 0) {
      fence = c;
      fence_len = n;
    } else if (line.starts_with("## ")) {
      out.push_back(H2Heading{at, next, std::string(base::text::trim(line.substr(3)))});
    }
    at = next;
  }
  return out;
}

std::vector<std::string> h2_heading_names(std::string_view text) {
  std::vector<std::string> out;
  for (auto& h : scan_h2_headings(text)) out.push_back(std::move(h.name));
  return out;
}

std::vector<SectionRange> find_sections(std::string_view text, std::string_view name) {
  const auto headings = scan_h2_headings(text);
  std::vector<SectionRange> out;
  for (std::size_t i = 0; i < headings.size(); ++i)
    if (headings[i].name == name)
      out.push_back(SectionRange{headings[i].heading_start, headings[i].body_start,
                                 i + 1 < headings.size() ? headings[i + 1].heading_start : text.size()});
  return out;
}

std::expected<std::optional<SectionRange>, MarkdownError> find_unique_section(std::string_view text,
                                                                               std::string_view name) {
  const auto found = find_sections(text, name);
  if (found.empty()) return std::nullopt;
  if (found.size() > 1) return std::unexpected(MarkdownError::AmbiguousSection{std::string(name), found.size()});
  return found.front();
}

std::string section_text(std::string_view text, const SectionRange& range) {
  std::string out;
  bool first = true;
  for (std::string_view line : base::text::lines(text.substr(range.body_start, range.end - range.body_start))) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  out.erase(0, std::min(out.size(), out.find_first_not_of('\n')));
  return out;
}

std::optional<std::string> extract_field(std::string_view frontmatter, std::string_view key) {
  const std::string prefix = std::string(key) + ":";
  for (std::string_view line : base::text::lines(frontmatter)) {
    line = base::text::trim_raw(line);
    if (!line.starts_with(prefix)) continue;
    std::string_view value = base::text::trim_raw(line.substr(prefix.size()));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    while (value.starts_with('\'')) value.remove_prefix(1);
    while (value.ends_with('\'')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<TitleLine> title_lines(std::string_view frontmatter) {
  std::vector<TitleLine> out;
  const auto lines = base::text::split_lines(frontmatter);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view rest = line.substr(std::min(line.size(), line.find_first_not_of(" \t\r\f\v")));
    if (rest.starts_with("title:") && !rest.starts_with("title::")) out.push_back(TitleLine{i, std::string(line)});
  }
  return out;
}

std::string yaml_double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto s = base::text::decode(text, i);
    const char32_t cp = s.value;
    if (!s.valid) {
      // Not UTF-8: kept as it is; the read-back check refuses such a note.
      out.append(text.substr(i, s.size));
    } else if (cp == '\t') out += "\\t";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '"') out += "\\\"";
    else if (cp == '\\') out += "\\\\";
    else if (cp == 0x85) out += "\\N";
    else if (cp == 0x2028) out += "\\L";
    else if (cp == 0x2029) out += "\\P";
    else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0xfeff)
      out += cp == 0xfeff ? std::string("\\ufeff") : fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    else out.append(text.substr(i, s.size));
    i += s.size;
  }
  return out + "\"";
}

std::expected<void, MarkdownError> validate_artifact_content(std::string_view text) {
  const auto [frontmatter, body] = split_frontmatter(text);
  if (frontmatter.empty() || !read_frontmatter(frontmatter))
    return std::unexpected(MarkdownError::SerializationError{"artifact frontmatter validation failed"});
  return {};
}

}  // namespace orvane::note::markdown
