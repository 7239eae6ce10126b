// The assistant workspace: its folder, link and repository, the texts it writes and the
// staged write behind every one of them.
#include "orvane/desktop_main/assistant_workspace.hpp"

#include <sys/stat.h>

#include <array>
#include <fmt/core.h>

#include "assistant_workspace_text.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live/session_report.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_main::assistant {

namespace {

namespace md = note::markdown;
namespace child = storage::bounded_child;
using base::text::trim_end_white_space;

auto log() { return base::diag::logger("orvane_desktop::assistant"); }

constexpr std::size_t recent_meetings = 10;
constexpr std::size_t open_items = 15;
// `git init` of an empty folder takes well under a second; a hung one must not hold a
// recording or a terminal start.
constexpr auto git_budget = std::chrono::seconds(30);

std::string_view kind_label(md::IntentKind kind) {
  return json::EnumForms<md::IntentKind>::forms[static_cast<std::size_t>(kind)];
}

// The first `count` characters (scalar values) of `text`.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string date_label(const md::LocalDateTime& date) {
  static constexpr std::array<std::string_view, 12> months = {"January", "February", "March",     "April",
                                                              "May",     "June",     "July",      "August",
                                                              "September", "October", "November", "December"};
  const auto month = months[static_cast<std::size_t>(std::clamp(date.month, 1, 12) - 1)];
  return fmt::format("{} {:02}, {:04} {:02}:{:02}", month, date.day, date.year, date.hour, date.minute);
}

// The text's lines as an editor counts them: a final line feed ends the last line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result clear_file(const fs::path& file, ContextFile which) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return std::unexpected(WorkspaceError::NotCleared{which, ec});
  return {};
}

std::optional<std::string> read_previous(const fs::path& file) {
  auto text = base::util::read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result write_instruction_pair(const fs::path& workspace, std::string_view text) {
  const auto previous = read_previous(workspace / "CLAUDE.md");
  const auto final_text =
      with_live_section(text, previous.value_or(""), live::live_transcript::session_status().active);
  if (auto written = write_atomically(workspace / "CLAUDE.md", final_text); !written) return written;
  return write_atomically(workspace / "AGENTS.md", final_text);
}

// The owner's alone: an agent's files and the meeting context live here.
Result make_private_folder(const fs::path& dir) {
  if (auto made = base::util::make_dirs(dir, 0700); !made)
    return std::unexpected(WorkspaceError::NotCreated{std::move(made.error())});
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(WorkspaceError::NotADirectory{dir});
  if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0)
    log()->warn("assistant workspace {} keeps its permissions: {}", dir.string(), std::strerror(errno));
  return {};
}

Result link_meetings(const fs::path& workspace, const fs::path& output_dir) {
  const auto link = workspace / "meetings";
  std::error_code ec;
  const auto status = fs::symlink_status(link, ec);
  if (!ec && fs::is_symlink(status)) {
    std::error_code read_ec;
    const auto target = fs::read_symlink(link, read_ec);
    if (!read_ec && base::util::same_path(target, output_dir)) return {};
    if (fs::remove(link, ec); ec) return std::unexpected(WorkspaceError::StaleLinkKept{ec});
  } else if (!ec && fs::exists(status)) {
    return std::unexpected(WorkspaceError::NotALink{link});
  }
  fs::create_symlink(output_dir, link, ec);
  if (ec) return std::unexpected(WorkspaceError::NotLinked{ec});
  return {};
}

Result init_repository(const fs::path& workspace) {
  if (base::util::exists_no_follow(workspace / ".git")) return {};
  // An argument vector, never a shell; the output is not wanted.
  child::BoundedCommand git("git");
  git.arg("init").arg("--quiet");
  git.working_directory = workspace;
  auto ran = std::move(git).run(nullptr, child::StdoutPolicy::Capture{64 * 1024}, {4096, git_budget}, false);
  if (!ran) return std::unexpected(WorkspaceError::GitNotRun{std::move(ran.error())});
  if (ran->timed_out || ran->exit_code() != 0) {
    log()->warn("git init in the assistant workspace failed: {}", ran->stderr_bytes);
    return std::unexpected(WorkspaceError::GitFailed{});
  }
  return {};
}

}  // namespace

fs::path workspace_dir() { return base::data_dir() / "assistant"; }

std::expected<fs::path, WorkspaceError> ensure_workspace(const config::Config& config) {
  const auto workspace = workspace_dir();
  if (auto made = make_private_folder(workspace); !made) return std::unexpected(std::move(made.error()));
  if (auto linked = link_meetings(workspace, config.output_dir); !linked)
    return std::unexpected(std::move(linked.error()));
  if (auto init = init_repository(workspace); !init) return std::unexpected(std::move(init.error()));
  return workspace;
}

std::string build_instructions_from(const fs::path& output_dir, const std::vector<search::SearchHit>& recent,
                                    const std::vector<search::IntentReference>& intents) {
  std::string out = "# Pellum Assistant\n\n";
  out += "You are a meeting intelligence assistant with access to the user's complete meeting history.\n\n";
  out += fmt::format("## Meeting Directory\n`{}`\n\n", output_dir.string());
  if (!recent.empty()) {
    out += "## Recent Meetings\n";
    for (std::size_t i = 0; i < recent.size() && i < recent_meetings; ++i) {
      const auto& hit = recent[i];
      out += fmt::format("- **{}** ({}) [{}] — `{}`\n", hit.title, hit.date, hit.content_type, hit.path.string());
    }
    out += "\n";
  }
  std::size_t listed = 0;
  for (const auto& item : intents) {
    if (item.status != "open") continue;
    if (listed == open_items) break;
    if (listed++ == 0) out += "## Open Action Items & Commitments\n";
    out += fmt::format("- [{}] **{}**: {}", item.title, kind_label(item.kind), item.what);
    if (item.who) out += fmt::format(" (@{})", *item.who);
    if (item.by_date) out += fmt::format(" — due {}", *item.by_date);
    out += "\n";
  }
  if (listed > 0) out += "\n";
  out += text::cli_commands();
  out += fmt::format(fmt::runtime(text::raw_search_line()), output_dir.string());
  out += "\n\n";
  out += text::live_transcript_rules();
  out += text::instructions_tail();
  return out;
}

std::string build_instructions(const config::Config& config) {
  auto recent = search::search_with_mode("", config, {}, search::SearchMode::Auto, nullptr, recent_meetings);
  if (!recent) log()->warn("assistant instructions without recent meetings: {}", recent.error().text());
  auto intents = search::search_intents("", config, {});
  if (!intents) log()->warn("assistant instructions without open items: {}", intents.error().text());
  return build_instructions_from(config.output_dir, recent ? *recent : std::vector<search::SearchHit>{},
                                 intents ? *intents : std::vector<search::IntentReference>{});
}

std::string_view live_transcript_rules_text() { return text::live_transcript_rules(); }

std::string live_transcript_section() {
  return fmt::format("\n{}\n## Live Transcript Active\n\n{}\n{}\n", live_start_marker, live_transcript_rules_text(),
                     live_end_marker);
}

bool has_live_section(std::string_view text) {
  const auto start = text.find(live_start_marker);
  const auto end = text.find(live_end_marker);
  return start != std::string_view::npos && end != std::string_view::npos && start < end;
}

std::string without_live_section(std::string_view text) {
  if (has_live_section(text)) {
    const auto start = text.find(live_start_marker);
    const auto end = text.find(live_end_marker) + live_end_marker.size();
    return std::string(text.substr(0, start)) + std::string(text.substr(end));
  }
  std::string out(text);
  for (const auto marker : {live_start_marker, live_end_marker}) {
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) out.erase(at, marker.size());
  }
  return out;
}

std::string with_live_section(std::string_view new_text, std::string_view previous, bool live_active) {
  if (!live_active || !has_live_section(previous)) return std::string(new_text);
  return fmt::format("{}\n{}\n", trim_end_white_space(new_text), live_transcript_section());
}

Result write_agent_instructions(const fs::path& workspace, const config::Config& config) {
  return write_instruction_pair(workspace, build_instructions(config));
}

std::string deferred_instructions_text() { return std::string(text::deferred_instructions()); }

Result write_deferred_instructions(const fs::path& workspace) {
  return write_instruction_pair(workspace, deferred_instructions_text());
}

Result write_assistant_context(const fs::path& workspace, const config::Config& config) {
  return write_atomically(workspace / "ASSISTANT_CONTEXT.md", build_instructions(config));
}

std::expected<std::string, WorkspaceError> meeting_context_text(const fs::path& note, std::string_view note_text,
                                                                const fs::path& output_dir) {
  const auto split = md::split_frontmatter(note_text);
  auto fm = md::read_frontmatter(split.frontmatter);
  if (!fm) return std::unexpected(WorkspaceError::BadFrontmatter{std::move(fm.error())});
  std::string out = "# Meeting Context\n\nYou are helping the user analyze a specific meeting recording.\n\n";
  out += fmt::format("## {}\n", fm->title);
  // The reader moves the date into this machine's zone; the note's own offset is in its text.
  auto date = fm->date;
  if (const auto raw = md::extract_field(split.frontmatter, "date")) {
    if (auto own = base::timefmt::parse_rfc3339(*raw)) date = *own;
  }
  out += fmt::format("- **Date**: {}\n", date_label(date));
  out += fmt::format("- **Duration**: {}\n", fm->duration);
  out += fmt::format("- **Type**: {}\n", md::written_form(fm->type));
  if (!fm->attendees.empty()) out += fmt::format("- **Attendees**: {}\n", fmt::join(fm->attendees, ", "));
  if (fm->context) out += fmt::format("- **Context**: {}\n", *fm->context);
  if (fm->calendar_event) out += fmt::format("- **Calendar**: {}\n", *fm->calendar_event);
  out += "\n";
  if (!fm->decisions.empty()) {
    out += "## Decisions Made\n";
    for (const auto& decision : fm->decisions) {
      out += fmt::format("- {}", decision.text);
      if (decision.topic) out += fmt::format(" (topic: {})", *decision.topic);
      out += "\n";
    }
    out += "\n";
  }
  bool any_open = false;
  for (const auto& intent : fm->intents) {
    if (intent.status != "open") continue;
    if (!any_open) out += "## Open Action Items\n";
    any_open = true;
    out += fmt::format("- **{}**: {}", kind_label(intent.kind), intent.what);
    if (intent.who) out += fmt::format(" (@{})", *intent.who);
    if (intent.by_date) out += fmt::format(" — due {}", *intent.by_date);
    out += "\n";
  }
  if (any_open) out += "\n";
  out += "## Full Content\n\nThe complete meeting transcript follows. It is also available at:\n";
  out += fmt::format("`{}`\n\n", note.string());
  const auto kept = first_chars(split.body, meeting_body_limit);
  out += kept;
  if (kept.size() < split.body.size()) out += "\n\n...[transcript truncated — read the full file for the rest]\n";
  out += "\n\n## Instructions\n\n";
  out += "- Answer questions about this meeting\n";
  out += "- Help draft follow-up messages based on the discussion\n";
  out += "- Extract key takeaways the user might have missed\n";
  out += fmt::format("- All meetings are at `{}` if you need to cross-reference\n", output_dir.string());
  out += "- You can create files in this directory to save artifacts\n";
  return out;
}

Result write_meeting_context(const fs::path& workspace, const fs::path& note, const config::Config& config) {
  auto note_text = base::util::read_file(note);
  if (!note_text) return std::unexpected(WorkspaceError::MeetingUnreadable{std::move(note_text.error())});
  auto text = meeting_context_text(note, *note_text, config.output_dir);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_atomically(workspace / "CURRENT_MEETING.md", *text);
}

std::string open_artifact_text(const fs::path& artifact, std::string_view text) {
  const auto lines = text_lines(text);
  std::string preview;
  for (std::size_t i = 0; i < lines.size() && i < artifact_preview_lines; ++i) {
    if (i > 0) preview += "\n";
    preview += lines[i];
  }
  const auto name = artifact.filename().string();
  std::string out = "# Open Artifact\n\nThe user currently has this artifact open in the Pellum viewer.\n\n";
  out += fmt::format("- **Path**: `{}`\n", artifact.string());
  out += fmt::format("- **Filename**: {}\n", !name.empty() && base::text::valid_utf8(name) ? name : "Artifact");
  out += "- **Editable**: yes\n\n## Preview\n\n";
  if (base::text::is_blank(preview)) return out + "_File is empty._\n";
  out += "```md\n" + preview;
  if (lines.size() > artifact_preview_lines) out += "\n... [preview truncated]";
  out += "\n```\n";
  return out;
}

Result write_open_artifact(const fs::path& workspace, const fs::path& artifact) {
  auto text = base::util::read_file(artifact);
  if (!text) return std::unexpected(WorkspaceError::ArtifactUnreadable{artifact, std::move(text.error())});
  return write_atomically(workspace / "CURRENT_ARTIFACT.md", open_artifact_text(artifact, *text));
}

Result clear_current_meeting(const fs::path& workspace) {
  return clear_file(workspace / "CURRENT_MEETING.md", ContextFile::Meeting);
}
Result clear_open_artifact(const fs::path& workspace) {
  return clear_file(workspace / "CURRENT_ARTIFACT.md", ContextFile::Artifact);
}
Result clear_assistant_context(const fs::path& workspace) {
  return clear_file(workspace / "ASSISTANT_CONTEXT.md", ContextFile::General);
}

void reset_workspace_state() {
  const auto workspace = workspace_dir();
  std::error_code ec;
  // Only the real folder: a link in its place is not followed into someone else's.
  if (!fs::is_directory(fs::symlink_status(workspace, ec))) return;
  (void)clear_current_meeting(workspace);
  (void)clear_assistant_context(workspace);
  (void)clear_open_artifact(workspace);
  for (fs::directory_iterator it(workspace, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!base::text::valid_utf8(name) || !name.starts_with("discuss-")) continue;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed) log()->warn("could not remove {}: {}", it->path().string(), removed.message());
  }
}

Result write_atomically(const fs::path& target, std::string_view text) {
  const auto name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::text::valid_utf8(name))
    return std::unexpected(WorkspaceError::InvalidName{target});
  if (auto written = base::util::write_atomic(target, text); !written)
    return std::unexpected(WorkspaceError::NotReplaced{target, std::move(written.error())});
  return {};
}

}  // namespace orvane::desktop_main::assistant
