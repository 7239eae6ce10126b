// Which meeting the command palette acts on: the Recall workspace's focus when it is
// still a note of the library, else the note the assistant workspace's meeting context
// names. Nothing here writes a file.
#include <system_error>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_main::commands {

namespace fs = std::filesystem;

namespace {

// The context holds a meeting's metadata and at most 12,000 characters of its body.
constexpr std::size_t meeting_context_budget = 1u << 20;

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string_view strip_all(std::string_view s, char quote) {
  while (s.starts_with(quote)) s.remove_prefix(1);
  while (s.ends_with(quote)) s.remove_suffix(1);
  return s;
}

std::optional<std::string> link_target(std::string_view line) {
  const auto open = line.find("](");
  if (open == std::string_view::npos) return std::nullopt;
  const auto rest = line.substr(open + 2);
  const auto close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto target = rest.substr(0, close);
  if (!target.ends_with(".md")) return std::nullopt;
  return std::string(target);
}

std::optional<std::string> key_value(std::string_view line) {
  if (line.size() <= 4 || !line.starts_with("path:")) return std::nullopt;
  const auto value = strip_all(strip_all(base::text::trim_white_space(line.substr(5)), '"'), '\'');
  if (!value.ends_with(".md")) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> from_meeting_context(const fs::path& assistant_dir) {
  const auto text = base::util::read_file(assistant_dir / "CURRENT_MEETING.md", meeting_context_budget);
  if (!text || !base::text::valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto candidate = meeting_path_candidate(base::text::trim_white_space(line));
    if (candidate && is_regular_file(*candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> meeting_path_candidate(std::string_view line) {
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  if (auto link = link_target(line)) return link;
  if (auto key = key_value(line)) return key;
  if (line.starts_with('/') && line.ends_with(".md")) return std::string(line);
  return std::nullopt;
}

std::optional<std::string> palette_current_meeting(const fs::path& workspace_file, const fs::path& assistant_dir,
                                                   const fs::path& meetings) {
  const auto focused = load_recall_workspace_state(workspace_file).current_meeting_path;
  if (focused && is_regular_file(*focused) && jobs::new_note::validate_meeting_path(*focused, meetings))
    return focused;
  return from_meeting_context(assistant_dir);
}

std::optional<std::string> palette_current_meeting(const desktop_state::Settings& settings) {
  return palette_current_meeting(recall_workspace_path(), assistant::workspace_dir(), settings.load().output_dir);
}

}  // namespace orvane::desktop_main::commands
