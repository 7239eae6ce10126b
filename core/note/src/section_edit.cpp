// Section edits: the note view's save of one generated section. Everything is checked
// and built in memory first; the only write is the guarded swap at the end, made under
// the note's mutation lock, so a refused edit leaves the note as it was.
#include "orvane/note/section_edit.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/text/ascii.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/frontmatter_patch.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/matching_key.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/note/summary_lines.hpp"
#include "orvane/note/text_rules.hpp"

namespace orvane::note::section_edit {

namespace {

using markdown::ActionItem;
using markdown::Decision;
using markdown::Intent;
using markdown::IntentKind;

constexpr std::array<std::string_view, 5> editable = {"Summary", "Decisions", "Action Items", "Open Questions",
                                                       "Commitments"};

std::unexpected<SectionEditError> other(std::string message) {
  return std::unexpected(SectionEditError(SectionEditError::Other{std::move(message)}));
}

// CR LF to LF, then trimmed: the form every comparison and the new text take.
std::string normalised(std::string_view text) {
  std::string out(text);
  base::text::replace_all(out, "\r\n", "\n");
  return std::string(base::text::trim(out));
}

// Pieces between line feeds, kept exactly (not base::text::lines): a CR that normalising left
// ("\r\r\n" becomes "\r\n") stays in the text written back.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const auto lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at));
    if (lf == std::string_view::npos) return lines;
    at = lf + 1;
  }
}

// Headings the user typed become level three, so they stay inside the section; text
// inside a code fence is left alone.
std::string prepared_text(std::string_view new_text) {
  const std::string text = normalised(new_text);
  std::string out;
  char fence = 0;
  std::size_t fence_len = 0;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    const auto [c, n] = markdown::fence_run(line);
    if (fence != 0) {
      if (c == fence && n >= fence_len && base::text::trim(line.substr(line.find_first_not_of(" \t") + n)).empty())
        fence = 0;
      out += line;
      continue;
    }
    if (c != 0) {
      fence = c;
      fence_len = n;
    } else if (line.starts_with("## ")) {
      line.remove_prefix(3);
      out += "### ";
    } else if (line.starts_with("# ")) {
      line.remove_prefix(2);
      out += "### ";
    }
    out += line;
  }
  return out;
}

using section_edit::BulletLine;
using section_edit::Tick;

// The list items of a section, in line order; other lines make no item.
std::vector<BulletLine> list_items(std::string_view text) {
  std::vector<BulletLine> items;
  for (std::string_view line : split_lines(text))
    if (auto item = parse_bullet_line(line)) items.push_back(std::move(*item));
  return items;
}

// The summary's action-item grammar, so an edited line reads as a generated one.
ActionItem action_item_from_line(std::string_view line) {
  const provenance::SplitLine split = provenance::split_markers(line);
  note::ActionLine parsed = note::parse_action_line(split.text);
  ActionItem item{.assignee = std::move(parsed.assignee), .task = std::move(parsed.task), .due = std::move(parsed.due),
                  .status = "open", .source = std::nullopt};
  if (split.note) {
    item.assignee = std::string(markdown::unassigned);
    item.source = "notes";
  }
  return item;
}

// The one old record whose key equals `key`, or none when there are none or several.
template <class T, class Key>
const T* single_match(const std::vector<T>& old, const std::string& key, Key key_of) {
  const T* found = nullptr;
  for (const T& record : old) {
    if (note::resummarize::collapse_whitespace(key_of(record)) != key) continue;
    if (found != nullptr) return nullptr;
    found = &record;
  }
  return found;
}

std::vector<ActionItem> merged_action_items(const std::vector<BulletLine>& items, const std::vector<ActionItem>& old) {
  std::vector<ActionItem> merged;
  for (const BulletLine& line : items) {
    ActionItem item = action_item_from_line(line.text);
    if (item.task.empty()) continue;
    const ActionItem* match = single_match(old, note::resummarize::collapse_whitespace(item.task),
                                           [](const ActionItem& a) -> const std::string& { return a.task; });
    if (line.tick == Tick::Ticked) {
      item.status = "done";
    } else if (line.tick == Tick::NoBox && match != nullptr) {
      item.status = match->status;
    }
    if (!item.due && match != nullptr) item.due = match->due;
    merged.push_back(std::move(item));
  }
  return merged;
}

std::vector<Decision> merged_decisions(const std::vector<BulletLine>& items, const std::vector<Decision>& old) {
  std::vector<Decision> merged;
  for (const BulletLine& line : items) {
    Decision decision;
    decision.text = provenance::split_markers(line.text).text;
    if (decision.text.empty()) continue;
    decision.topic = note::decision_topic(decision.text);
    if (const Decision* match = single_match(old, note::resummarize::collapse_whitespace(decision.text),
                                             [](const Decision& d) -> const std::string& { return d.text; })) {
      decision.id = match->id;
      decision.effective_date = match->effective_date;
      decision.topic = match->topic;
      decision.authority = match->authority;
      decision.supersedes = match->supersedes;
    }
    merged.push_back(std::move(decision));
  }
  return merged;
}

void keep_intents(std::vector<Intent>& out, const std::vector<Intent>& old, auto keep) {
  for (const Intent& intent : old)
    if (keep(intent.kind)) out.push_back(intent);
}

// Action items and decisions as intents, then the old questions and commitments.
std::vector<Intent> rebuilt_intents(const markdown::Frontmatter& fm) {
  std::vector<Intent> intents;
  for (const ActionItem& item : fm.action_items) {
    std::optional<std::string> who;
    // A speaker label stays the intent's: the speaker names laid over it name its owner.
    if (markdown::owner_text(item.assignee) != markdown::OwnerText::Nobody) who = item.assignee;
    intents.push_back(
        {.kind = IntentKind::ActionItem, .what = item.task, .who = who, .status = item.status, .by_date = item.due});
  }
  for (const Decision& decision : fm.decisions)
    intents.push_back({IntentKind::Decision, decision.text, std::nullopt, "decided", std::nullopt});
  keep_intents(intents, fm.intents,
               [](IntentKind k) { return k == IntentKind::OpenQuestion || k == IntentKind::Commitment; });
  return intents;
}

// The other kinds as they were, then the edited kind as the new lines give it.
// A commitment keeps its due phrase in `what` and also gives it as `by_date`.
std::vector<Intent> replaced_intents(const std::vector<Intent>& old, IntentKind kind,
                                     const std::vector<BulletLine>& items) {
  std::vector<Intent> intents;
  keep_intents(intents, old, [kind](IntentKind k) { return k != kind; });
  for (const BulletLine& line : items) {
    const std::string text = provenance::split_markers(line.text).text;
    auto [who, what] = note::split_owner(text);
    if (what.empty()) continue;
    std::optional<std::string> by_date;
    if (kind == IntentKind::Commitment) by_date = note::due_phrase(text);
    intents.push_back({kind, std::move(what), std::move(who), "open", std::move(by_date)});
  }
  return intents;
}

void update_frontmatter(markdown::Frontmatter& fm, std::string_view section, std::string_view text) {
  if (section == "Action Items") {
    fm.action_items = merged_action_items(list_items(text), fm.action_items);
    fm.intents = rebuilt_intents(fm);
  } else if (section == "Decisions") {
    fm.decisions = merged_decisions(list_items(text), fm.decisions);
    fm.intents = rebuilt_intents(fm);
  } else if (section == "Open Questions") {
    fm.intents = replaced_intents(fm.intents, IntentKind::OpenQuestion, list_items(text));
  } else if (section == "Commitments") {
    fm.intents = replaced_intents(fm.intents, IntentKind::Commitment, list_items(text));
  }
  if (std::ranges::find(fm.edited_sections, section) == fm.edited_sections.end())
    fm.edited_sections.emplace_back(section);
}

std::string with_line_ending(std::string_view text, std::string_view eol) {
  std::string out(text);
  if (eol != "\n") base::text::replace_all(out, "\n", eol);
  return out;
}

}  // namespace

std::string SectionEditError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, NotEditable>) return "Only Pellum's sections can be edited here.";
        if constexpr (std::is_same_v<E, SectionGone>) return "That section isn't in this meeting anymore.";
        if constexpr (std::is_same_v<E, Stale>) return "These notes changed since you started editing.";
        if constexpr (std::is_same_v<E, EmptyText>) return "Write something, or cancel to keep what's there.";
        if constexpr (std::is_same_v<E, LayoutChanged>)
          return "This edit would change how your notes are laid out. Close any ``` block, then save again.";
        if constexpr (std::is_same_v<E, Other>) return e.message;
      },
      value);
}

std::optional<std::string_view> editable_section(std::string_view name) {
  name = base::text::trim(name);
  for (std::string_view canonical : editable)
    if (base::text::equals_ignore_ascii_case(name, canonical)) return canonical;
  return std::nullopt;
}

std::expected<void, SectionEditError> update_ai_section(const std::filesystem::path& note, std::string_view section,
                                                        std::string_view original, std::string_view new_text) {
  const auto name = editable_section(section);
  if (!name) return std::unexpected(SectionEditError::NotEditable{});
  const std::string text = prepared_text(new_text);
  if (text.empty()) return std::unexpected(SectionEditError::EmptyText{});

  auto held = MeetingMutation::lock(note, false);
  if (!held) return other(held.error().text());
  const auto content = held->read();
  if (!content) return other(content.error().text());

  const markdown::SplitNote split = markdown::split_frontmatter(*content);
  if (split.frontmatter.empty()) return other("This file has no meeting details.");
  auto fm = markdown::read_frontmatter(split.frontmatter);
  if (!fm) return other(fm.error().text());

  const std::string_view body = split.body;
  const auto found = markdown::find_unique_section(body, *name);
  if (!found) return other(found.error().text());
  if (!*found) return std::unexpected(SectionEditError::SectionGone{});
  const markdown::SectionRange range = **found;
  if (normalised(markdown::section_text(body, range)) != normalised(original))
    return std::unexpected(SectionEditError::Stale{});

  const std::string_view eol = content->find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string new_body(body.substr(0, range.body_start));
  new_body += eol;
  new_body += with_line_ending(text, eol);
  new_body += eol;
  if (range.end < body.size()) new_body += eol;
  new_body += body.substr(range.end);
  if (markdown::h2_heading_names(new_body) != markdown::h2_heading_names(body))
    return std::unexpected(SectionEditError::LayoutChanged{});

  const markdown::Frontmatter before = *fm;
  update_frontmatter(*fm, *name, text);
  std::string out;
  // The keys the edit changed are rewritten and nothing else: the user's offsets,
  // quoting and list layout stay as they were. Only a block that cannot be patched so
  // that it reads back right is written whole.
  if (auto patched = markdown::patched_frontmatter(split.frontmatter, before, *fm)) {
    const std::size_t header_end = static_cast<std::size_t>(body.data() - content->data());
    const std::size_t block_end = 3 + split.frontmatter.size();
    out = "---" + *patched + content->substr(block_end, header_end - block_end) + new_body;
  } else {
    const auto yaml = markdown::write_frontmatter(*fm);
    if (!yaml) return other(yaml.error().text());
    out = "---";
    out += eol;
    out += with_line_ending(*yaml, eol);
    out += "---";
    out += eol;
    out += eol;
    out += std::string_view(new_body).substr(std::min(new_body.find_first_not_of("\r\n"), new_body.size()));
  }

  const auto written = markdown::atomic_rewrite_preserving_mode_guarded(*held, out, *content);
  if (!written) {
    if (std::holds_alternative<MarkdownError::ConcurrentModification>(written.error().value))
      return std::unexpected(SectionEditError::Stale{});
    return other(written.error().text());
  }
  return {};
}

}  // namespace orvane::note::section_edit
