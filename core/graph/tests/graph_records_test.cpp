#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/worker_response.hpp"

namespace orvane::graph::graph_worker {
namespace {

using graph::PersonSummary;
using graph::PolicyProjectionResponse;

std::string bytes_json(std::size_t n, int value = 7) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

constexpr std::string_view person =
    R"({"slug":"ann","name":"Ann","meeting_count":3,"last_seen":"2025-03-04","days_since":2,)"
    R"("open_commitments":1,"top_topics":[],"score":0.5,"losing_touch":false})";

std::string envelope_with(std::string_view response, std::string_view extra = "") {
  return R"({"schema_version":2,"request_nonce":)" + bytes_json(16) + R"(,"manifest_sha256":)" + bytes_json(32) +
         R"(,"response":)" + std::string(response) + std::string(extra) + "}";
}

std::string result(std::string_view operation, std::string_view value) {
  return R"({"operation":")" + std::string(operation) + R"(","value":)" + std::string(value) + "}";
}

std::string failure(const std::string& text) {
  auto r = read_envelope(text);
  return r ? "read" : r.error().message;
}

Nonce nonce() {
  Nonce n;
  n.fill(7);
  return n;
}

Digest digest() {
  Digest d;
  d.fill(7);
  return d;
}

TEST(PeopleRecords, ReaderCases) {
  const auto map_of = [](std::string_view people) { return envelope_with(result("relationship_map", people)); };
  const auto stats_with = [](std::string_view suggestions, std::string_view clusters) {
    return envelope_with(result("rebuild_stats", R"({"people_count":1,"meeting_count":2,"commitment_count":0,)"
                                                 R"("topic_count":0,"alias_suggestions":)" +
                                                     std::string(suggestions) + R"(,"alias_clusters":)" +
                                                     std::string(clusters) + R"(,"rebuild_ms":5})"));
  };
  const std::string p(person);
  const auto person_with = [&](std::string_view from, std::string_view to) {
    std::string s = p;
    s.replace(s.find(from), from.size(), to);
    return "[" + s + "]";
  };
  const std::pair<std::string, std::string> cases[] = {
      {map_of("[" + p + "]"), "read"},
      {map_of(person_with(R"("days_since":2)", R"("days_since":3.5)")), "read"},
      {map_of(person_with(R"("score":0.5)", R"("score":3)")), "read"},
      {map_of(person_with(R"("meeting_count":3)", R"("meeting_count":3.5)")),
       "invalid type: floating point `3.5`, expected i64"},
      {map_of(person_with(R"("meeting_count":3)", R"("meeting_count":-1)")), "read"},
      {map_of(person_with(R"("open_commitments":1)", R"("open_commitments":9223372036854775808)")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {map_of(person_with(R"("losing_touch":false)", R"("losing_touch":0)")),
       "invalid type: integer `0`, expected a boolean"},
      {map_of(person_with(R"("losing_touch":false)", R"("losing_touch":"false")")),
       "invalid type: string \"false\", expected a boolean"},
      {map_of(person_with(R"("last_seen":"2025-03-04",)", "")), "missing field `last_seen`"},
      {map_of(person_with(R"("slug":"ann")", R"("slug":"ann","slug":"ann")")), "duplicate field `slug`"},
      {map_of(person_with(R"("slug":"ann")", R"("slug":"ann","extra":{"a":[1,{}]})")), "read"},
      {map_of(R"([["ann","Ann",3,"d",2,1,["x"],0.5,true]])"), "read"},
      {map_of(R"([["ann","Ann",3,"d",2,1,["x"],0.5]])"),
       "invalid length 8, expected struct PersonSummary with 9 elements"},
      {map_of(R"([{"slug":"ann"}])"), "missing field `name`"},
      {stats_with(R"([{"name_a":"A","name_b":"B","shared_meetings":2}])", R"([{"members":[],"slugs":[],"max_shared_meetings":0}])"),
       "read"},
      {stats_with(R"([{"name_a":"A","name_b":"B","shared_meetings":-1}])", "[]"),
       "invalid value: integer `-1`, expected usize"},
      {stats_with(R"([["A","B"]])", "[]"), "invalid length 2, expected struct AliasSuggestion with 3 elements"},
      {stats_with("[]", R"([{"members":["a"],"slugs":["a"],"max_shared_meetings":-1}])"),
       "invalid value: integer `-1`, expected usize"},
      {stats_with("[]", R"([[[],[]]])"), "invalid length 2, expected struct AliasCluster with 3 elements"},
      {stats_with("[]", R"([{"members":"a","slugs":[],"max_shared_meetings":0}])"),
       "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST(PeopleRecords, PersonSummaryReadsEveryField) {
  auto r = read_envelope(envelope_with(result("losing_touch", R"([["ann","Ann",-1,"d",2.5,4,["x","y"],3,true]])")));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->response.operation, graph::ProjectionOperation::LosingTouch);
  const PersonSummary want{"ann", "Ann", -1, "d", 2.5, 4, {"x", "y"}, 3.0, true};
  EXPECT_EQ(std::get<std::vector<PersonSummary>>(r->response.value), std::vector<PersonSummary>{want});
}

TEST(GraphRecords, ReaderCases) {
  const std::string commitment =
      R"({"text":"t","status":"open","created_at":"c","commitment_type":"intent","meeting_title":"m","meeting_date":"d"})";
  const std::string decision = R"({"path":"/n.md","title":"T","date":"d","what":"w"})";
  const std::string meeting = R"({"path":"/n.md","title":"T","date":"yesterday","content_type":"meeting"})";
  const auto profile = [](std::string_view meetings, std::string_view intents, std::string_view decisions,
                          std::string_view topics) {
    return envelope_with(result("person_profile", R"({"name":"Ann","recent_meetings":)" + std::string(meetings) +
                                                      R"(,"open_intents":)" + std::string(intents) +
                                                      R"(,"recent_decisions":)" + std::string(decisions) +
                                                      R"(,"top_topics":)" + std::string(topics) + "}"));
  };
  const std::string intent =
      R"({"path":"/n.md","title":"T","date":"d","content_type":"meeting","kind":"action-item","what":"w","status":"open"})";
  const std::pair<std::string, std::string> cases[] = {
      // The people projection: statistics optional, the two lists required.
      {envelope_with(result("people", R"({"people":[],"commitments":[]})")), "read"},
      {envelope_with(result("people", R"({"stats":null,"people":[],"commitments":[]})")), "read"},
      {envelope_with(result("people", R"({"commitments":[]})")), "missing field `people`"},
      {envelope_with(result("people", R"({"people":[]})")), "missing field `commitments`"},
      {envelope_with(result("people", R"([null,[],[]])")), "read"},
      {envelope_with(result("people", R"([[],[]])")), "invalid length 0, expected struct GraphStats with 7 elements"},
      {envelope_with(result("commitments", "[" + commitment + "]")), "read"},
      {envelope_with(result("commitments", R"([{"text":"t","status":"open","created_at":"c","commitment_type":"intent","meeting_title":"m"}])")),
       "missing field `meeting_date`"},
      {envelope_with(result("rebuild_stats", R"({"people_count":1,"meeting_count":2,"commitment_count":0,"topic_count":2.0,"alias_suggestions":[],"alias_clusters":[],"rebuild_ms":5})")),
       "invalid type: floating point `2.0`, expected usize"},
      {envelope_with(result("rebuild_stats", R"({"people_count":1,"meeting_count":2,"commitment_count":0,"topic_count":2,"alias_suggestions":[],"rebuild_ms":5})")),
       "missing field `alias_clusters`"},
      {envelope_with(result("relationship_context", R"({"people":[],"commitments":[]})")), "read"},
      {envelope_with(result("parakeet_boost_phrases", R"(["Ann","Pellum"])")), "read"},
      {envelope_with(result("parakeet_boost_phrases", R"([1])")), "invalid type: integer `1`, expected a string"},
      // A person's profile and its nested references.
      {profile("[" + meeting + "]", "[" + intent + "]", "[" + decision + "]", R"([{"topic":"x","count":3}])"), "read"},
      {profile(R"([{"path":1,"title":"T","date":"d","content_type":"m"}])", "[]", "[]", "[]"),
       "invalid type: integer `1`, expected path string"},
      {profile("[]", R"([{"path":"/n.md","title":"T","date":"d","content_type":"meeting","kind":"action_item","what":"w","status":"open"}])", "[]", "[]"),
       "unknown variant `action_item`, expected one of `action-item`, `decision`, `open-question`, `commitment`"},
      {profile("[]", R"([["/n","T","d","m","decision","w",null,null,null,"open"]])", "[]", "[]"),
       "invalid length 10, expected struct PolicyIntentReference with 11 elements"},
      {profile("[]", "[]", R"([["/n","T","d","w",null,null,null,null,null]])", "[]"), "read"},
      {profile("[]", "[]", R"([["/n","T","d","w"]])", "[]"),
       "invalid length 4, expected struct PolicyDecisionReference with 9 elements"},
      {profile("[]", "[]", "[]", R"([{"topic":"x","count":2.5}])"), "invalid type: floating point `2.5`, expected u64"},
      {profile("[]", "[]", "[]", R"([{"topic":"x","count":-1}])"), "invalid value: integer `-1`, expected u64"},
      {profile("[]", "[]", "[]", R"([["x"]])"), "invalid length 1, expected struct PolicyTopicSummary with 2 elements"},
      {envelope_with(R"({"operation":"person_profile","value":{"name":"A"}})"), "missing field `recent_meetings`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

// The five policy records read straight from the answer's bytes.
template <class T>
std::string outcome(std::string_view bytes) {
  auto r = json::read<T>(bytes);
  return r ? "read" : r.error().message;
}

TEST(GraphRecords, PolicyRecordCases) {
  using graph::Commitment, graph::GraphStats, graph::PolicyIntentReference, graph::PolicyMeetingReference,
      graph::RelationshipContext;
  const std::string stats_keys = R"("people_count":1,"meeting_count":2,"commitment_count":0,"topic_count":2,)"
                                 R"("alias_suggestions":[],"alias_clusters":[])";
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // Keys match byte for byte: another case is an unknown key, an escaped letter is the key.
      {outcome<PolicyMeetingReference>, R"({"path":"/n.md","Title":"T","date":"d","content_type":"m"})",
       "missing field `title`"},
      {outcome<PolicyMeetingReference>, R"({"path":"/n.md","t\u0069tle":"T","date":"d","content_type":"m"})", "read"},
      {outcome<PolicyMeetingReference>, R"({"path":null,"title":"T","date":"d","content_type":"m"})",
       "invalid type: null, expected path string"},
      {outcome<PolicyMeetingReference>, R"({"path":"/n.md","title":null,"date":"d","content_type":"m"})",
       "invalid type: null, expected a string"},
      {outcome<PolicyMeetingReference>, R"({"path":"/n.md","title":"T","date":5,"content_type":"m"})",
       "invalid type: integer `5`, expected a string"},
      // Read from bytes: text that is not UTF-8 fails, in a path as in a title.
      {outcome<PolicyMeetingReference>, "{\"path\":\"/n.md\",\"title\":\"\xff\",\"date\":\"d\",\"content_type\":\"m\"}",
       "invalid unicode code point"},
      {outcome<PolicyMeetingReference>, "{\"path\":\"/\xc3(.md\",\"title\":\"T\",\"date\":\"d\",\"content_type\":\"m\"}",
       "invalid unicode code point"},
      {outcome<PolicyMeetingReference>, R"(["/n.md","T","d"])",
       "invalid length 3, expected struct PolicyMeetingReference with 4 elements"},
      {outcome<PolicyMeetingReference>, R"(["/n.md","T","d","m","x"])", "trailing characters"},
      {outcome<PolicyMeetingReference>, R"("n.md")", "invalid type: string \"n.md\", expected struct PolicyMeetingReference"},
      {outcome<PolicyIntentReference>, R"(["/n","T","d","m",{"decision":null},"w",null,null,null,"open",null])", "read"},
      {outcome<PolicyIntentReference>, R"(["/n","T","d","m","Decision","w",null,null,null,"open",null])",
       "unknown variant `Decision`, expected one of `action-item`, `decision`, `open-question`, `commitment`"},
      {outcome<PolicyIntentReference>, R"(["/n","T","d","m","decision","w",null,null,null,null,null])",
       "invalid type: null, expected a string"},
      {outcome<Commitment>, R"({"text":"t","status":"open","created_at":"c","commitment_type":"intent",)"
                            R"("meeting_title":"m","meeting_date":"d","slug":{"nested":[1,[2]]}})",
       "read"},
      {outcome<Commitment>, R"({"text":"t","text":"u"})", "duplicate field `text`"},
      {outcome<Commitment>, R"(["t","open",null,"c","intent","m","d",null])", "read"},
      {outcome<Commitment>, R"(["t","open",null,"c","intent","m","d"])",
       "invalid length 7, expected struct Commitment with 8 elements"},
      {outcome<GraphStats>, "{" + stats_keys + R"(,"rebuild_ms":18446744073709551615})", "read"},
      {outcome<GraphStats>, "{" + stats_keys + R"(,"rebuild_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {outcome<GraphStats>, "{" + stats_keys + R"(,"rebuild_ms":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {outcome<GraphStats>, R"({"people_count":-3})", "invalid value: integer `-3`, expected usize"},
      {outcome<GraphStats>, R"({"people_count":"3"})", "invalid type: string \"3\", expected usize"},
      {outcome<GraphStats>, "{" + stats_keys + "}", "missing field `rebuild_ms`"},
      {outcome<GraphStats>, R"([1,2,0,2,[],[]])", "invalid length 6, expected struct GraphStats with 7 elements"},
      {outcome<GraphStats>, R"([1,2,0,2,{},[],5])", "invalid type: map, expected a sequence"},
      {outcome<RelationshipContext>, R"({"people":[],"commitments":[]})", "read"},
      {outcome<RelationshipContext>, R"([[]])", "invalid length 1, expected struct RelationshipContext with 2 elements"},
      {outcome<RelationshipContext>, R"({"people":[],"commitments":null})", "invalid type: null, expected a sequence"},
      {outcome<RelationshipContext>, R"({"people":[],"commitments":[{"text":"t"}]})", "missing field `status`"},
      {outcome<RelationshipContext>, R"({"people":[],"commitments":[]} {})", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.text;
}

TEST(GraphRecords, AbsentAndNullOptionalsReadAsNothing) {
  const graph::PolicyIntentReference want{
      "/n.md", "T", "d", "meeting", note::markdown::IntentKind::Commitment, "w", std::nullopt, std::nullopt, std::nullopt,
      "stale", std::nullopt};
  const std::string keys =
      R"("path":"/n.md","title":"T","date":"d","content_type":"meeting","kind":"commitment","what":"w","status":"stale")";
  for (const std::string& text :
       {"{" + keys + "}",
        "{" + keys + R"(,"who":null,"who_original":null,"who_provenance":null,"by_date":null})"}) {
    auto r = json::read<graph::PolicyIntentReference>(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, want) << text;
  }
  auto c = json::read<graph::Commitment>(
      R"({"text":"t","status":"open","due_date":"2026-04-01","created_at":"c","commitment_type":"action_item",)"
      R"("meeting_title":"m","meeting_date":"d"})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->due_date, "2026-04-01");
  EXPECT_EQ(c->person_name, std::nullopt);
}

TEST(GraphRecords, ResponseAsAPair) {
  auto r = json::read<PolicyProjectionResponse>(R"(["commitments",[]])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->operation, graph::ProjectionOperation::Commitments);
  EXPECT_EQ(std::get<std::vector<graph::Commitment>>(r->value), std::vector<graph::Commitment>{});
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "invalid length 0, expected adjacently tagged enum PolicyProjectionResponse"},
      {R"(["commitments"])", "invalid length 1, expected adjacently tagged enum PolicyProjectionResponse"},
      {R"(["commitments",[],1])", "trailing characters"},
      {R"(["commitments",[],])", "trailing comma"},
      {R"([1,[]])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["People",[]])",
       "unknown variant `People`, expected one of `rebuild_stats`, `people`, `relationship_map`, `relationship_context`, "
       "`person_profile`, `commitments`, `losing_touch`, `parakeet_boost_phrases`"},
      {R"(["parakeet_boost_phrases",[1]])", "invalid type: integer `1`, expected a string"},
      {R"("people")", "invalid type: string \"people\", expected adjacently tagged enum PolicyProjectionResponse"},
  };
  for (const auto& [text, want] : cases) {
    auto failed = json::read<PolicyProjectionResponse>(text);
    EXPECT_EQ(failed ? "read" : failed.error().message, want) << text;
  }
}

TEST(WorkerEnvelope, ReaderCases) {
  const std::string empty_map = result("relationship_map", "[]");
  const std::pair<std::string, std::string> cases[] = {
      {envelope_with(empty_map), "read"},
      {R"({"x":[{"y":null}],"response":)" + empty_map + R"(,"manifest_sha256":)" + bytes_json(32) +
           R"(,"request_nonce":)" + bytes_json(16) + R"(,"schema_version":3})",
       "read"},
      {envelope_with(empty_map) + " \n\t", "read"},
      {envelope_with(empty_map) + " x", "trailing characters"},
      {R"({"schema_version":2,"request_nonce":)" + bytes_json(15) + "}", "invalid length 15, expected an array of length 16"},
      {R"({"schema_version":2,"request_nonce":)" + bytes_json(17) + "}", "trailing characters"},
      {R"({"schema_version":2,"request_nonce":)" + bytes_json(16, 256) + "}",
       "invalid value: integer `256`, expected u8"},
      {R"({"schema_version":2,"request_nonce":)" + bytes_json(16, -1) + "}",
       "invalid value: integer `-1`, expected u8"},
      {R"({"schema_version":2,"manifest_sha256":"0a0b"})",
       "invalid type: string \"0a0b\", expected an array of length 32"},
      {R"({"schema_version":2,"manifest_sha256":)" + bytes_json(31) + "}",
       "invalid length 31, expected an array of length 32"},
      {R"({"schema_version":-2})", "invalid value: integer `-2`, expected u32"},
      {R"({"schema_version":2,"schema_version":2})", "duplicate field `schema_version`"},
      {R"({"schema_version":2,"request_nonce":)" + bytes_json(16) + R"(,"manifest_sha256":)" + bytes_json(32) + "}",
       "missing field `response`"},
      {R"([2,)" + bytes_json(16) + "," + bytes_json(32) + "]",
       "invalid length 3, expected struct WorkerResponseEnvelope with 4 elements"},
      {"[2," + bytes_json(16) + "," + bytes_json(32) + "," + empty_map + "]", "read"},
      {envelope_with(R"({"value":[]})"), "missing field `operation`"},
      {envelope_with(R"({"operation":"people"})"), "missing field `value`"},
      {envelope_with(R"({"operation":"people","operation":"people","value":[]})"), "duplicate field `operation`"},
      {envelope_with(R"({"operation":"Peoples","value":[]})"),
       "unknown variant `Peoples`, expected one of `rebuild_stats`, `people`, `relationship_map`, `relationship_context`, "
       "`person_profile`, `commitments`, `losing_touch`, `parakeet_boost_phrases`"},
      {envelope_with(R"({"value":[1],"operation":"parakeet_boost_phrases"})"),
       "invalid type: integer `1`, expected a string"},
      {envelope_with(R"({"value":{"name":"A"},"x":1,"operation":"person_profile"})"),
       "missing field `recent_meetings`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(failure(text), want) << text;
}

TEST(GraphRecords, TheTwoKeysOfAResponseAreEachReadOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "missing field `operation`"},
      {R"({"value":[],"value":[],"operation":"commitments"})", "duplicate field `value`"},
      {R"({"operation":"commitments","value":[],"operation":"commitments"})", "duplicate field `operation`"},
      {R"({"value":[],"operation":"commitments","value":[]})", "duplicate field `value`"},
      {R"({"value":[],"operation":"commitments","extra":{"operation":1}})", "read"},
      {R"({"operation":"person-profile","value":{}})",
       "unknown variant `person-profile`, expected one of `rebuild_stats`, `people`, `relationship_map`, "
       "`relationship_context`, `person_profile`, `commitments`, `losing_touch`, `parakeet_boost_phrases`"},
      {R"({"operation":7,"value":[]})", "invalid type: integer `7`, expected variant identifier"},
  };
  for (const auto& [text, want] : cases) {
    auto r = json::read<PolicyProjectionResponse>(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
}

TEST(GraphRecords, WritersLeaveOutOnlyTheAttributionsAndTheAuthority) {
  const graph::PolicyDecisionReference decision{"/n.md", "T", "d", "w", std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt};
  EXPECT_EQ(json::dump(json::write(decision), false),
            R"({"path":"/n.md","title":"T","date":"d","what":"w","who":null,"by_date":null})");
  graph::PolicyDecisionReference full = decision;
  full.who = "Bo";
  full.who_original = "bo";
  full.who_provenance = "speaker";
  full.by_date = "2026-05-01";
  full.authority = "team";
  EXPECT_EQ(json::dump(json::write(full), false),
            R"({"path":"/n.md","title":"T","date":"d","what":"w","who":"Bo","who_original":"bo",)"
            R"("who_provenance":"speaker","by_date":"2026-05-01","authority":"team"})");

  const graph::PolicyIntentReference intent{"/n.md", "T", "d", "meeting", note::markdown::IntentKind::ActionItem,
                                            "w", std::nullopt, std::nullopt, std::nullopt, "open", std::nullopt};
  EXPECT_EQ(json::dump(json::write(intent), false),
            R"({"path":"/n.md","title":"T","date":"d","content_type":"meeting","kind":"action-item","what":"w",)"
            R"("who":null,"status":"open","by_date":null})");

  const graph::Commitment commitment{"t", "open", std::nullopt, "c", "intent", "m", "d", std::nullopt};
  EXPECT_EQ(json::dump(json::write(commitment), false),
            R"({"text":"t","status":"open","due_date":null,"created_at":"c","commitment_type":"intent",)"
            R"("meeting_title":"m","meeting_date":"d","person_name":null})");

  // A score that is not finite is written as null.
  PersonSummary person{"ann", "Ann", 1, "d", 0.5, 0, {}, std::numeric_limits<double>::infinity(), false};
  EXPECT_TRUE(json::write(person)["score"].is_null());
  // What a writer leaves out reads back as none.
  auto back = json::read<graph::PolicyDecisionReference>(json::dump(json::write(decision), false));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, decision);
}

TEST(WorkerEnvelope, ValueBeforeOperationReadsTheSame) {
  const std::string value =
      R"({"name":"Ann","recent_meetings":[],"open_intents":[],"recent_decisions":[{"path":"/n","title":"T","date":"d","what":"w","who":"Bo"}],"top_topics":[{"topic":"x","count":3}]})";
  auto first = read_envelope(envelope_with(R"({"operation":"person_profile","value":)" + value + "}"));
  auto later = read_envelope(envelope_with(R"({"value":)" + value + R"(,"operation":"person_profile"})"));
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(*first, *later);
  const auto& profile = std::get<graph::PolicyPersonProfile>(later->response.value);
  EXPECT_EQ(profile.recent_decisions.at(0).who, "Bo");
  EXPECT_EQ(profile.recent_decisions.at(0).authority, std::nullopt);
  EXPECT_EQ(profile.top_topics.at(0).count, 3u);
}

TEST(WorkerEnvelope, HeldValueFailureIsPlacedInTheDocument) {
  const std::string text = "{\"schema_version\":2,\n\"response\":{\"value\":[1],\"operation\":\"parakeet_boost_phrases\"}}";
  auto r = read_envelope(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid type: integer `1`, expected a string at line 2 column 22");
}

TEST(WorkerEnvelope, BudgetScan) {
  const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::pair<std::string, std::string> cases[] = {
      {deep(64), "ok"},
      {deep(65), "policy graph worker response nesting budget exceeded"},
      {"]", "policy graph worker returned malformed JSON"},
      {R"({"a":"b)", "policy graph worker returned malformed JSON"},
      {"[[]", "policy graph worker returned malformed JSON"},
      // The escaped quote does not end the string; the escaped backslash does not protect the quote.
      {R"(["a\"]", "\\"])", "ok"},
      {"\"" + std::string(262'143, 'a') + "\"", "ok"},
      {"\"" + std::string(262'144, 'a') + "\"", "policy graph worker response string budget exceeded"},
      {"[" + std::string(1'000'000, ',') + "]", "policy graph worker response structure budget exceeded"},
      {"[" + std::string(999'999, ',') + "]", "ok"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_response_json(text);
    EXPECT_EQ(r ? "ok" : r.error().text(), want) << text.substr(0, 40);
  }
}

TEST(WorkerEnvelope, TotalStringBudgetCountsEveryString) {
  // 64 strings of 262,144 counted bytes each make exactly 16,777,216; one more byte is over.
  std::string text = "[";
  const std::string one = "\"" + std::string(262'143, 'a') + "\"";
  for (int i = 0; i < 64; ++i) text += (i ? "," : "") + one;
  EXPECT_TRUE(parse_response_json(text + "]"));
  auto over = parse_response_json(text + ",\"\"]");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "policy graph worker response string budget exceeded");
}

TEST(WorkerEnvelope, Acceptance) {
  const std::string good = envelope_with(result("relationship_map", "[]"));
  Nonce other = nonce();
  other[15] = 8;
  std::string v3 = good;
  v3.replace(v3.find(":2,"), 3, ":3,");
  const auto message = [](const std::expected<PolicyProjectionResponse, WorkerResponseError>& r) {
    return r ? std::string("accepted") : r.error().text();
  };
  EXPECT_EQ(message(accept_answer(good, nonce(), digest())), "accepted");
  EXPECT_EQ(message(accept_answer(good, other, digest())), "policy graph worker response was not bound to its request");
  EXPECT_EQ(message(accept_answer(v3, nonce(), digest())), "policy graph worker response was not bound to its request");
  Digest wrong = digest();
  wrong[0] = 0;
  EXPECT_EQ(message(accept_answer(good, nonce(), wrong)), "policy graph worker response was not bound to its request");
  EXPECT_EQ(message(accept_answer(good, nonce(), std::nullopt)), "policy graph input stream did not complete");
  EXPECT_EQ(message(accept_answer(good + "x", nonce(), digest())), "policy graph worker returned an invalid response");
  EXPECT_EQ(message(accept_answer(good + "x", nonce(), digest(), transport_acceptance_texts)),
            "graph transport acceptance received an invalid response");
  EXPECT_EQ(message(accept_answer(std::string(response_byte_budget + 1, ' '), nonce(), digest())),
            "policy graph XPC response exceeded its byte budget");

  auto empty = accept_answer(good, nonce(), digest());
  EXPECT_TRUE(check_synthetic_projection(*empty));
  auto people = accept_answer(envelope_with(result("losing_touch", "[]")), nonce(), digest());
  ASSERT_TRUE(people);
  EXPECT_EQ(check_synthetic_projection(*people).error().text(),
            "graph transport acceptance expected an empty synthetic projection");
}

}  // namespace
}  // namespace orvane::graph::graph_worker
