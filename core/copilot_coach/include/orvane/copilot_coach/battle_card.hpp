// The battle card: the coach's brief on what the user's own history says about the
// meeting (people, open commitments, recent decisions, open intents, excerpts), as
// short lines and one Markdown text of at most 7000 bytes that travels in every
// model request. It is built from the people graph and the search index, only from
// what their access policies release; the sources come in as a services record, so
// tests hand in fakes and the slow lane refreshes the card through `GroundingSource`.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/graph_projection/request.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::copilot_coach {

inline constexpr std::size_t battle_card_budget = 7000;
inline constexpr std::string_view battle_card_nothing_found = "No relevant unrestricted historical context was found.";

struct BattleCardError {
  std::string failures;  // the source failures joined with "; "
  // "battle-card sources were unavailable: {}"
  std::string text() const;
  bool operator==(const BattleCardError&) const = default;
};

// Why one source gave nothing: its own text, what follows the card's prefix for it.
struct SourceError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const SourceError&) const = default;
};

// Each source answers its value or its own error.
struct BattleCardSources {
  std::function<std::expected<graph::PolicyProjectionResponse, SourceError>(const graph_projection::PolicyProjectionRequest&)>
      graph;
  std::function<std::expected<std::vector<search::IntentReference>, SourceError>()> intents;
  std::function<std::expected<search::ResearchContext, SourceError>(std::string_view query)> research;
  std::function<std::expected<std::vector<search::SearchHit>, SourceError>(std::string_view query)> excerpts;
};

struct BattleCard {
  std::vector<std::string> people;             // at most 8
  std::vector<std::string> open_commitments;   // at most 10
  std::vector<std::string> recent_decisions;   // at most 8
  std::vector<std::string> open_intents;       // at most 10
  std::vector<std::string> relevant_excerpts;  // at most 6
  std::string rendered{battle_card_nothing_found};  // never empty

  // Asks every source once, in order; fails only when nothing was gathered and some
  // source failed.
  static std::expected<BattleCard, BattleCardError> assemble(const BattleCardSources& sources,
                                                             std::string_view query);

  bool operator==(const BattleCard&) const = default;
};

// The lists as Markdown within the budget; a line that does not fit ends its section
// (the lists keep it), and a shorter line of a later section may still go in.
std::string render_battle_card(const BattleCard& card);

// The user's library as the card's sources: the people graph's relationship context,
// the intents, the cross-meeting research and the default search. The sources refer
// to `config`, which must outlive them.
BattleCardSources repository_sources(const config::Config& config);

// How the runner's slow lane obtains fresh cards; shared between threads.
class GroundingSource {
 public:
  virtual ~GroundingSource() = default;
  virtual std::expected<BattleCard, BattleCardError> refresh(std::string_view query) const = 0;
};

class RepositoryGrounding final : public GroundingSource {
 public:
  explicit RepositoryGrounding(config::Config config);
  std::expected<BattleCard, BattleCardError> refresh(std::string_view query) const override;

 private:
  config::Config config_;
};

}  // namespace orvane::copilot_coach
