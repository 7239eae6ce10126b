// The summary as the Markdown of a note: topics by their format, then the lists.
#include <string>

#include "orvane/note/provenance.hpp"
#include "orvane/summarize/answer_reader.hpp"

namespace orvane::summarize {
namespace {

std::vector<std::string> split_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = line.find(" | ", from);
    cells.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) return cells;
    from = bar + 3;
  }
}

bool render_table(std::string& out, const note::KeyPointTopic& topic) {
  std::vector<std::vector<std::string>> rows;
  for (const note::KeyPointBullet& bullet : topic.bullets) {
    std::vector<std::string> cells = split_cells(note::provenance::display_line(bullet.text));
    if (!bullet.sub_items.empty() || cells.size() < 2 ||
        std::ranges::any_of(cells, [](const std::string& cell) { return cell.empty(); }))
      return false;
    rows.push_back(std::move(cells));
  }
  for (const std::vector<std::string>& cells : rows) {
    std::string_view first = cells[0];
    while (first.starts_with('*')) first.remove_prefix(1);
    while (first.ends_with('*')) first.remove_suffix(1);
    out.append("- **").append(first).append("** · ");
    for (std::size_t i = 1; i < cells.size(); ++i) out.append(i == 1 ? "" : " · ").append(cells[i]);
    out.append("\n");
  }
  return true;
}

bool render_paragraphs(std::string& out, const note::KeyPointTopic& topic) {
  if (std::ranges::any_of(topic.bullets, [](const note::KeyPointBullet& b) { return !b.sub_items.empty(); })) return false;
  for (std::size_t i = 0; i < topic.bullets.size(); ++i) {
    if (i > 0) out.append("\n");
    out.append(note::provenance::display_line(topic.bullets[i].text)).append("\n");
  }
  return true;
}

void render_topic(std::string& out, const note::KeyPointTopic& topic) {
  if (!topic.heading.empty()) out.append("### ").append(topic.heading).append("\n\n");
  if (topic.format == note::SectionFormat::Table && render_table(out, topic)) return;
  if (topic.format == note::SectionFormat::Paragraph && render_paragraphs(out, topic)) return;
  note::provenance::render_marked_points(out, topic.bullets);
}

void render_list(std::string& out, const std::vector<std::string>& items, std::string_view heading,
                 std::string_view prefix) {
  if (items.empty()) return;
  out.append(heading);
  for (const std::string& item : items) out.append(prefix).append(note::provenance::display_line(item)).append("\n");
}

void render_action_items(std::string& out, const note::StructuredSummary& summary) {
  if (summary.action_items.empty()) return;
  out.append("\n## Action Items\n\n");
  for (const std::string& item : summary.action_items)
    out.append(note::action_item_done(summary, item) ? "- [x] " : "- [ ] ")
        .append(note::provenance::display_line(item))
        .append("\n");
}

}  // namespace

std::string render_key_points(const note::StructuredSummary& summary) {
  std::string out;
  const auto& topics = summary.key_point_topics;
  const bool shaped = std::ranges::any_of(topics, [](const note::KeyPointTopic& topic) {
    return !topic.heading.empty() ||
           std::ranges::any_of(topic.bullets, [](const note::KeyPointBullet& b) { return !b.sub_items.empty(); });
  });
  if (shaped) {
    for (std::size_t i = 0; i < topics.size(); ++i) {
      if (i > 0) out.append("\n");
      render_topic(out, topics[i]);
    }
  } else if (!summary.key_points.empty()) {
    for (const std::string& point : summary.key_points) out.append("- ").append(note::provenance::display_line(point)).append("\n");
  } else if (!summary.text.empty()) {
    out.append(summary.text).append("\n");
  }
  return out;
}

std::string format_summary(const note::StructuredSummary& summary) {
  std::string out = render_key_points(summary);
  render_list(out, summary.decisions, "\n## Decisions\n\n", "- [x] ");
  render_action_items(out, summary);
  render_list(out, summary.open_questions, "\n## Open Questions\n\n", "- ");
  render_list(out, summary.commitments, "\n## Commitments\n\n", "- ");
  return out;
}

}  // namespace orvane::summarize
