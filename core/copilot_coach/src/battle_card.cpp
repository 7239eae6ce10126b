#include "orvane/copilot_coach/battle_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph_projection/graph_worker.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::copilot_coach {

namespace {

constexpr std::size_t max_people = 8;
constexpr std::size_t max_commitments = 10;
constexpr std::size_t max_decisions = 8;
constexpr std::size_t max_intents = 10;
constexpr std::size_t max_research_intents = 5;
constexpr std::size_t max_excerpts = 6;
constexpr std::string_view owner_not_verified = "owner not verified";

std::string_view intent_kind_name(note::markdown::IntentKind kind) {
  switch (kind) {
    case note::markdown::IntentKind::ActionItem: return "ActionItem";
    case note::markdown::IntentKind::Decision: return "Decision";
    case note::markdown::IntentKind::OpenQuestion: return "OpenQuestion";
    case note::markdown::IntentKind::Commitment: return "Commitment";
  }
  return "ActionItem";
}

std::string person_line(const graph::PersonSummary& person) {
  std::string topics = person.top_topics.empty() ? std::string("no recurring topics")
                                                 : fmt::format("{}", fmt::join(person.top_topics, ", "));
  return fmt::format("{} — {} prior meetings; topics: {}", person.name, person.meeting_count, topics);
}

std::string commitment_line(const graph::Commitment& c) {
  std::string due = c.due_date ? fmt::format("; due {}", *c.due_date) : std::string();
  return fmt::format("{}: {}{} (from {})", c.person_name.value_or(std::string(owner_not_verified)), c.text, due,
                     c.meeting_title);
}

std::string intent_line(const search::IntentReference& intent) {
  return fmt::format("{}: {} — {} ({})", intent_kind_name(intent.kind), intent.what,
                     intent.who.value_or(std::string(owner_not_verified)), intent.title);
}

// Keeps the first of lines equal but for ASCII case.
void drop_repeated_lines(std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::erase_if(lines, [&](const std::string& line) { return !seen.insert(base::text::ascii_lower(line)).second; });
}

void take_first(std::vector<std::string>& lines, std::size_t n) {
  if (lines.size() > n) lines.resize(n);
}

}  // namespace

std::string BattleCardError::text() const { return fmt::format("battle-card sources were unavailable: {}", failures); }

std::string render_battle_card(const BattleCard& card) {
  const std::pair<std::string_view, const std::vector<std::string>*> sections[] = {
      {"People", &card.people},
      {"Open commitments", &card.open_commitments},
      {"Recent decisions", &card.recent_decisions},
      {"Open intents", &card.open_intents},
      {"Relevant excerpts", &card.relevant_excerpts},
  };
  std::string out;
  auto fits = [&](std::size_t extra) { return out.size() + extra <= battle_card_budget; };
  for (const auto& [title, lines] : sections) {
    if (lines->empty() || out.size() >= battle_card_budget) continue;
    std::string heading = fmt::format("## {}\n", title);
    if (fits(heading.size())) out += heading;
    for (const std::string& line : *lines) {
      // "- " and the line feed around each item.
      if (!fits(line.size() + 3)) break;
      out += "- ";
      out += line;
      out += '\n';
    }
    if (out.size() < battle_card_budget) out += '\n';
  }
  if (out.empty()) out = battle_card_nothing_found;
  return out;
}

std::expected<BattleCard, BattleCardError> BattleCard::assemble(const BattleCardSources& sources,
                                                                std::string_view query) {
  BattleCard card;
  std::vector<std::string> failures;

  graph_projection::PolicyProjectionRequest request{graph_projection::PolicyProjectionRequest::RelationshipContext{.limit = max_people}};
  if (auto answer = sources.graph(request); !answer) {
    failures.push_back(fmt::format("graph context: {}", answer.error().text()));
  } else if (const auto* context = std::get_if<graph::RelationshipContext>(&answer->value)) {
    for (const auto& person : context->people) {
      if (card.people.size() == max_people) break;
      card.people.push_back(person_line(person));
    }
    for (const auto& commitment : context->commitments) {
      if (card.open_commitments.size() == max_commitments) break;
      card.open_commitments.push_back(commitment_line(commitment));
    }
  } else {
    failures.push_back("graph context: policy graph worker returned the wrong relationship response");
  }

  if (auto intents = sources.intents(); !intents) {
    failures.push_back(fmt::format("structured intents: {}", intents.error().text()));
  } else {
    for (const auto& intent : *intents) {
      if (card.open_intents.size() == max_intents) break;
      if (intent.status == "open") card.open_intents.push_back(intent_line(intent));
    }
  }

  if (auto research = sources.research(query); !research) {
    failures.push_back(fmt::format("decision research: {}", research.error().text()));
  } else {
    for (const auto& decision : research->related_decisions) {
      if (card.recent_decisions.size() == max_decisions) break;
      card.recent_decisions.push_back(fmt::format("{} ({})", decision.what, decision.title));
    }
    std::size_t taken = 0;
    for (const auto& intent : research->related_open_intents) {
      if (taken++ == max_research_intents) break;
      card.open_intents.push_back(intent_line(intent));
    }
    drop_repeated_lines(card.open_intents);
    take_first(card.open_intents, max_intents);
  }

  if (!base::text::is_blank(query)) {
    if (auto hits = sources.excerpts(query); !hits) {
      failures.push_back(fmt::format("FTS: {}", hits.error().text()));
    } else {
      for (const auto& hit : *hits) {
        if (card.relevant_excerpts.size() == max_excerpts) break;
        card.relevant_excerpts.push_back(fmt::format("{} ({}): {}", hit.title, hit.date, hit.snippet));
      }
    }
  }

  bool nothing = card.people.empty() && card.open_commitments.empty() && card.recent_decisions.empty() &&
                 card.open_intents.empty() && card.relevant_excerpts.empty();
  if (nothing && !failures.empty()) return std::unexpected(BattleCardError{fmt::format("{}", fmt::join(failures, "; "))});
  card.rendered = render_battle_card(card);
  return card;
}

BattleCardSources repository_sources(const config::Config& config) {
  BattleCardSources sources;
  sources.graph = [&config](const graph_projection::PolicyProjectionRequest& request)
      -> std::expected<graph::PolicyProjectionResponse, SourceError> {
    auto answer = graph_projection::graph_worker::run_policy_projection_worker(config, request);
    if (!answer) return std::unexpected(SourceError{answer.error().text()});
    return std::move(*answer);
  };
  sources.intents = [&config]() -> std::expected<std::vector<search::IntentReference>, SourceError> {
    auto hits = search::search_intents("", config, search::SearchFilters{});
    if (!hits) return std::unexpected(SourceError{hits.error().text()});
    return std::move(*hits);
  };
  sources.research = [&config](std::string_view query) -> std::expected<search::ResearchContext, SourceError> {
    auto context = search::cross_meeting_research(query, config, search::SearchFilters{});
    if (!context) return std::unexpected(SourceError{context.error().text()});
    return std::move(*context);
  };
  sources.excerpts = [&config](std::string_view query) -> std::expected<std::vector<search::SearchHit>, SourceError> {
    auto hits = search::search_with_mode(query, config, search::SearchFilters{}, search::SearchMode::Auto);
    if (!hits) return std::unexpected(SourceError{hits.error().text()});
    return std::move(*hits);
  };
  return sources;
}

RepositoryGrounding::RepositoryGrounding(config::Config config) : config_(std::move(config)) {}

std::expected<BattleCard, BattleCardError> RepositoryGrounding::refresh(std::string_view query) const {
  return BattleCard::assemble(repository_sources(config_), query);
}

}  // namespace orvane::copilot_coach
