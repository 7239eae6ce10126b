#include "orvane/summarize/knowledge_extract.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/person_identity.hpp"

namespace orvane::summarize::knowledge_extract {
namespace {

using knowledge::Confidence;
using knowledge::KnowledgeFact;
using knowledge::PersonFacts;

std::string source_of(const std::filesystem::path& note) {
  std::string name = note.string();
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

speakers::person_identity::PersonLink link_of(const note::markdown::EntityRef& ref) { return {ref.slug, ref.label, ref.aliases}; }

std::string intent_label(note::markdown::IntentKind kind) {
  switch (kind) {
    case note::markdown::IntentKind::ActionItem: return "Actionitem";
    case note::markdown::IntentKind::Decision: return "Decision";
    case note::markdown::IntentKind::OpenQuestion: return "Openquestion";
    case note::markdown::IntentKind::Commitment: return "Commitment";
  }
  return {};
}

std::string intent_fact_kind(note::markdown::IntentKind kind) {
  if (kind == note::markdown::IntentKind::Decision) return "decision";
  if (kind == note::markdown::IntentKind::OpenQuestion) return "context";
  return "commitment";
}

class Facts {
 public:
  Facts(std::string source, std::string date) : source_(std::move(source)), date_(std::move(date)) {}

  void add(const speakers::person_identity::Identity& who, std::string text, std::string kind, Confidence confidence) {
    auto [entry, fresh] = people_.try_emplace(who.slug);
    if (fresh) {
      entry->second.slug = who.slug;
      entry->second.name = who.name;
    }
    entry->second.facts.push_back({std::move(text), std::move(kind), source_, date_, confidence});
  }
  bool has(const std::string& slug) const { return people_.contains(slug); }
  std::vector<PersonFacts> take() && {
    std::vector<PersonFacts> out;
    for (auto& [slug, person] : people_) out.push_back(std::move(person));
    return out;
  }

 private:
  std::string source_;
  std::string date_;
  std::map<std::string, PersonFacts> people_;
};

}  // namespace

std::vector<PersonFacts> extract_from_frontmatter(const note::markdown::Frontmatter& fm, const std::filesystem::path& note) {
  const std::string date = fmt::format("{:04}-{:02}-{:02}", fm.date.year, fm.date.month, fm.date.day);
  const std::vector<std::string> attendees = fm.normalized_attendees();
  std::vector<speakers::person_identity::PersonLink> links;
  for (const auto& ref : fm.entities.people) links.push_back(link_of(ref));
  std::vector<std::string> names = attendees;
  names.insert(names.end(), fm.people.begin(), fm.people.end());
  for (const auto& item : fm.action_items) names.push_back(item.assignee);
  for (const auto& intent : fm.intents)
    if (intent.who) names.push_back(*intent.who);
  const speakers::person_identity::IdentityIndex index = speakers::person_identity::build_identity_index(links, names);

  std::set<std::string> attendee_slugs;
  std::vector<speakers::person_identity::Identity> resolved_attendees;
  for (const std::string& attendee : attendees) {
    // Two spellings of one person are one attendee: each decision is theirs once.
    if (auto who = speakers::person_identity::resolve_handle(index, attendee); who && attendee_slugs.insert(who->slug).second) {
      resolved_attendees.push_back(std::move(*who));
    }
  }

  Facts facts(source_of(note), date);
  for (const auto& item : fm.action_items) {
    if (item.status == "done") continue;
    if (auto who = speakers::person_identity::resolve_handle(index, item.assignee)) {
      facts.add(*who, fmt::format("Committed to: {} (due: {})", item.task, item.due.value_or("unset")), "commitment",
                Confidence::Explicit);
    }
  }
  for (const auto& decision : fm.decisions) {
    const std::string topic = decision.topic ? fmt::format(" [{}]", *decision.topic) : std::string{};
    for (const auto& who : resolved_attendees) {
      facts.add(who, fmt::format("Decision{}: {}", topic, decision.text), "decision", Confidence::Strong);
    }
  }
  for (const auto& ref : fm.entities.people) {
    const auto who = speakers::person_identity::resolve(index, link_of(ref));
    if (!who || facts.has(who->slug)) continue;
    const bool attended = attendee_slugs.contains(who->slug);
    facts.add(*who, fmt::format("{}: {}", attended ? "Attended meeting" : "Mentioned in meeting", fm.title), "context",
              attended ? Confidence::Strong : Confidence::Inferred);
  }
  for (const auto& intent : fm.intents) {
    if (!intent.who) continue;
    if (auto who = speakers::person_identity::resolve_handle(index, *intent.who)) {
      facts.add(*who, fmt::format("{}: {}", intent_label(intent.kind), intent.what), intent_fact_kind(intent.kind),
                Confidence::Strong);
    }
  }
  return std::move(facts).take();
}

}  // namespace orvane::summarize::knowledge_extract
