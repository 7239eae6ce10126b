#include "orvane/agents_import/structure.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <span>

#include <fmt/core.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "text_shape.hpp"

namespace orvane::agents_import::structure {

namespace text = base::text;
using detail::collapse;

namespace {

// The exported product's own shared-note links are not part of the notes.
constexpr std::string_view shared_notes_prefix = "notes.granola.ai/";

struct KindWords {
  SectionKind kind;
  std::span<const std::string_view> words;
};

constexpr std::array<std::string_view, 13> action_words = {
    "next step", "action item", "proximos pasos", "siguientes pasos", "pasos a seguir", "tareas", "acciones",
    "proximas acciones", "to do", "to-do", "follow-up", "follow up", "seguimiento"};
constexpr std::array<std::string_view, 5> decision_words = {"decision", "decisiones", "acuerdos", "agreements",
                                                            "agreed"};
constexpr std::array<std::string_view, 4> question_words = {"open question", "preguntas abiertas",
                                                            "preguntas pendientes", "dudas"};

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

SectionKind kind_of(std::string_view heading) {
  std::string_view head = trim(heading);
  while (!head.empty() && head.back() == ':') head.remove_suffix(1);
  std::string key = text::to_lower(head);
  for (auto [accented, plain] : {std::pair{"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}})
    key = replace_all(std::move(key), accented, plain);
  const std::array<KindWords, 3> rows = {KindWords{SectionKind::Action, action_words},
                                         KindWords{SectionKind::Decision, decision_words},
                                         KindWords{SectionKind::Question, question_words}};
  for (const KindWords& row : rows)
    if (std::ranges::any_of(row.words, [&](std::string_view w) { return key.find(w) != std::string::npos; }))
      return row.kind;
  return SectionKind::General;
}

bool is_fence(std::string_view line) {
  const std::string_view rest = line.substr(detail::leading_white_space(line));
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// The content of a bullet line ("- ", "* ", "+ ", "• ", "3. ", "3) "), else none.
std::optional<std::string_view> bullet_content(std::string_view rest) {
  for (std::string_view marker : {"- ", "* ", "+ ", "\u2022 "})
    if (rest.starts_with(marker)) return rest.substr(marker.size());
  const std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(digits);
  if (after.starts_with(". ") || after.starts_with(") ")) return after.substr(2);
  return std::nullopt;
}

bool structure_skipped(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t == "---" || t == "***") return true;
  if (text::to_lower(t).starts_with("chat with meeting transcript")) return true;
  return t.find(shared_notes_prefix) != std::string_view::npos;
}

std::string paragraphs_of(const NoteItem& item) {
  std::string out;
  for (const NoteChild& child : item.children) {
    if (child.bullet) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(child.text);
  }
  return out;
}

bool has_paragraphs(const NoteItem& item) {
  return std::ranges::any_of(item.children, [](const NoteChild& c) { return !c.bullet; });
}

std::string with_paragraphs(std::string text, const NoteItem& item) {
  if (!has_paragraphs(item)) return text;
  return fmt::format("{} \u2014 {}", text, paragraphs_of(item));
}

std::string owned(const std::optional<std::string>& owner, std::string_view task) {
  return owner ? fmt::format("@{}: {}", *owner, task) : std::string(task);
}

// One to three capitalised words of letters, apostrophes, hyphens and full stops.
bool is_name(std::string_view s) {
  const std::vector<std::string_view> words = text::split_white_space(s);
  if (words.empty() || words.size() > 3 || text::count_chars(s) > 40) return false;
  if (!std::ranges::all_of(words, [](std::string_view w) { return detail::starts_uppercase(w); })) return false;
  for (std::size_t at = 0; at < s.size();) {
    const text::Scalar c = text::decode(s, at);
    if (!c.valid) return false;
    const bool ok = detail::is_letter(c.value) || c.value == U'\'' || c.value == U'\u2019' || c.value == U'-' ||
                    c.value == U'.' || text::is_white_space(c.value);
    if (!ok) return false;
    at += c.size;
  }
  return true;
}

// The name of an item that only heads its owner's tasks ("Ana:" over bullets), else none.
std::optional<std::string> person_header(const NoteItem& item, const OwnedTask& split) {
  if (split.owner || item.children.empty()) return std::nullopt;
  if (!std::ranges::all_of(item.children, [](const NoteChild& c) { return c.bullet; })) return std::nullopt;
  std::string_view name = trim(item.text);
  while (!name.empty() && name.back() == ':') name.remove_suffix(1);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  name = trim(name);
  if (!is_name(name)) return std::nullopt;
  return std::string(name);
}

struct Parsed {
  std::vector<NoteSection> sections;
  bool has_heading = false;
  bool has_bullet = false;
};

Parsed parse_sections(std::string_view notes) {
  std::vector<std::string_view> lines;
  bool fenced = false;
  for (std::string_view line : detail::split_lf(notes)) {
    if (is_fence(line)) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) lines.push_back(line);
  }

  Parsed parsed;
  int top = 7;
  for (std::string_view line : lines)
    if (std::optional<Heading> h = parse_heading(line)) top = std::min(top, h->level);
  parsed.has_heading = top <= 6;

  std::vector<NoteSection>& sections = parsed.sections;
  sections.push_back(NoteSection{});
  bool after_bullet = false;
  std::size_t remembered_base = 0;
  for (std::string_view line : lines) {
    if (structure_skipped(line)) continue;
    NoteSection& current = sections.back();
    if (std::optional<Heading> h = parse_heading(line)) {
      if (h->level == top)
        sections.push_back(NoteSection{clean_inline(h->text), kind_of(h->text), {}});
      else
        current.items.push_back(NoteItem{clean_inline(h->text), {}});
      after_bullet = false;
      continue;
    }
    const std::size_t indent = detail::leading_white_space(line);
    if (std::optional<std::string_view> content = bullet_content(line.substr(indent))) {
      const std::string_view body = trim(*content);
      if (!body.empty()) {
        const std::size_t base = after_bullet ? remembered_base : indent;
        if (indent > base && !current.items.empty()) {
          current.items.back().children.push_back(NoteChild{clean_inline(body), true});
          remembered_base = base;
        } else {
          current.items.push_back(NoteItem{clean_inline(body), {}});
          remembered_base = std::min(base, indent);
        }
        parsed.has_bullet = true;
        after_bullet = true;
        continue;
      }
    }
    std::string plain = clean_inline(line);
    if (plain.empty()) continue;
    if ((line.starts_with(' ') || line.starts_with('\t')) && !current.items.empty())
      current.items.back().children.push_back(NoteChild{std::move(plain), false});
    else
      current.items.push_back(NoteItem{std::move(plain), {}});
  }
  return parsed;
}

// Each link "[text](target)" replaced by its text, the search starting over after each
// one. Nothing before the replaced link holds a "[", so the search goes on from where
// the link stood; the text is copied again only when a link's text holds a "[", which
// keeps a line full of links linear.
std::string unlinked(std::string s) {
  std::string done;
  std::string_view rest = s;
  std::string pending;  // the rest, once a link's own text had to be searched again
  for (;;) {
    const std::size_t open = rest.find('[');
    const std::size_t mid = open == std::string_view::npos ? open : rest.find("](", open);
    const std::size_t close = mid == std::string_view::npos ? mid : rest.find(')', mid);
    if (close == std::string_view::npos) {
      done.append(rest);
      return done;
    }
    done.append(rest.substr(0, open));
    const std::string_view inner = rest.substr(open + 1, mid - open - 1);
    const std::string_view after = rest.substr(close + 1);
    if (inner.find('[') == std::string_view::npos) {
      done.append(inner);
      rest = after;
    } else {
      pending = std::string(inner).append(after);
      rest = pending;
    }
  }
}

}  // namespace

std::optional<Heading> parse_heading(std::string_view line) {
  const std::string_view rest = line.substr(detail::leading_white_space(line));
  const std::size_t hashes = rest.find_first_not_of('#');
  if (hashes == 0 || hashes == std::string_view::npos || hashes > 6 || rest[hashes] != ' ') return std::nullopt;
  std::string_view body = trim(rest.substr(hashes + 1));
  while (!body.empty() && body.back() == '#') body.remove_suffix(1);
  body = trim(body);
  if (body.empty()) return std::nullopt;
  return Heading{static_cast<int>(hashes), std::string(body)};
}

std::string clean_inline(std::string_view input) {
  std::string s = unlinked(replace_all(replace_all(std::string(input), "**", ""), "__", ""));
  std::string unescaped;
  unescaped.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (s[i] == '\\' && next < 0x80 && std::ispunct(next)) {
      unescaped.push_back(static_cast<char>(next));
      ++i;
    } else {
      unescaped.push_back(s[i]);
    }
  }
  return collapse(unescaped);
}

OwnedTask split_owner(std::string_view input) {
  const std::string_view t = trim(input);
  if (t.starts_with('@')) {
    if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
      const std::string_view owner = trim(t.substr(1, colon - 1));
      const std::string_view task = trim(t.substr(colon + 1));
      if (!owner.empty() && !task.empty()) return {std::string(owner), std::string(task)};
    }
  }
  if (const std::size_t open = t.find(" ("); open != std::string_view::npos && t.ends_with(')')) {
    const std::string_view owner = trim(t.substr(open + 2, t.size() - 1 - (open + 2)));
    const std::string_view task = trim(t.substr(0, open));
    const bool plausible = !owner.empty() && owner.size() <= 60 && owner.find(':') == std::string_view::npos &&
                           text::split_white_space(owner).size() <= 6 && detail::starts_uppercase(owner);
    if (plausible && !task.empty()) return {std::string(owner), std::string(task)};
  }
  return {std::nullopt, std::string(t)};
}

std::vector<std::string> item_lines(const NoteItem& item) {
  std::vector<std::string> lines{with_paragraphs(item.text, item)};
  for (const NoteChild& child : item.children)
    if (child.bullet) lines.push_back(fmt::format("{}: {}", item.text, child.text));
  return lines;
}

std::vector<std::string> action_item_lines(const NoteItem& item) {
  const OwnedTask split = split_owner(item.text);
  std::vector<std::string> lines;
  if (std::optional<std::string> person = person_header(item, split)) {
    for (const NoteChild& child : item.children) {
      OwnedTask task = split_owner(child.text);
      lines.push_back(owned(task.owner ? task.owner : person, task.task));
    }
    return lines;
  }
  lines.push_back(owned(split.owner, with_paragraphs(split.task, item)));
  for (const NoteChild& child : item.children) {
    if (!child.bullet) continue;
    const OwnedTask task = split_owner(child.text);
    lines.push_back(owned(task.owner ? task.owner : split.owner, fmt::format("{}: {}", split.task, task.task)));
  }
  return lines;
}

std::optional<note::StructuredSummary> summary_from_notes(std::string_view notes) {
  Parsed parsed = parse_sections(notes);
  if (!parsed.has_heading && !parsed.has_bullet) return std::nullopt;

  note::StructuredSummary summary;
  for (NoteSection& section : parsed.sections) {
    if (section.items.empty()) continue;
    switch (section.kind) {
      case SectionKind::Action:
        for (const NoteItem& item : section.items)
          std::ranges::move(action_item_lines(item), std::back_inserter(summary.action_items));
        break;
      case SectionKind::Decision:
        for (const NoteItem& item : section.items)
          std::ranges::move(item_lines(item), std::back_inserter(summary.decisions));
        break;
      case SectionKind::Question:
        for (const NoteItem& item : section.items)
          std::ranges::move(item_lines(item), std::back_inserter(summary.open_questions));
        break;
      case SectionKind::Preamble:
      case SectionKind::General: {
        note::KeyPointTopic topic;
        topic.heading = std::move(section.title);
        for (NoteItem& item : section.items) {
          note::KeyPointBullet point{std::move(item.text), {}};
          for (NoteChild& child : item.children) point.sub_items.push_back(std::move(child.text));
          topic.bullets.push_back(std::move(point));
        }
        summary.key_point_topics.push_back(std::move(topic));
        break;
      }
    }
  }
  summary.key_points = note::flatten_key_points(summary.key_point_topics);
  if (summary.key_point_topics.empty() && summary.action_items.empty() && summary.decisions.empty() &&
      summary.open_questions.empty())
    return std::nullopt;
  return summary;
}

std::optional<std::string> first_topic_title(std::string_view notes) {
  std::optional<note::StructuredSummary> summary = summary_from_notes(notes);
  if (!summary) return std::nullopt;
  for (const note::KeyPointTopic& topic : summary->key_point_topics)
    if (!topic.heading.empty()) return topic.heading;
  return std::nullopt;
}

}  // namespace orvane::agents_import::structure
