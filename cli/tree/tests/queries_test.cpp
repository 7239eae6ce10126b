// Search and relationship queries: search, actions, consistency, person, people merge.
#include "harness.hpp"

#include <fmt/core.h>

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

TEST(Queries, Accepted) {
  expect_accepted({
      {{"search", "budget"},
       R"({"search":{"query":"budget","content_type":null,"since":null,"limit":10,"intents_only":false,
           "intent_kind":null,"owner":null,"format":"text","json":false,"sync":false,"no_sync":false,"include_restricted":false}})",
       true},
      {{"search", "budget review"}, R"({"search":{"query":"budget review"}})"},
      {{"search", "--", "-flag-like query"}, R"({"search":{"query":"-flag-like query"}})"},
      {{"search", "q", "-t", "memo", "-s", "2026-03-17", "-l", "0", "--format", "json", "--include-restricted"},
       R"({"search":{"query":"q","content_type":"memo","since":"2026-03-17","limit":0,"format":"json",
           "include_restricted":true}})"},
      // No dependency between --intent-kind/--owner and --intents-only.
      {{"search", "q", "--intent-kind", "decision", "--owner", "ana"},
       R"({"search":{"query":"q","intent_kind":"decision","owner":"ana"}})"},
      {{"search", "q", "--json"}, R"({"search":{"query":"q","json":true}})"},
      {{"search", "q", "--sync"}, R"({"search":{"query":"q","sync":true}})"},
      {{"search", "q", "--no-sync"}, R"({"search":{"query":"q","no_sync":true}})"},
      {{"search", "q", "--limit", "18446744073709551615"}, R"({"search":{"query":"q","limit":18446744073709551615}})"},
      {{"actions"}, R"({"actions":{"assignee":null,"include_restricted":false}})", true},
      {{"actions", "-a", "Ana", "--include-restricted"}, R"({"actions":{"assignee":"Ana","include_restricted":true}})"},
      {{"consistency"}, R"({"consistency":{"dir":null,"owner":null,"stale_after_days":7,"json":false}})", true},
      {{"consistency", "--json"}, R"({"consistency":{"json":true}})"},
      {{"consistency", "--stale-after-days", "0", "--dir", "corpus", "--owner", "ana"},
       R"({"consistency":{"dir":"corpus","owner":"ana","stale_after_days":0}})"},
      {{"consistency", "--stale-after-days=-3"}, R"({"consistency":{"stale_after_days":-3}})"},
      {{"person", "Ana Lima"}, R"({"person":{"name":"Ana Lima","json":false}})", true},
      {{"person", "Ana Lima", "--json"}, R"({"person":{"name":"Ana Lima","json":true}})"},
      {{"people"}, R"({"people":{"rebuild":false,"json":false,"limit":15,"command":null}})", true},
      {{"people", "--rebuild", "-l", "0"}, R"({"people":{"rebuild":true,"limit":0,"command":null}})"},
      {{"people", "merge", "ana", "ana-l", "a-lima"},
       R"({"people":{"rebuild":false,"json":false,"limit":15,
           "command":{"merge":{"canonical":"ana","aliases":["ana-l","a-lima"],"no_rebuild":false,"json":false}}}})",
       true},
      // Options before `merge` belong to people, after it to merge.
      {{"people", "--limit", "5", "merge", "ana", "al", "--json"},
       R"({"people":{"limit":5,"command":{"merge":{"canonical":"ana","aliases":["al"],"json":true}}}})"},
      {{"people", "merge", "--no-rebuild", "ana", "al", "--", "-odd"},
       R"({"people":{"command":{"merge":{"canonical":"ana","aliases":["al","-odd"],"no_rebuild":true}}}})"},
  });
}

TEST(Queries, Refused) {
  const std::string missing = "the following required arguments were not provided:";
  expect_refused({
      {{"search"}, missing, "<QUERY>"},
      {{"search", "budget", "review"}, "unexpected argument 'review' found"},
      {{"search", "-budget"}, "unexpected argument '-b' found", {}, "to pass '-budget' as a value, use '-- -budget'"},
      {{"search", "q", "--sync", "--no-sync"}, "the argument '--no-sync' cannot be used with '--sync'"},
      {{"search", "q", "--no-sync", "--sync"}, "the argument '--sync' cannot be used with '--no-sync'"},
      {{"search", "q", "--intent-kind", "Decision"}, "invalid value 'Decision' for '--intent-kind <INTENT_KIND>'",
       "[possible values: action-item, decision, open-question, commitment]", "a similar value exists: 'decision'"},
      {{"search", "q", "--format", "yaml"}, "invalid value 'yaml' for '--format <FORMAT>'",
       "[possible values: text, json]"},
      {{"search", "q", "--limit=-5"}, "invalid value '-5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"search", "q", "--limit", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in target type"},
      {{"search", "q", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"search", "q", "-l", "1", "-l", "2"}, "the argument '--limit <LIMIT>' cannot be used multiple times"},
      {{"consistency", "--stale-after-days", "-3"}, "unexpected argument '-3' found", {},
       "to pass '-3' as a value, use '-- -3'"},
      {{"consistency", "--include-restricted"}, "unexpected argument '--include-restricted' found", {},
       "to pass '--include-restricted' as a value, use '-- --include-restricted'"},
      {{"person"}, missing, "<NAME>"},
      {{"person", "--include-restricted", "x"}, "unexpected argument '--include-restricted' found", {},
       "to pass '--include-restricted' as a value, use '-- --include-restricted'"},
      {{"people", "merge", "ana"}, missing, "<ALIASES>..."},
      {{"people", "merge"}, missing, "<CANONICAL>"},
      {{"people", "ana"}, "unrecognized subcommand 'ana'"},
      {{"people", "merg"}, "unrecognized subcommand 'merg'", {}, "a similar subcommand exists: 'merge'"},
      {{"people", "merge", "a", "b", "--limit", "3"}, "unexpected argument '--limit' found", {},
       "to pass '--limit' as a value, use '-- --limit'"},
  });
}

// A date or a type that does not read would only match nothing, so the parser refuses
// it naming the accepted forms; every accepted form still reaches the handler.
TEST(Queries, DateAndTypeOfASearchAreChecked) {
  const std::string dates =
      "expected a date as YYYY-MM-DD (for example 2026-03-17), or a date and time as YYYY-MM-DDTHH:MM:SS";
  const std::string types = "expected one of meeting, memo, dictation, note";
  std::vector<testing::Refuse> refused;
  for (const char* word : {"garbage", "2026-13-45", "2026-02-30", "", "2026-3-17", "2026-03-17 09:00",
                           "2026-03-17T25:00", "2026-03-17Tx", "17.03.2026", "2026"})
    refused.push_back({{"search", "q", "-s", word}, fmt::format("invalid value '{}' for '--since <SINCE>': {}", word, dates)});
  for (const char* word : {"bogus", "", "Meeting", "memos"}) {
    refused.push_back(
        {{"search", "q", "-t", word}, fmt::format("invalid value '{}' for '--content-type <CONTENT_TYPE>': {}", word, types)});
    refused.push_back(
        {{"list", "-t", word}, fmt::format("invalid value '{}' for '--content-type <CONTENT_TYPE>': {}", word, types)});
  }
  expect_refused(refused);

  std::vector<testing::Accept> accepted;
  for (const char* word : {"2026-03-17", "2024-02-29", "2026-03-17T09:30", "2026-03-17T09:30:15",
                           "2026-03-17T09:30:15+01:00", "2026-03-17T09:30:15Z"})
    accepted.push_back({{"search", "q", "--since", word}, fmt::format(R"({{"search":{{"query":"q","since":"{}"}}}})", word)});
  for (const char* word : {"meeting", "memo", "dictation", "note"}) {
    accepted.push_back({{"search", "q", "-t", word}, fmt::format(R"({{"search":{{"query":"q","content_type":"{}"}}}})", word)});
    accepted.push_back({{"list", "-t", word}, fmt::format(R"({{"list":{{"content_type":"{}"}}}})", word)});
  }
  expect_accepted(accepted);
}

}  // namespace
}  // namespace orvane::cli_tree
