#include "orvane/cloud_sync/share_content.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "orvane/agents/mcp_content.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cloud_sync {
namespace {

namespace share = cloud::cloud_share;
using Sections = std::map<std::string, std::string>;

const std::string* section(const Sections& sections, const char* key) {
  const auto found = sections.find(key);
  if (found == sections.end() || base::text::is_blank(found->second)) return nullptr;
  return &found->second;
}

std::optional<std::string> section_text(const Sections& sections, const char* key) {
  const std::string* text = section(sections, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<share::SectionItem> section_items(const std::string* text) {
  std::vector<share::SectionItem> out;
  if (!text) return out;
  for (const std::string_view line : base::text::lines(*text)) {
    if (auto item = share::parse_section_line(line)) out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
std::optional<std::vector<T>> kept(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  if (list.size() > share::max_list_entries) list.resize(share::max_list_entries);
  return list;
}

std::optional<std::vector<std::string>> decisions_of(const note::markdown::Frontmatter& fm, const Sections& sections) {
  std::vector<std::string> out;
  for (const auto& decision : fm.decisions) {
    std::string text = share::clip(decision.text, share::max_item_bytes);
    if (!text.empty()) out.push_back(std::move(text));
  }
  if (out.empty()) {
    for (auto& item : section_items(section(sections, "decisions")))
      out.push_back(share::clip(item.text, share::max_item_bytes));
  }
  return kept(std::move(out));
}

std::optional<std::vector<share::SharedActionItem>> action_items_of(const note::markdown::Frontmatter& fm,
                                                                    const Sections& sections, bool with_owner) {
  std::vector<share::SharedActionItem> out;
  for (const auto& item : fm.action_items) {
    if (base::text::is_blank(item.task)) continue;
    share::SharedActionItem shared{share::clip(item.task, share::max_item_bytes), {}, {}, false};
    if (with_owner) {
      std::string owner = share::clip(item.assignee, share::max_owner_bytes);
      if (!owner.empty()) shared.owner = std::move(owner);
    }
    if (item.due) {
      std::string due = share::clip(*item.due, share::max_due_bytes);
      if (!due.empty()) shared.due = std::move(due);
    }
    shared.done = base::text::ascii_lower(item.status) == "done";
    out.push_back(std::move(shared));
  }
  // The section stands in only for a front matter with no action items at all: blank
  // tasks there mean the items were cleared, not that the text should speak for them.
  if (fm.action_items.empty()) {
    for (auto& item : section_items(section(sections, "action_items")))
      out.push_back({share::clip(item.text, share::max_item_bytes), {}, {}, item.done});
  }
  return kept(std::move(out));
}

std::optional<std::vector<std::string>> participants_of(const note::markdown::Frontmatter& fm) {
  std::vector<std::string> out;
  auto take = [&out](const std::string& name) {
    std::string clipped = share::clip(name, share::max_participant_bytes);
    if (clipped.empty() || std::find(out.begin(), out.end(), clipped) != out.end()) return;
    out.push_back(std::move(clipped));
  };
  for (const auto& name : fm.attendees) take(name);
  for (const auto& name : fm.people) take(name);
  return kept(std::move(out));
}

std::optional<std::string> duration_of(const note::markdown::Frontmatter& fm) {
  const std::string_view trimmed = base::text::trim_raw(fm.duration);
  if (trimmed.empty() || trimmed == "0s") return std::nullopt;
  return share::clip(trimmed, share::max_duration_bytes);
}

}  // namespace

Content content_from_meeting(const note::markdown::Frontmatter& fm, std::string_view body, const Include& include) {
  const Sections sections = agents::pellum_mcp::meeting_content(body, fm);
  Content out;
  out.title = share::clip(fm.title, share::max_title_bytes);
  if (out.title.empty()) out.title = share::default_title;
  out.started_at = base::timefmt::format_rfc3339(fm.date);
  out.duration = duration_of(fm);
  if (include.summary) out.summary = section_text(sections, "summary");
  if (include.decisions) out.decisions = decisions_of(fm, sections);
  if (include.action_items) out.action_items = action_items_of(fm, sections, include.participants);
  if (include.notes) out.notes = section_text(sections, "notes");
  if (include.participants) out.participants = participants_of(fm);
  if (include.transcript) out.transcript = section_text(sections, "transcript");
  return out;
}

Include parts_present(const note::markdown::Frontmatter& fm, std::string_view body) {
  const Content all = content_from_meeting(fm, body, Include{true, true, true, true, true, true});
  return {all.summary.has_value(),      all.decisions.has_value(),    all.action_items.has_value(),
          all.notes.has_value(),        all.participants.has_value(), all.transcript.has_value()};
}

}  // namespace orvane::cloud_sync
