// The answer reader: section names, topic headings, the list forms models write and
// their sub-items, filler bullets ("None noted.") skipped, source markers kept as the
// model wrote them. A task box or check mark the model drew in a list ("1. [x] Li: …")
// is read once here: the note draws its own boxes, and a ticked action item stays
// ticked. The answer's own "## Summary" is the section the note gives it, and text is
// kept only of what no section read.
#include "orvane/summarize/answer_reader.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/provenance.hpp"
#include "orvane/note/text_rules.hpp"

namespace orvane::summarize {
namespace {

using base::text::Pattern;
using base::text::PatternMatch;

enum class Section { KeyPoints, Decisions, ActionItems, OpenQuestions, Commitments, Participants };

constexpr std::array<std::pair<std::string_view, Section>, 6> section_names = {{
    {"KEY POINTS", Section::KeyPoints},
    {"DECISIONS", Section::Decisions},
    {"ACTION ITEMS", Section::ActionItems},
    {"OPEN QUESTIONS", Section::OpenQuestions},
    {"COMMITMENTS", Section::Commitments},
    {"PARTICIPANTS", Section::Participants},
}};

const Pattern& markdown_heading() {
  static const Pattern pattern(R"(^#{1,4}\s+(.+?)\s*#*$)");
  return pattern;
}

const Pattern& bold_heading() {
  static const Pattern pattern(R"(^\*\*([^*]+?)\*\*:?$)");
  return pattern;
}

const Pattern& placeholder_item() {
  static const Pattern pattern(
      "(?ix)^[\\s(\\[*_-]*(?:\n"
      "                (?:none|nothing|nil|n/?a|ninguno|ninguna|ningunos|ningunas|nada|aucun|aucune|nenhum|nenhuma|"
      "keine|nessuno|niente)\n"
      "                  (?:\\s+(?:noted|identified|mentioned|discussed|stated|reported|recorded|explicit|explicitly"
      "\\s+\\w+|registrad[oa]s?|mencionad[oa]s?|identificad[oa]s?))?\n"
      "                | no\\s+(?:decisions?|action\\s+items?|open\\s+questions?|commitments?|participants?|tasks?|"
      "key\\s+points?)(?:\\s+(?:were|was|have\\s+been|has\\s+been)\\s+(?:made|taken|recorded|noted|identified|"
      "mentioned|discussed|stated|reported|listed|documented))?\n"
      "                | no\\s+(?:hubo|se\\s+(?:tomaron|registraron|mencionaron|identificaron))\\s+(?:decisiones|"
      "acciones|tareas|compromisos|preguntas\\s+abiertas|participantes|puntos\\s+clave)\n"
      "                | sin\\s+(?:decisiones|acciones|tareas|compromisos|preguntas\\s+abiertas|participantes)\n"
      "                )[\\s)\\]*_.!-]*$");
  return pattern;
}

std::string_view trim_stars(std::string_view s) { return base::text::trim(s, "*"); }

std::string_view strip_leading_hashes(std::string_view s) {
  while (s.starts_with('#')) s.remove_prefix(1);
  return s;
}

bool has_lower_case(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar scalar = base::text::decode(s, at);
    if (scalar.valid && u_islower(static_cast<UChar32>(scalar.value))) return true;
    at += scalar.size;
  }
  return false;
}

std::optional<Section> heading_by_name(std::string_view t) {
  std::string_view name = trim_stars(base::text::trim_white_space(strip_leading_hashes(t)));
  while (name.ends_with(':')) name.remove_suffix(1);
  name = base::text::trim_white_space(trim_stars(name));
  std::string upper(name);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const auto& [section_name, section] : section_names) {
    if (upper != section_name) continue;
    const std::string_view core = trim_stars(base::text::trim_white_space(strip_leading_hashes(t)));
    if (!core.ends_with(':') && !t.starts_with('#') && has_lower_case(trim_stars(t))) return std::nullopt;
    return section;
  }
  return std::nullopt;
}

std::optional<Section> heading_by_prefix(std::string_view t) {
  for (const auto& [section_name, section] : section_names) {
    if (t.starts_with(section_name) && t.substr(section_name.size()).starts_with(':')) return section;
  }
  return std::nullopt;
}

std::optional<std::string> topic_title(std::string_view t) {
  std::optional<PatternMatch> match = markdown_heading().find(t);
  if (!match) match = bold_heading().find(t);
  if (!match) return std::nullopt;
  std::string_view title = trim_stars(base::text::trim_white_space(*match->group(t, 1)));
  while (title.ends_with(':')) title.remove_suffix(1);
  return std::string(base::text::trim_white_space(title));
}

// "## Summary", "**Meeting summary:**", "Summary:": the answer naming the section the
// note already gives it, never a topic of its own.
bool is_summary_heading(std::string_view t) {
  std::string title;
  if (const std::optional<std::string> heading = topic_title(t)) {
    title = *heading;
  } else if (t.ends_with(':')) {
    title = std::string(base::text::trim_white_space(t.substr(0, t.size() - 1)));
  }
  return base::text::equals_ignore_ascii_case(title, "summary") ||
         base::text::equals_ignore_ascii_case(title, "meeting summary");
}

// The text between its first and last lines that are not blank, ending with a line
// feed; empty when every line is blank.
std::string without_blank_ends(std::string_view text) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos || !base::text::trim_white_space(text.substr(0, lf)).empty()) break;
    text.remove_prefix(lf + 1);
  }
  text = base::text::trim_end_white_space(text);
  return text.empty() ? std::string() : std::string(text) + "\n";
}

// The list forms models write: "- ", "* ", "+ ", "• ", and numbered items ("1. ",
// "12) "), each sign followed by white space.
std::optional<std::string_view> bullet_item(std::string_view t) {
  std::size_t sign = 0;
  for (std::string_view mark : {"-", "*", "+", "\u2022"})
    if (t.starts_with(mark)) sign = mark.size();
  if (sign == 0) {
    while (sign < t.size() && sign < 3 && t[sign] >= '0' && t[sign] <= '9') ++sign;
    if (sign == 0 || sign >= t.size() || (t[sign] != '.' && t[sign] != ')')) return std::nullopt;
    ++sign;
  }
  if (sign >= t.size() || (t[sign] != ' ' && t[sign] != '\t')) return std::nullopt;
  return base::text::trim_white_space(t.substr(sign));
}

bool is_placeholder(std::string_view item) {
  const std::string bare(base::text::trim_white_space(note::provenance::split_markers(item).text));
  std::string_view rest = bare;
  while (!rest.empty() && std::string_view(" (*[_").find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
  const std::string lower = base::text::to_lower(rest);
  for (std::string_view word : {"none", "ninguna", "ninguno"}) {
    if (!lower.starts_with(word)) continue;
    std::string_view after = std::string_view(lower).substr(word.size());
    while (!after.empty() && std::string_view(")*]_").find(after.front()) != std::string_view::npos) after.remove_prefix(1);
    if (after.starts_with(':') || after.starts_with(';') || after.starts_with("\u2013") || after.starts_with("\u2014"))
      return true;
  }
  return placeholder_item().matches(bare);
}

std::size_t indentation(std::string_view raw) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < raw.size();) {
    const base::text::Scalar scalar = base::text::decode(raw, at);
    if (!scalar.valid || !base::text::is_white_space(scalar.value)) break;
    width += scalar.value == U'\t' ? 4 : 1;
    at += scalar.size;
  }
  return width;
}

class Reader {
 public:
  // Whether the line was read into the summary: a section's heading, the answer's own
  // summary heading, or an item of a section (placed, or a placeholder passed over).
  bool line(std::string_view raw) {
    const std::string_view t = base::text::trim_white_space(raw);
    std::optional<Section> heading = heading_by_name(t);
    if (!heading) heading = heading_by_prefix(t);
    if (heading) {
      section_ = heading;
      heading_seen_ = true;
      return true;
    }
    if (!section_ || *section_ == Section::KeyPoints) {
      // The key points follow it, under no topic.
      if (is_summary_heading(t)) {
        section_ = Section::KeyPoints;
        topic_.reset();
        return true;
      }
      if (const std::optional<std::string> title = topic_title(t); title && !title->empty()) {
        select_topic(*title);
        section_ = Section::KeyPoints;
        return false;
      }
    }
    std::optional<std::string_view> item = bullet_item(t);
    if (!item) {
      if (!t.empty() && section_) ++stray_;
      return false;
    }
    if (!section_) return false;
    // A key point's box is its own text, written once; the lists get their boxes from
    // the note.
    const note::section_edit::Tick tick =
        *section_ != Section::KeyPoints ? note::section_edit::take_box(*item) : note::section_edit::Tick::NoBox;
    if (item->empty() || is_placeholder(*item)) return true;
    if (base::text::trim_white_space(note::provenance::split_markers(*item).text).empty()) return true;
    if (tick == note::section_edit::Tick::Ticked && *section_ == Section::ActionItems)
      summary_.done_action_items.emplace_back(*item);
    add(raw, std::string(*item));
    return true;
  }

  // `unread`: the answer's lines that were not read, each with its line feed.
  note::StructuredSummary finish(std::string_view answer, std::string_view unread, bool any_read) && {
    std::erase_if(summary_.key_point_topics, [](const note::KeyPointTopic& topic) { return topic.bullets.empty(); });
    for (std::string& name : summary_.participants) {
      // "(Acme)" alone is a company, not a name: the cut before " (" takes it all.
      if (const std::size_t cut = (" " + name).find(" ("); cut != std::string::npos) name.resize(cut);
      name = std::string(base::text::trim_white_space(name));
    }
    std::erase_if(summary_.participants, [](const std::string& name) { return name.empty(); });
    summary_.key_points = note::flatten_key_points(summary_.key_point_topics);
    // The text is what no section took: the answer as received when nothing was read,
    // else its other lines, so a section the note gives its own heading is not said twice.
    if (summary_.key_points.empty() && (!heading_seen_ || stray_ > 0))
      summary_.text = any_read ? without_blank_ends(unread) : std::string(answer);
    const bool plain = std::ranges::all_of(summary_.key_point_topics, [](const note::KeyPointTopic& topic) {
      return topic.heading.empty() &&
             std::ranges::all_of(topic.bullets, [](const note::KeyPointBullet& b) { return b.sub_items.empty(); });
    });
    if (plain) summary_.key_point_topics.clear();
    return std::move(summary_);
  }

 private:
  void select_topic(const std::string& title) {
    auto& topics = summary_.key_point_topics;
    const auto found = std::ranges::find_if(
        topics, [&](const note::KeyPointTopic& topic) { return base::text::equals_ignore_ascii_case(topic.heading, title); });
    if (found != topics.end()) {
      topic_ = static_cast<std::size_t>(found - topics.begin());
    } else {
      topics.push_back(note::KeyPointTopic{title, {}, note::SectionFormat::List});
      topic_ = topics.size() - 1;
    }
  }

  void add(std::string_view raw, std::string item) {
    if (!section_) return;
    switch (*section_) {
      case Section::Decisions: summary_.decisions.push_back(std::move(item)); return;
      case Section::ActionItems: summary_.action_items.push_back(std::move(item)); return;
      case Section::OpenQuestions: summary_.open_questions.push_back(std::move(item)); return;
      case Section::Commitments: summary_.commitments.push_back(std::move(item)); return;
      case Section::Participants: summary_.participants.push_back(std::move(item)); return;
      case Section::KeyPoints: break;
    }
    auto& topics = summary_.key_point_topics;
    if (!topic_) {
      topics.push_back(note::KeyPointTopic{});
      topic_ = topics.size() - 1;
    }
    note::KeyPointTopic& topic = topics[*topic_];
    if (indentation(raw) > 1 && !topic.bullets.empty()) {
      topic.bullets.back().sub_items.push_back(std::move(item));
    } else {
      topic.bullets.push_back(note::KeyPointBullet{std::move(item), {}});
    }
  }

  note::StructuredSummary summary_;
  std::optional<Section> section_;
  std::optional<std::size_t> topic_;
  bool heading_seen_ = false;
  std::size_t stray_ = 0;
};

}  // namespace

note::StructuredSummary parse_structured_summary(std::string_view answer) {
  Reader reader;
  std::string unread;
  bool any_read = false;
  // Every line counts, the last one too; a "\r" before a line feed is dropped.
  std::string_view rest = answer;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (reader.line(line)) {
      any_read = true;
    } else {
      unread.append(line).push_back('\n');
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
    if (rest.empty()) break;
  }
  return std::move(reader).finish(answer, unread, any_read);
}

}  // namespace orvane::summarize
