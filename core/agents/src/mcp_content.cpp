#include "orvane/agents/mcp_content.hpp"

#include <optional>
#include <vector>

#include "mcp_text.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::agents::pellum_mcp {

namespace {

struct Block {
  std::optional<std::string> heading;  // none for the text before the first heading
  std::vector<std::string_view> lines;
};

std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

// Lines cut into blocks at "## " headings outside code fences.
std::vector<Block> cut_blocks(std::string_view body) {
  std::vector<Block> blocks(1);
  char fence = 0;
  std::size_t fence_length = 0;
  for (std::string_view line : body_lines(body)) {
    const auto [mark, run] = note::markdown::fence_run(line);
    if (fence == 0 && run >= 3) {
      fence = mark;
      fence_length = run;
    } else if (fence != 0 && run >= 3 && mark == fence && run >= fence_length) {
      fence = 0;
    } else if (fence == 0 && line.starts_with("## ")) {
      blocks.push_back({std::string(base::text::trim_white_space(base::text::to_valid_utf8(line.substr(3)))), {}});
      continue;
    }
    blocks.back().lines.push_back(line);
  }
  return blocks;
}

std::string block_content(const Block& block) {
  std::size_t first = 0, last = block.lines.size();
  while (first < last && blank(block.lines[first])) ++first;
  while (last > first && blank(block.lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out += block.lines[i];
  }
  return out;
}

std::string_view section_of(const std::string& heading) {
  const std::string key(base::text::trim_white_space(fold_text(heading)));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"summary", "summary"},           {"resumen", "summary"},         {"decisions", "decisions"},
      {"decisiones", "decisions"},      {"action items", "action_items"}, {"action_items", "action_items"},
      {"next steps", "action_items"},   {"tasks", "action_items"},      {"tareas", "action_items"},
      {"acciones", "action_items"},     {"transcript", "transcript"},   {"transcripcion", "transcript"},
      {"notes", "notes"},               {"notas", "notes"},             {"your notes", "notes"},
  };
  for (const auto& [name, section] : table)
    if (key == name) return section;
  return {};
}

void append(std::map<std::string, std::string>& out, std::string_view key, const std::string& text) {
  auto& slot = out[std::string(key)];
  if (!slot.empty()) slot += "\n\n";
  slot += text;
}

std::string decision_lines(const std::vector<note::markdown::Decision>& decisions) {
  std::string out;
  for (const auto& d : decisions) {
    if (!out.empty()) out += '\n';
    out += "- " + d.text;
    if (d.topic && !d.topic->empty()) out += " (" + *d.topic + ")";
  }
  return out;
}

std::string action_lines(const std::vector<note::markdown::ActionItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '\n';
    const bool done = base::text::ascii_lower(item.status) == "done";
    const std::string assignee(base::text::trim_white_space(base::text::to_valid_utf8(item.assignee)));
    out += done ? "- [x] " : "- [ ] ";
    if (!assignee.empty()) out += assignee + ": ";
    out += item.task;
    if (item.due && !item.due->empty()) out += " (due " + *item.due + ")";
  }
  return out;
}

}  // namespace

std::string_view section_heading(std::string_view section) {
  if (section == "summary") return "Summary";
  if (section == "decisions") return "Decisions";
  if (section == "action_items") return "Action items";
  if (section == "notes") return "Notes";
  return "Transcript";
}

std::map<std::string, std::string> meeting_content(std::string_view body, const note::markdown::Frontmatter& fm) {
  std::map<std::string, std::string> out;
  for (const Block& block : cut_blocks(body)) {
    std::string content = block_content(block);
    if (content.empty()) continue;
    if (!block.heading) {
      append(out, "notes", content);
      continue;
    }
    const auto section = section_of(*block.heading);
    if (section.empty()) append(out, "notes", "### " + *block.heading + "\n\n" + content);
    else append(out, section, content);
  }
  if (!fm.decisions.empty()) out["decisions"] = decision_lines(fm.decisions);
  if (!fm.action_items.empty()) out["action_items"] = action_lines(fm.action_items);
  return out;
}

}  // namespace orvane::agents::pellum_mcp
