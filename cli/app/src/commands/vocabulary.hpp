// `pellum vocabulary` and `pellum people merge`: the custom vocabulary file kept by
// hand, its suggestions from one meeting (transcribe::vocabulary makes them), and a live graph projection to check it
// against. Every edit holds vocabulary.toml.lock from load to save, so a change the
// desktop makes meanwhile is kept. Reports go to standard error, JSON to standard
// output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "orvane/graph/people.hpp"
#include "orvane/graph/projection.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::cli_tree {

struct Vocabulary;
namespace people {
struct Merge;
}
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

CliResult<> cmd_vocabulary(const cli_tree::Vocabulary& command, const config::Config& config);
CliResult<> cmd_people_merge(const cli_tree::people::Merge& command, const config::Config& config);

// The projection's statistics, rebuilt once; a worker failure as its text.
CliResult<graph::GraphStats> rebuild_graph_stats(const config::Config& config);

// A word for a printed command: bare when the shell reads it back unchanged (letters,
// digits, ".", "_", "-"), single-quoted otherwise, so "$" and backticks stay inert.
std::string command_word(std::string_view word);

// ---- People merge ----

struct ResolvedPerson {
  std::string name;
  bool found = false;
};
// A slug (ASCII case folded), else exactly one person's name, else the selector itself.
ResolvedPerson resolve_graph_person(std::string_view selector, const std::vector<graph::PersonSummary>& people);
// The first person entry whose canonical equals `name`, ASCII case folded.
const transcribe::vocabulary::VocabularyEntry* find_person_vocabulary_entry(
    const std::vector<transcribe::vocabulary::VocabularyEntry>& entries, std::string_view name);

}  // namespace orvane::cli_app
