// Tables of the note's content records, in YAML and JSON, and the consent-basis parser.
#include "orvane/note/content_records.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <span>

#include <unicode/uchar.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::markdown {

namespace {

// Owner texts that name nobody, lower-cased, dots dropped and dashes read as blanks.
constexpr std::string_view nobody_words[] = {
    "unassigned",    "unknown",      "none",          "n/a",          "na",
    "tbd",           "tba",          "tbc",           "pending",      "whoever",
    "nobody",        "no one",       "not assigned",  "all",          "none identified",
    "not identified", "unknown speaker", "unnamed",   "everyone",     "everybody",
    "anyone",        "someone",      "somebody",      "team",         "the team",
    "team member",   "team members", "group",         "the group",    "others",
    "attendee",      "attendees",    "participant",   "participants", "speaker",
    "speakers",      "devops",       "chatbot",       "qa engineer",  "chatbot owner",
    "chatbot owner developer", "new member", "new qa member", "additional devops team members"};

// Words a group is made of: a phrase of these alone ("the qa team") names no one person.
constexpr std::string_view group_words[] = {
    "team",      "teams",    "group",      "groups",  "devops",     "ops",     "qa",          "member",
    "members",   "new",      "additional", "the",     "a",          "an",      "engineering", "engineer",
    "developer", "dev",      "owner",      "manager", "lead",       "leads",   "staff",       "crew",
    "admin",     "intern",   "analyst",    "designer", "consultant", "chatbot", "bot",        "others",
    "attendees", "participants", "speaker", "speakers", "unknown",  "unnamed", "unassigned"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// The text without what decorates a word: "@" marks, enclosing brackets, quotes and
// emphasis ("[TBD]", "(unassigned)", "**Pending**"), a trailing ":".
std::string_view undecorated(std::string_view text) {
  static constexpr std::pair<char, char> pairs[] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}, {'"', '"'},
                                                    {'\'', '\''}, {'`', '`'}, {'*', '*'}, {'_', '_'}};
  for (std::string_view before; before != text;) {
    before = text;
    text = base::text::trim_white_space(text);
    while (text.starts_with('@')) text.remove_prefix(1);
    while (text.ends_with(':')) text.remove_suffix(1);
    for (auto [open, close] : pairs)
      if (text.size() >= 2 && text.front() == open && text.back() == close) text = text.substr(1, text.size() - 2);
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

}  // namespace

bool is_unassigned(std::string_view assignee) {
  const std::string valid = base::text::to_valid_utf8(assignee);
  const std::string_view bare = undecorated(valid);
  // "-", "—", "?", "…": no letter and no digit is no name.
  if (!has_letter_or_digit(bare)) return true;
  std::string lower = base::text::to_lower(bare);
  std::erase(lower, '.');
  std::ranges::replace(lower, '-', ' ');
  const auto words = base::text::split_white_space(lower);
  std::string joined;
  for (std::string_view word : words) joined.append(joined.empty() ? "" : " ").append(word);
  if (listed(nobody_words, joined)) return true;
  return words.size() > 1 && std::ranges::all_of(words, [](std::string_view w) { return listed(group_words, w); });
}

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
