#include "orvane/pipeline/attendees.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/names.hpp"
#include "orvane/note/speaker_label.hpp"
#include "orvane/note/summary_lines.hpp"
#include "orvane/note/title_guards.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/speakers/person_identity.hpp"

namespace orvane::pipeline {
namespace {

constexpr std::array<std::string_view, 6> generic_project_keys = {
    "meeting", "follow up", "recording", "voice memo", "another follow up", "untitled recording"};

struct Entry {
  std::string label;
  std::set<std::string> aliases;
};
using EntityMap = std::map<std::string, Entry>;

void add_keys(std::set<std::string>& keys, std::string_view entry) {
  for (std::string& key : attendee_name_keys(entry)) keys.insert(std::move(key));
}

// The person named by one piece of an attendee-like text, with the name it was read as.
struct PersonName {
  std::string name;
  std::string cleaned;
};
std::optional<PersonName> person_name(std::string_view part) {
  std::optional<std::string> name = speaker_label_display_name(part, {}, false);
  if (!name) {
    const std::string valid = base::text::to_valid_utf8(part);
    std::string_view t = base::text::trim_white_space(valid);
    while (t.starts_with('@')) t.remove_prefix(1);
    t = base::text::trim_white_space(t);
    if (note::parse_speaker_label(t)) return std::nullopt;
    name = std::string(t);
  }
  if (name->empty() || base::text::equals_ignore_ascii_case(*name, note::markdown::unassigned)) return std::nullopt;
  const std::string_view before = std::string_view(*name).substr(0, name->find(" / "));
  const std::string local = note::email_local_part(note::without_address(before));
  std::string cleaned = speakers::person_identity::clean_person_name(base::text::trim_white_space(local));
  if (cleaned.empty() || !speakers::person_identity::is_plausible_person_name(cleaned)) return std::nullopt;
  return PersonName{std::move(*name), std::move(cleaned)};
}

void link_person(EntityMap& people, std::string_view text) {
  for (const std::string& part : note::split_people(text)) {
    auto person = person_name(part);
    if (!person) continue;
    const std::string slug = note::slugify(note::collapse_white_space(person->cleaned));
    if (slug.empty()) continue;
    Entry& entry = people.try_emplace(slug, Entry{person->cleaned, {}}).first->second;
    entry.aliases.insert(base::text::to_lower(person->cleaned));
    if (person->name != person->cleaned) entry.aliases.insert(base::text::to_lower(person->name));
    const std::string trimmed(base::text::trim_white_space(base::text::to_valid_utf8(part)));
    if (trimmed != person->cleaned && trimmed != person->name) entry.aliases.insert(base::text::to_lower(trimmed));
  }
}

void link_project(EntityMap& projects, std::string_view label, std::optional<std::string_view> raw) {
  const std::string key = note::topic_key(label);
  if (key.empty() || note::looks_like_action_phrase(key, raw ? *raw : label)) return;
  if (std::ranges::find(generic_project_keys, key) != generic_project_keys.end()) return;
  const std::string collapsed = note::collapse_white_space(key);
  const std::string slug = note::slugify(collapsed);
  if (slug.empty()) return;
  Entry& entry = projects.try_emplace(slug, Entry{collapsed, {}}).first->second;
  entry.aliases.insert(key);
  if (raw) entry.aliases.insert(base::text::to_lower(note::collapse_white_space(*raw)));
}

// The user's aliases that showed up as people of their own fold into the user's entry.
void fold_user_aliases(EntityMap& people, const config::IdentityConfig& identity) {
  if (!identity.name) return;
  const std::string name(base::text::trim_white_space(base::text::to_valid_utf8(*identity.name)));
  if (name.empty()) return;
  const auto user = people.find(note::slugify(name));
  if (user == people.end()) return;
  for (const std::string& alias : identity.all_user_aliases()) {
    const std::string slug = note::slugify(note::reduced_name(alias));
    if (slug.empty() || slug == user->first) continue;
    const auto other = people.find(slug);
    if (other == people.end()) continue;
    user->second.aliases.insert(base::text::to_lower(other->second.label));
    user->second.aliases.insert(other->second.aliases.begin(), other->second.aliases.end());
    people.erase(other);
  }
}

std::vector<note::markdown::EntityRef> refs(EntityMap& map) {
  std::vector<note::markdown::EntityRef> out;
  for (auto& [slug, entry] : map)
    out.push_back({slug, std::move(entry.label), std::vector<std::string>(entry.aliases.begin(), entry.aliases.end())});
  return out;
}

}  // namespace

std::optional<std::string> speaker_label_display_name(std::string_view text,
                                                      std::span<const note::markdown::SpeakerAttribution> attributions,
                                                      bool mark_uncertain) {
  return resolve_speaker_reference(text, attributions, mark_uncertain);
}

bool is_own_identity(std::string_view candidate, const config::IdentityConfig& identity) {
  const std::string slug = note::entity_slug(candidate);
  if (slug.empty()) return false;
  if (identity.name && note::alias_matches_slug(slug, *identity.name)) return true;
  const std::vector<std::string> aliases = identity.all_user_aliases();
  return std::ranges::any_of(aliases, [&](const std::string& alias) { return note::alias_matches_slug(slug, alias); });
}

std::vector<std::string> attendee_name_keys(std::string_view entry) {
  std::vector<std::string> keys;
  for (const std::string& part : note::split_people(entry))
    if (auto name = note::normalize_attendee(part)) keys.push_back(base::text::to_lower(*name));
  return keys;
}

std::vector<std::string> merge_attendees(std::span<const std::string> first, std::span<const std::string> second) {
  std::vector<std::string> merged;
  std::set<std::string> seen;
  for (auto list : {first, second})
    for (const std::string& entry : list)
      if (auto name = note::normalize_attendee(entry); name && seen.insert(base::text::to_lower(*name)).second)
        merged.push_back(std::move(*name));
  return merged;
}

std::vector<std::string> confirmed_attendees(std::span<const std::string> evidence,
                                             std::span<const std::string> candidates,
                                             std::span<const note::markdown::SpeakerAttribution> attributions) {
  std::vector<std::string> names(evidence.begin(), evidence.end());
  for (const note::markdown::SpeakerAttribution& a : attributions)
    if (a.confidence == note::markdown::AttributionConfidence::High) names.push_back(a.name);
  std::set<std::string> evidence_keys;
  for (const std::string& name : names) add_keys(evidence_keys, name);

  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& candidate : candidates) {
    const std::vector<std::string> keys = attendee_name_keys(candidate);
    if (keys.empty() || !std::ranges::all_of(keys, [&](const std::string& k) { return evidence_keys.contains(k); }))
      continue;
    out.push_back(candidate);
    seen.insert(keys.begin(), keys.end());
  }
  for (const std::string& name : names)
    if (auto display = note::normalize_attendee(name); display && seen.insert(base::text::to_lower(*display)).second)
      out.push_back(std::move(*display));
  return out;
}

note::markdown::EntityLinks build_entity_links(const EntitySources& s) {
  EntityMap people;
  for (const std::string& attendee : s.attendees) link_person(people, attendee);
  for (const note::markdown::ActionItem& item : s.action_items) link_person(people, item.assignee);
  for (const note::markdown::Intent& intent : s.intents)
    if (intent.who) link_person(people, *intent.who);
  if (s.identity != nullptr) fold_user_aliases(people, *s.identity);

  EntityMap projects;
  for (const note::markdown::Decision& decision : s.decisions) {
    if (decision.topic) {
      link_project(projects, *decision.topic, decision.text);
    } else {
      link_project(projects, decision.text, std::nullopt);
    }
  }
  if (s.context) link_project(projects, *s.context, std::nullopt);
  link_project(projects, s.title, std::nullopt);
  for (const std::string& topic : s.topics) link_project(projects, topic, std::nullopt);
  return {refs(people), refs(projects)};
}

}  // namespace orvane::pipeline
