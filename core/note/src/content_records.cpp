// Tables of the note's content records, in YAML and JSON, and the consent-basis parser.
#include "orvane/note/content_records.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <span>

#include <unicode/uchar.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/speaker_label.hpp"

namespace orvane::note::markdown {

namespace {

// Owner texts that name nobody, lower-cased, dots dropped and dashes and underscores
// read as blanks.
constexpr std::string_view nobody_words[] = {
    "unassigned",    "unknown",      "none",          "n/a",          "tbd",          "owner",
    "tba",           "tbc",          "pending",       "whoever",      "whomever",
    "nobody",        "no one",       "noone",         "not assigned", "all",
    "none identified", "not identified", "unknown speaker", "unnamed", "unspecified",
    "undetermined",  "undecided",    "unidentified",  "unconfirmed",  "null",
    "everyone",      "everybody",    "anyone",        "anybody",      "someone",
    "somebody",      "team",         "the team",      "team member",  "team members",
    "group",         "the group",    "others",        "attendee",     "attendees",
    "participant",   "participants", "speaker",       "speakers",     "guest",
    "guests",        "devops",       "chatbot",       "qa engineer",  "chatbot owner",
    "chatbot owner developer", "new member", "new qa member", "additional devops team members"};

// Placeholders that are also names ("Na", a surname; "Nil", a given name): nobody only
// when not written as a name is, capital first ("NA", "n/a" and "nil" name nobody).
constexpr std::string_view name_like_words[] = {"na", "nil"};

// Words a group is made of: a phrase of these alone ("the qa team") names no one person.
constexpr std::string_view group_words[] = {
    "team",      "teams",    "group",      "groups",  "devops",     "ops",     "qa",          "member",
    "members",   "new",      "additional", "the",     "a",          "an",      "engineering", "engineer",
    "developer", "dev",      "owner",      "manager", "lead",       "leads",   "staff",       "crew",
    "admin",     "intern",   "analyst",    "designer", "consultant", "chatbot", "bot",        "others",
    "attendees", "participants", "speaker", "speakers", "unknown",  "unnamed", "unassigned"};

// The words a label for a voice starts with: "SPEAKER_1", "Speaker 2", "Guest 3", "Speaker A".
constexpr std::string_view label_words[] = {"speaker", "spk", "participant", "attendee", "guest", "person", "caller"};

// How a phrase that says the owner is still to come starts: "To be determined", "Not yet
// assigned", "Yet to be named".
constexpr std::string_view still_to_come[] = {"to be", "yet to be", "not"};

// What stands before an owner and is no part of it: "Owner: TBD", "Assigned to: Dana".
constexpr std::string_view owner_labels[] = {"owner:", "owners:", "assignee:", "assigned to:", "assigned:",
                                             "responsible:", "who:"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// The text without what decorates a word: "@" marks, enclosing brackets, quotes and
// emphasis ("[TBD]", "(unassigned)", "**Pending**"), a trailing ":", "?" or "!", and a
// label before it ("Owner: TBD").
std::string_view undecorated(std::string_view text) {
  static constexpr std::pair<char, char> pairs[] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}, {'"', '"'},
                                                    {'\'', '\''}, {'`', '`'}, {'*', '*'}, {'_', '_'}};
  for (std::string_view before; before != text;) {
    before = text;
    text = base::text::trim_white_space(text);
    while (text.starts_with('@')) text.remove_prefix(1);
    while (text.ends_with(':') || text.ends_with('?') || text.ends_with('!')) text.remove_suffix(1);
    for (auto [open, close] : pairs)
      if (text.size() >= 2 && text.front() == open && text.back() == close) text = text.substr(1, text.size() - 2);
    for (std::string_view label : owner_labels)
      if (text.size() > label.size() && base::text::equals_ignore_ascii_case(text.substr(0, label.size()), label))
        text.remove_prefix(label.size());
  }
  return text;
}

// The text before a remark in brackets at its end: "TBD" of "TBD (Dana)"; the text
// itself when it has none.
std::string_view before_remark(std::string_view text) {
  for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
    if (!text.ends_with(close)) continue;
    const std::size_t at = text.rfind(open);
    if (at != std::string_view::npos && at > 0) return base::text::trim_white_space(text.substr(0, at));
  }
  return text;
}

bool has_letter_or_digit(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const base::text::Scalar scalar = base::text::decode(text, at);
    if (scalar.valid && u_isalnum(static_cast<UChar32>(scalar.value))) return true;
    at += scalar.size;
  }
  return false;
}

bool all_digits(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

// "speaker 1", "speaker1", "guest a", "unknown speaker 2" (lower-cased, blanks for
// separators).
bool is_voice_label(std::span<const std::string_view> words) {
  if (words.size() == 3 && (words[0] == "unknown" || words[0] == "unnamed")) words = words.subspan(1);
  if (words.size() == 2) return listed(label_words, words[0]) && (all_digits(words[1]) || (words[1].size() == 1 &&
                                                                                            words[1][0] >= 'a' &&
                                                                                            words[1][0] <= 'z'));
  if (words.size() != 1) return false;
  for (std::string_view label : label_words)
    if (words[0].size() > label.size() && words[0].starts_with(label) && all_digits(words[0].substr(label.size())))
      return true;
  return false;
}

// Written as a name is: a capital first, then no capital ("Na", not "NA" or "na").
bool written_as_name(std::string_view word) {
  return word.size() >= 2 && word[0] >= 'A' && word[0] <= 'Z' &&
         std::ranges::none_of(word.substr(1), [](char c) { return c >= 'A' && c <= 'Z'; });
}

OwnerText owner_text_of(std::string_view bare) {
  // "-", "—", "?", "…": no letter and no digit is no name.
  if (!has_letter_or_digit(bare)) return OwnerText::Nobody;
  std::string lower = base::text::to_lower(bare);
  std::erase(lower, '.');
  std::ranges::replace(lower, '-', ' ');
  std::ranges::replace(lower, '_', ' ');
  const auto words = base::text::split_white_space(lower);
  std::string joined;
  for (std::string_view word : words) joined.append(joined.empty() ? "" : " ").append(word);
  if (listed(nobody_words, joined)) return OwnerText::Nobody;
  if (listed(name_like_words, joined) && !written_as_name(bare)) return OwnerText::Nobody;
  for (std::string_view lead : still_to_come) {
    const auto lead_words = base::text::split_white_space(lead);
    if (words.size() > lead_words.size() && std::ranges::equal(std::span(words).first(lead_words.size()), lead_words))
      return OwnerText::Nobody;
  }
  if (words.size() > 1 && std::ranges::all_of(words, [](std::string_view w) { return listed(group_words, w); }))
    return OwnerText::Nobody;
  if (is_voice_label(words)) return OwnerText::UnnamedSpeaker;
  return OwnerText::Someone;
}

}  // namespace

OwnerText owner_text(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  const std::string_view bare = undecorated(valid);
  // A remark after a word for nobody qualifies it and names no owner: "TBD (Dana)" is
  // not yet Dana's. After a name, the remark is the name's ("Dana (PM)", "SPEAKER_1 (Dana)").
  if (const std::string_view head = before_remark(bare); head != bare && owner_text_of(undecorated(head)) == OwnerText::Nobody)
    return OwnerText::Nobody;
  if (const auto label = parse_speaker_label(bare); label && label->name) return OwnerText::Someone;
  return owner_text_of(bare);
}

bool is_unassigned(std::string_view assignee) { return owner_text(assignee) != OwnerText::Someone; }

OwnerWords owner_words() { return {nobody_words, name_like_words, still_to_come, label_words, owner_labels}; }

std::expected<ConsentBasis, MarkdownError> consent_basis_from_str(std::string_view input) {
  const std::string valid = base::text::to_valid_utf8(input);
  const std::string_view trimmed = base::text::trim_white_space(valid);
  for (std::size_t i = 0; i < consent_basis_forms.size(); ++i)
    if (consent_basis_forms[i] == trimmed) return static_cast<ConsentBasis>(i);
  return std::unexpected(MarkdownError::UnknownConsentBasis{std::string(trimmed)});
}

// ---- YAML --------------------------------------------------------------------------------

const yaml::Record<Intent>& Intent::yaml_record() {
  static const yaml::Record<Intent> r{"Intent",
                                      {yaml::required("kind", &Intent::kind), yaml::required("what", &Intent::what),
                                       yaml::optional("who", &Intent::who), yaml::required("status", &Intent::status),
                                       yaml::optional("by_date", &Intent::by_date)}};
  return r;
}

const yaml::Record<Decision>& Decision::yaml_record() {
  static const yaml::Record<Decision> r{
      "Decision",
      {yaml::optional("id", &Decision::id), yaml::optional("effective_date", &Decision::effective_date),
       yaml::required("text", &Decision::text), yaml::optional("topic", &Decision::topic),
       yaml::optional("authority", &Decision::authority), yaml::optional("supersedes", &Decision::supersedes)}};
  return r;
}

const yaml::Record<ActionItem>& ActionItem::yaml_record() {
  static const yaml::Record<ActionItem> r{
      "ActionItem",
      {yaml::required("assignee", &ActionItem::assignee), yaml::required("task", &ActionItem::task),
       yaml::optional("due", &ActionItem::due), yaml::required("status", &ActionItem::status),
       yaml::optional("source", &ActionItem::source)}};
  return r;
}

const yaml::Record<EntityRef>& EntityRef::yaml_record() {
  static const yaml::Record<EntityRef> r{
      "EntityRef",
      {yaml::required("slug", &EntityRef::slug), yaml::required("label", &EntityRef::label),
       yaml::defaulted("aliases", &EntityRef::aliases, yaml::Write::unless_empty)}};
  return r;
}

const yaml::Record<EntityLinks>& EntityLinks::yaml_record() {
  static const yaml::Record<EntityLinks> r{
      "EntityLinks",
      {yaml::defaulted("people", &EntityLinks::people, yaml::Write::unless_empty),
       yaml::defaulted("projects", &EntityLinks::projects, yaml::Write::unless_empty)}};
  return r;
}

const yaml::Record<TemplateSection>& TemplateSection::yaml_record() {
  static const yaml::Record<TemplateSection> r{
      "TemplateSection",
      {yaml::required("title", &TemplateSection::title), yaml::defaulted("instruction", &TemplateSection::instruction),
       yaml::defaulted("format", &TemplateSection::format), yaml::defaulted("columns", &TemplateSection::columns),
       yaml::defaulted("titles", &TemplateSection::titles)},
      yaml::Unknown::refuse};
  return r;
}

// ---- JSON --------------------------------------------------------------------------------

const json::Record<Intent>& Intent::json_record() {
  static const json::Record<Intent> r{
      "Intent",
      {json::required("kind", &Intent::kind), json::required("what", &Intent::what),
       json::optional_defaulted("who", &Intent::who, json::Write::unless_empty),
       json::required("status", &Intent::status),
       json::optional_defaulted("by_date", &Intent::by_date, json::Write::unless_empty)}};
  return r;
}

const json::Record<Decision>& Decision::json_record() {
  using json::Write;
  static const json::Record<Decision> r{
      "Decision",
      {json::optional_defaulted("id", &Decision::id, Write::unless_empty),
       json::optional_defaulted("effective_date", &Decision::effective_date, Write::unless_empty),
       json::required("text", &Decision::text),
       json::optional_defaulted("topic", &Decision::topic, Write::unless_empty),
       json::optional_defaulted("authority", &Decision::authority, Write::unless_empty),
       json::optional_defaulted("supersedes", &Decision::supersedes, Write::unless_empty)}};
  return r;
}

const json::Record<ActionItem>& ActionItem::json_record() {
  using json::Write;
  static const json::Record<ActionItem> r{
      "ActionItem",
      {json::required("assignee", &ActionItem::assignee), json::required("task", &ActionItem::task),
       json::optional_defaulted("due", &ActionItem::due, Write::unless_empty),
       json::required("status", &ActionItem::status),
       json::optional_defaulted("source", &ActionItem::source, Write::unless_empty)}};
  return r;
}

const json::Record<EntityRef>& EntityRef::json_record() {
  static const json::Record<EntityRef> r{
      "EntityRef",
      {json::required("slug", &EntityRef::slug), json::required("label", &EntityRef::label),
       json::defaulted("aliases", &EntityRef::aliases, json::Write::unless_empty)}};
  return r;
}

const json::Record<EntityLinks>& EntityLinks::json_record() {
  static const json::Record<EntityLinks> r{
      "EntityLinks",
      {json::defaulted("people", &EntityLinks::people, json::Write::unless_empty),
       json::defaulted("projects", &EntityLinks::projects, json::Write::unless_empty)}};
  return r;
}

}  // namespace orvane::note::markdown
