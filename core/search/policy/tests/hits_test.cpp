// Materializing a note into a hit under the filters, and the text helpers.
#include <gtest/gtest.h>

#include "orvane/search/hits.hpp"
#include "orvane/search/index.hpp"
#include "support/env.hpp"

namespace orvane::search {
namespace {

std::string hit_note(std::string_view date, std::string_view extra = "") {
  return "---\ntitle: Budget review\ntype: meeting\ndate: " + std::string(date) + "\n" + std::string(extra) +
         "---\n\nWe reviewed the budget.\n";
}

TEST(MaterializeHit, FiltersAndQueryTable) {
  // Dates are compared as the RFC 3339 text of the local time; fix the zone.
  orvane::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  struct Case {
    std::string name;
    std::string text;
    SearchFilters filters;
    std::string query;
    bool kept;
  } cases[] = {
      {"matches", hit_note("2026-03-17T09:00:00Z"), {}, "budget", true},
      {"no match in title or body", hit_note("2026-03-17T09:00:00Z"), {}, "pricing", false},
      {"since keeps the whole day", hit_note("2026-03-17T00:00:00Z"), {.since = "2026-03-17"}, "", true},
      {"since compares text", hit_note("2026-03-16T23:59:00Z"), {.since = "2026-03-17"}, "", false},
      {"recorded_by absent", hit_note("2026-03-17T09:00:00Z"), {.recorded_by = "a"}, "", false},
      {"recorded_by folds", hit_note("2026-03-17T09:00:00Z", "recorded_by: ÉMILE\n"), {.recorded_by = "émi"}, "", true},
      {"type names are lowercase", hit_note("2026-03-17T09:00:00Z"), {.content_type = "Meeting"}, "", false},
      {"attendee in people", hit_note("2026-03-17T09:00:00Z", "people:\n- Zoë\n"), {.attendee = "ZOË"}, "", true},
      {"owner needs an assignee or who", hit_note("2026-03-17T09:00:00Z", "intents:\n- kind: decision\n  what: x\n  status: open\n"),
       {.owner = "ann"}, "", false},
      {"owner in intent who",
       hit_note("2026-03-17T09:00:00Z", "intents:\n- kind: commitment\n  what: x\n  who: Ann\n  status: open\n"),
       {.owner = "ann", .intent_kind = markdown::IntentKind::Commitment}, "", true},
      {"intent kind missing", hit_note("2026-03-17T09:00:00Z"), {.intent_kind = markdown::IntentKind::Decision}, "", false},
      {"restricted without override", hit_note("2026-03-17T09:00:00Z", "sensitivity: restricted\n"), {}, "", false},
      {"no front matter", "just text budget\n", {}, "budget", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hit = materialize_hit({}, "/m/a.md", c.text, c.filters, c.query);
    EXPECT_EQ(hit.has_value(), c.kept);
  }
  auto plain = materialize_hit({}, "/m/a.md", hit_note("2026-03-17T09:00:00Z"), {}, "  ");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->hit.snippet.empty());
  EXPECT_FALSE(plain->hit.evidence);
  EXPECT_EQ(plain->hit.date, "2026-03-17T09:00:00+00:00");
  auto found = materialize_hit({}, "/m/a.md", hit_note("2026-03-17T09:00:00Z"), {}, "budget");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hit.snippet, "\nWe reviewed the budget.\n");  // the body as written, cut by words
  ASSERT_TRUE(found->hit.evidence);
  EXPECT_FALSE(found->hit.evidence->segments.empty());
}

TEST(SearchText, HelpersTable) {
  EXPECT_EQ(topic_key("The Q3 roadmap, for the launch!"), "q3 roadmap launch");
  EXPECT_EQ(topic_key("We should use it"), "it");
  EXPECT_EQ(topic_key("one two three four five"), "one two three four");
  EXPECT_EQ(normalize_phrase("Ship release-2.0 \u2014 NOW"), "ship release 2 0 now");
  EXPECT_EQ(normalize_term("  Ship   Release-2.0 "), "ship release-2.0");
  EXPECT_EQ(normalize_term("\u00C9T\u00C9\u2003x"), "\u00C9t\u00C9 x");  // ASCII letters only; Unicode spaces collapse
}

TEST(SearchText, ResolveIdentity) {
  const SpeakerLabelMap map{{"SPEAKER_1", {"Host", "speaker_map"}}};
  EXPECT_EQ(resolve_identity(std::string(" SPEAKER_1 "), map),
            (ResolvedIdentity{"Host", "SPEAKER_1", "speaker_map"}));
  EXPECT_EQ(resolve_identity(std::string("Guest"), map), (ResolvedIdentity{"Guest", {}, {}}));
  EXPECT_EQ(resolve_identity(std::string("  "), map), ResolvedIdentity{});
  EXPECT_EQ(resolve_identity(std::nullopt, map), ResolvedIdentity{});
  EXPECT_TRUE(identity_matches({"Host", "SPEAKER_1", {}}, "speaker"));
  EXPECT_FALSE(identity_matches({"Host", {}, {}}, "guest"));
}

}  // namespace
}  // namespace orvane::search
