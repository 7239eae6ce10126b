#include "commands/clean.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/whisper_guard/segments.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view refused_under_policy = "meeting cleanup mutation is unavailable under the active assistant policy";
// How long a note another writer holds is waited for before it counts as changed.
constexpr auto busy_note_deadline = std::chrono::seconds(5);

std::string_view drop_leading_newlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

std::string file_name_of(const fs::path& path) { return shown(base::text::to_valid_utf8(path.filename().native())); }

bool is_md_name(const std::string& name) { return name.size() > 3 && name.ends_with(".md"); }

// The `.md` entries of one folder; a folder that is not there has none.
CliResult<> list_md_files(const fs::path& folder, std::vector<fs::path>& into) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_md_name(it->path().filename().native())) into.push_back(it->path());
  if (ec) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  return {};
}

CliResult<std::vector<fs::path>> candidates(const std::string& meeting, const config::Config& config) {
  std::vector<fs::path> out;
  if (meeting == "all") {
    if (auto r = list_md_files(config.output_dir, out); !r) return std::unexpected(r.error());
    if (auto r = list_md_files(config.output_dir / "memos", out); !r) return std::unexpected(r.error());
    std::ranges::sort(out);
    return out;
  }
  auto named = resolve_meeting_arg(meeting, config, "meeting");
  if (!named) return std::unexpected(std::move(named.error()));
  out.push_back(std::move(*named));
  return out;
}

// The note's mutation lock; a lock another writer holds is tried again for a while.
CliResult<note::MeetingMutation> lock_note(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + busy_note_deadline;
  for (;;) {
    auto held = note::MeetingMutation::existing(path);
    if (held) return std::move(*held);
    const bool busy = std::holds_alternative<MarkdownError::ConcurrentModification>(held.error().value);
    if (!busy || std::chrono::steady_clock::now() >= deadline) return std::unexpected(CliError::from_core(held.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Under the note's lock: the note must still hold what was read and authorized; the
// backup is a durable 0600 copy of it, and the new text replaces it by the guarded swap,
// which refuses when anything changed the note after this check.
CliResult<> apply_clean(const search::AuthorizedMeetingSnapshot& snapshot, const CleanedNote& cleaned) {
  auto held = lock_note(snapshot.path);
  if (!held) return std::unexpected(held.error());
  auto current = held->read();
  if (!current) return std::unexpected(CliError::from_core(current.error()));
  if (*current != snapshot.content)
    return std::unexpected(CliError::from_core(MarkdownError(MarkdownError::ConcurrentModification{})));
  fs::path backup = snapshot.path;
  backup += ".bak";
  if (auto r = base::util::write_atomic(backup, *current); !r) return std::unexpected(CliError::from_io(r.error()));
  auto written = note::markdown::rewrite_expected_guarded(*held, cleaned.text, snapshot.content);
  if (!written) return std::unexpected(CliError::from_core(written.error()));
  return {};
}

}  // namespace

std::optional<CleanedNote> clean_note_text(std::string_view note) {
  const auto split = note::markdown::split_frontmatter(note);
  const std::string_view body = split.body;
  constexpr std::string_view heading = "\n## Transcript";
  const auto at = body.find(heading);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view after = drop_leading_newlines(body.substr(at + heading.size()));
  const auto next = after.find("\n## ");
  const std::string_view transcript = after.substr(0, next);
  const std::string_view rest = next == std::string_view::npos ? std::string_view{} : after.substr(next);

  const auto cleaned = whisper_guard::segments::clean_transcript(transcript);
  if (cleaned.report.removed == 0) return std::nullopt;

  std::string text;
  if (!split.frontmatter.empty()) {
    text = "---\n";
    text += drop_leading_newlines(split.frontmatter);
    if (!text.ends_with('\n')) text += '\n';
    text += "---\n";
  }
  text += drop_leading_newlines(body.substr(0, at + 1));
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += "\n## Transcript\n\n";
  text += cleaned.text;
  text += rest;
  // One final line break: a note cleaned twice does not grow blank lines.
  if (!text.ends_with('\n')) text += '\n';
  return CleanedNote{std::move(text), cleaned.report.removed, cleaned.report.input, cleaned.report.after_noise_markers};
}

CliResult<> cmd_clean(const cli_tree::Clean& command, const config::Config& config) {
  const bool allows = restricted_policy_allows();
  if (command.apply && !allows) return std::unexpected(CliError(std::string(refused_under_policy)));
  auto paths = candidates(command.meeting, config);
  if (!paths) return std::unexpected(paths.error());
  if (paths->empty()) {
    err("No meeting files found.\n");
    return {};
  }
  // Every note is read and authorized before the first is changed.
  std::vector<search::AuthorizedMeetingSnapshot> snapshots;
  for (const auto& path : *paths) {
    auto snapshot = search::read_authorized_meeting(path, config, allows);
    if (!snapshot) return std::unexpected(CliError::from_core(snapshot.error()));
    snapshots.push_back(std::move(*snapshot));
  }
  std::size_t affected = 0, total = 0;
  for (const auto& snapshot : snapshots) {
    const auto cleaned = clean_note_text(snapshot.content);
    if (!cleaned) continue;
    if (auto r = snapshot.reauthorize_exact(config, allows); !r)
      return std::unexpected(CliError::from_core(r.error()));
    const std::string name = file_name_of(snapshot.path);
    if (command.apply) {
      if (auto r = apply_clean(snapshot, *cleaned); !r) return r;
      err(fmt::format("  Cleaned {} — removed {} lines ({} → {})\n", name, cleaned->removed, cleaned->before,
                      cleaned->after));
    } else {
      err(fmt::format("  {} — would remove {} lines ({} → {})\n", name, cleaned->removed, cleaned->before,
                      cleaned->after));
    }
    ++affected;
    total += cleaned->removed;
  }
  err("\n");
  if (affected == 0) {
    err(fmt::format("All {} meetings are clean — no hallucination loops detected.\n", snapshots.size()));
  } else if (!command.apply) {
    err(fmt::format("Found {} meeting(s) with hallucinated repetition ({} lines to remove).\n", affected, total));
    err("Run with --apply to fix them.\n");
  } else {
    err(fmt::format("Cleaned {} meeting(s), removed {} total lines of hallucinated repetition.\n", affected, total));
  }
  return {};
}

}  // namespace orvane::cli_app
