// What a meeting note says it contains: intents, decisions, action items, linked
// people and projects, the note's sharing and sensitivity, and the sections of a
// summary template. Each record has its YAML table (the note) and its JSON table (the
// pipeline's step log and the command line's machine output), keys in write order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/note/intent_kind.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/yaml_record.hpp"

namespace orvane::note::markdown {

enum class Visibility : std::uint8_t { Private, Team };
enum class Sensitivity : std::uint8_t { Normal, Restricted };
enum class SectionFormat : std::uint8_t { List, Paragraph, Table };

// The assignee of an action item the summary gave nobody.
inline constexpr std::string_view unassigned = "unassigned";

// What an owner text names, by its shape; case is ignored, and "@" marks, enclosing
// brackets, quotes and emphasis ("[TBD]", "@@unassigned"), a label before it ("Owner:")
// and a remark in brackets after a word for nobody ("TBD (Dana)") are no part of it.
//   Nobody: no letter or digit ("-", "?"); a word for nobody ("unassigned", "TBD",
//     "n.a.", "Pending", "Whoever", "Anybody", "null", "the team", "everyone"; "NA" and
//     "nil", but not the names "Na" and "Nil"); a phrase of what is still to come
//     ("To be determined", "Not yet assigned", "Yet to be named"); a phrase of group
//     words alone ("qa team").
//   UnnamedSpeaker: a label for a voice nobody has named ("SPEAKER_1", "Speaker 2",
//     "Guest 3"); one with a name beside it ("SPEAKER_1 (Dana)") is Someone.
enum class OwnerText : std::uint8_t { Someone, Nobody, UnnamedSpeaker };
OwnerText owner_text(std::string_view text);

// The one rule every reader of owners follows (reports, people, commitments, webhooks,
// knowledge pages, summaries): a text names nobody unless it is Someone. A reader that
// knows the meeting's speaker names lays them over a label first, so a label still
// unnamed names nobody. Writers that keep a label for a later speaker pass to name
// drop only what is Nobody.
bool is_unassigned(std::string_view assignee);

// The word tables the rule reads, lower-cased: words for nobody, the placeholders that
// are also names, how phrases still to come begin, the words a voice's label starts
// with, and the labels written before an owner.
struct OwnerWords {
  std::span<const std::string_view> nobody, name_like, still_to_come, voice_labels, owner_labels;
};
OwnerWords owner_words();

// A basis named in free text (a setting, a command-line option), white space trimmed.
std::expected<ConsentBasis, MarkdownError> consent_basis_from_str(std::string_view text);

struct Intent {
  IntentKind kind = IntentKind::ActionItem;
  std::string what;
  std::optional<std::string> who;
  std::string status;
  std::optional<std::string> by_date;

  static const yaml::Record<Intent>& yaml_record();
  static const json::Record<Intent>& json_record();
  bool operator==(const Intent&) const = default;
};

struct Decision {
  std::optional<std::string> id;
  std::optional<std::string> effective_date;
  std::string text;
  std::optional<std::string> topic;
  std::optional<std::string> authority;
  std::optional<std::string> supersedes;

  static const yaml::Record<Decision>& yaml_record();
  static const json::Record<Decision>& json_record();
  bool operator==(const Decision&) const = default;
};

struct ActionItem {
  std::string assignee;
  std::string task;
  std::optional<std::string> due;
  std::string status;
  std::optional<std::string> source;

  static const yaml::Record<ActionItem>& yaml_record();
  static const json::Record<ActionItem>& json_record();
  bool operator==(const ActionItem&) const = default;
};

struct EntityRef {
  std::string slug;
  std::string label;
  std::vector<std::string> aliases;

  static const yaml::Record<EntityRef>& yaml_record();
  static const json::Record<EntityRef>& json_record();
  bool operator==(const EntityRef&) const = default;
};

struct EntityLinks {
  std::vector<EntityRef> people;
  std::vector<EntityRef> projects;

  bool empty() const { return people.empty() && projects.empty(); }
  static const yaml::Record<EntityLinks>& yaml_record();
  static const json::Record<EntityLinks>& json_record();
  bool operator==(const EntityLinks&) const = default;
};

// One section of a summary template's `sections` list: a closed record.
struct TemplateSection {
  std::string title;
  std::string instruction;
  SectionFormat format = SectionFormat::List;
  std::vector<std::string> columns;
  std::map<std::string, std::string> titles;

  static const yaml::Record<TemplateSection>& yaml_record();
  bool operator==(const TemplateSection&) const = default;
};

}  // namespace orvane::note::markdown

namespace orvane::json {

template <>
struct EnumForms<note::markdown::Visibility> {
  static constexpr std::array<std::string_view, 2> forms = {"private", "team"};
};
template <>
struct EnumForms<note::markdown::Sensitivity> {
  static constexpr std::array<std::string_view, 2> forms = {"normal", "restricted"};
};
template <>
struct EnumForms<note::markdown::SectionFormat> {
  static constexpr std::array<std::string_view, 3> forms = {"list", "paragraph", "table"};
};

}  // namespace orvane::json
