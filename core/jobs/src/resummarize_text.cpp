// Merging, section keeping, splicing and backups of re-summarization.
#include "orvane/base/text/ascii.hpp"
#include "orvane/jobs/resummarize_text.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "orvane/note/content_records.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/matching_key.hpp"
#include "orvane/note/resummarize_backups.hpp"

namespace orvane::jobs::resummarize {

namespace fs = std::filesystem;
using note::markdown::ActionItem;
using note::markdown::Decision;
using note::markdown::Intent;
using note::markdown::IntentKind;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool user_state(const ActionItem& item) { return item.status != "open" || item.due.has_value(); }
bool user_state(const Decision& d) { return d.id || d.effective_date || d.authority || d.supersedes; }
const std::string& key_text(const ActionItem& item) { return item.task; }
const std::string& key_text(const Decision& d) { return d.text; }

std::pair<ActionItem, MergeOutcome> merge_pair(const ActionItem& old, const ActionItem& fresh) {
  ActionItem merged = fresh;
  std::vector<std::string> conflicts;
  if (old.status != "open") merged.status = old.status;
  if (old.due) {
    if (fresh.due && fresh.due != old.due)
      conflicts.push_back(fmt::format("due kept as {} (regenerated pass said {})", *old.due, *fresh.due));
    merged.due = old.due;
  }
  // An old owner that names nobody ("TBD") gives way to the new pass; a new one that
  // names nobody is no conflict with a name.
  if (!note::markdown::is_unassigned(old.assignee) && old.assignee != fresh.assignee) {
    if (!note::markdown::is_unassigned(fresh.assignee))
      conflicts.push_back(
          fmt::format("assignee kept as '{}' (regenerated pass said '{}')", old.assignee, fresh.assignee));
    merged.assignee = old.assignee;
  }
  if (conflicts.empty()) return {merged, MergeOutcome{MergeOutcome::Carried{}}};
  std::string joined;
  for (const auto& c : conflicts) joined += (joined.empty() ? "" : "; ") + c;
  return {merged, MergeOutcome{MergeOutcome::CarriedWithConflict{joined}}};
}

std::pair<Decision, MergeOutcome> merge_pair(const Decision& old, const Decision& fresh) {
  Decision merged = fresh;
  merged.id = old.id;
  merged.effective_date = old.effective_date;
  merged.authority = old.authority;
  merged.supersedes = old.supersedes;
  if (old.topic) merged.topic = old.topic;
  return {merged, MergeOutcome{MergeOutcome::Carried{}}};
}

template <class T>
Merged<T> merge(const std::vector<T>& old_items, const std::vector<T>& new_items, std::string_view kind) {
  std::map<std::string, std::size_t> old_count, new_count;
  std::vector<std::string> old_keys, new_keys;
  for (const auto& item : old_items) ++old_count[old_keys.emplace_back(normalize_match_key(key_text(item)))];
  for (const auto& item : new_items) ++new_count[new_keys.emplace_back(normalize_match_key(key_text(item)))];
  auto one_to_one = [&](const std::string& key) { return old_count[key] == 1 && new_count[key] == 1; };

  Merged<T> out;
  for (std::size_t i = 0; i < new_items.size(); ++i) {
    if (!one_to_one(new_keys[i])) {
      out.items.push_back(new_items[i]);
      continue;
    }
    const auto partner = std::find(old_keys.begin(), old_keys.end(), new_keys[i]) - old_keys.begin();
    auto [merged, outcome] = merge_pair(old_items[partner], new_items[i]);
    out.items.push_back(std::move(merged));
    out.notes.push_back({key_text(old_items[partner]), std::move(outcome), std::string(kind)});
  }
  for (std::size_t i = 0; i < old_items.size(); ++i) {
    if (one_to_one(old_keys[i])) continue;
    const bool ambiguous = old_count[old_keys[i]] > 1 || new_count[old_keys[i]] > 1;
    const bool keep = user_state(old_items[i]);
    if (keep) out.items.push_back(old_items[i]);
    MergeOutcome outcome = ambiguous ? MergeOutcome{MergeOutcome::Ambiguous{}}
                           : keep    ? MergeOutcome{MergeOutcome::Kept{}}
                                     : MergeOutcome{MergeOutcome::Dropped{}};
    out.notes.push_back({key_text(old_items[i]), std::move(outcome), std::string(kind)});
  }
  return out;
}

std::string rtrim(std::string_view s) { return std::string(base::text::trim_end(s, " \t\n\r")); }

std::string without_trailing_newlines(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string normalize_match_key(std::string_view text) { return note::resummarize::collapse_whitespace(text); }

Merged<ActionItem> merge_action_items(const std::vector<ActionItem>& old_items,
                                      const std::vector<ActionItem>& new_items) {
  return merge(old_items, new_items, "action_item");
}

Merged<Decision> merge_decisions(const std::vector<Decision>& old_items, const std::vector<Decision>& new_items) {
  return merge(old_items, new_items, "decision");
}

std::vector<Intent> intents_from_merged(const std::vector<ActionItem>& items, const std::vector<Decision>& decisions,
                                        const std::vector<Intent>& other) {
  std::vector<Intent> intents;
  for (const auto& item : items)
    intents.push_back({IntentKind::ActionItem, item.task,
                       note::markdown::owner_text(item.assignee) == note::markdown::OwnerText::Nobody
                           ? std::nullopt
                           : std::optional(item.assignee),
                       item.status, item.due});
  for (const auto& d : decisions) intents.push_back({IntentKind::Decision, d.text, std::nullopt, "decided", std::nullopt});
  intents.insert(intents.end(), other.begin(), other.end());
  return intents;
}

std::vector<Intent> merge_intents(std::vector<Intent> fresh, const std::vector<Intent>& old,
                                  const std::vector<std::string>& edited_sections) {
  const bool questions = contains(edited_sections, "Open Questions");
  const bool commitments = contains(edited_sections, "Commitments");
  std::erase_if(fresh, [&](const Intent& i) {
    return (questions && i.kind == IntentKind::OpenQuestion) || (commitments && i.kind == IntentKind::Commitment);
  });
  if (questions)
    for (const auto& i : old)
      if (i.kind == IntentKind::OpenQuestion) fresh.push_back(i);
  if (commitments)
    for (const auto& i : old)
      if (i.kind == IntentKind::Commitment) fresh.push_back(i);
  return fresh;
}

std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> keep_edited_sections(
    std::string_view ai_body, std::string_view current_body, const std::vector<std::string>& edited_sections) {
  if (edited_sections.empty()) return std::pair{std::string(ai_body), std::vector<std::string>{}};
  const std::string synthetic = "## Summary\n\n" + without_trailing_newlines(ai_body) + "\n";
  std::string out;
  std::vector<std::string> kept;
  for (std::string_view name : ai_sections) {
    std::optional<std::string> text;
    if (contains(edited_sections, name)) {
      auto found = note::markdown::find_unique_section(current_body, name);
      if (!found) return std::unexpected(found.error());
      if (*found) {
        text = note::markdown::section_text(current_body, **found);
        kept.emplace_back(name);
      }
    }
    if (!text) {
      auto found = note::markdown::find_unique_section(synthetic, name);
      if (!found) return std::unexpected(found.error());
      text = *found ? note::markdown::section_text(synthetic, **found) : std::string();
    }
    const std::string trimmed = rtrim(*text);
    if (name == "Summary")
      out += trimmed + "\n";
    else if (!trimmed.empty())
      out += fmt::format("\n## {}\n\n{}\n", name, trimmed);
  }
  return std::pair{std::move(out), std::move(kept)};
}

std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> splice_ai_sections(
    std::string_view current_body, std::string_view ai_body) {
  struct Found {
    std::string_view name;
    note::markdown::SectionRange range;
  };
  std::vector<Found> found;
  for (std::string_view name : ai_sections) {
    auto section = note::markdown::find_unique_section(current_body, name);
    if (!section) return std::unexpected(section.error());
    if (*section) found.push_back({name, **section});
  }
  std::string body(current_body);
  std::size_t insert_at = body.size();
  std::vector<std::string> replaced;
  if (!found.empty()) {
    insert_at = found.front().range.heading_start;  // Summary when found, else the first in the fixed order
    std::vector<Found> by_start = found;
    std::sort(by_start.begin(), by_start.end(),
              [](const Found& a, const Found& b) { return a.range.heading_start > b.range.heading_start; });
    for (const auto& f : by_start) {
      const std::size_t length = f.range.end - f.range.heading_start;
      body.erase(f.range.heading_start, length);
      if (f.range.heading_start < insert_at) insert_at -= length;
    }
    for (const auto& f : found) replaced.emplace_back(f.name);
    std::sort(replaced.begin(), replaced.end());
  } else {
    for (std::string_view anchor : {"Notes", "Transcript"}) {
      auto section = note::markdown::find_unique_section(current_body, anchor);
      if (!section) return std::unexpected(section.error());
      if (*section) {
        insert_at = (*section)->heading_start;
        break;
      }
    }
  }
  std::string block = "## Summary\n\n" + without_trailing_newlines(ai_body) + "\n\n";
  if (insert_at == body.size()) block = without_trailing_newlines(block) + "\n";
  if (current_body.find("\r\n") != std::string_view::npos) {
    std::string crlf;
    for (char c : block) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    block = std::move(crlf);
  }
  body.insert(insert_at, block);
  return std::pair{std::move(body), std::move(replaced)};
}

std::string strip_summary_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.front())) ||
                           std::string_view("#*->_").find(line.front()) != std::string_view::npos))
    line.remove_prefix(1);
  while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.back())) || line.back() == '*' ||
                           line.back() == ':'))
    line.remove_suffix(1);
  return std::string(line);
}

bool is_bare_section_heading(std::string_view line) {
  std::string upper(line);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (std::string_view heading :
       {"SUMMARY", "KEY POINTS", "DECISIONS", "ACTION ITEMS", "OPEN QUESTIONS", "COMMITMENTS", "PARTICIPANTS"})
    if (upper == heading) return true;
  return false;
}

namespace {

template <class F>
bool every_line(std::string_view text, F f) {
  while (true) {
    const auto end = text.find('\n');
    if (!f(strip_summary_line(text.substr(0, end)))) return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool is_empty_summary(bool has_lists, std::string_view text) {
  return !has_lists && every_line(text, [](const std::string& l) { return l.empty() || is_bare_section_heading(l); });
}

bool is_unstructured_output(bool note_has_items, bool has_lists, std::string_view text) {
  return note_has_items && !has_lists && every_line(text, [](const std::string& l) { return !is_bare_section_heading(l); });
}

void clear_summarize_warnings(note::markdown::Frontmatter& fm) {
  std::erase_if(fm.processing_warnings, [](const note::markdown::ProcessingWarning& w) { return w.step == "summarize"; });
  if ((fm.status == note::markdown::OutputStatus::Degraded && fm.processing_warnings.empty()) ||
      fm.status == note::markdown::OutputStatus::TranscriptOnly)
    fm.status = note::markdown::OutputStatus::Complete;
}

fs::path timestamped_backup_path(const fs::path& note, std::uint64_t stamp) {
  return note::resummarize_backup_path(note, stamp);
}

std::uint64_t next_backup_timestamp() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t now =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  std::uint64_t previous = last.load();
  std::uint64_t next = 0;
  do {
    next = std::max(previous == UINT64_MAX ? previous : previous + 1, now);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

void prune_resummarize_backups(const fs::path& note, std::size_t keep) { note::prune_resummarize_backups(note, keep); }

}  // namespace orvane::jobs::resummarize
