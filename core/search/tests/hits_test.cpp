// Materializing a note into a hit under the filters, and the text helpers.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/index.hpp"
#include <fstream>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::search {
namespace {

std::string hit_note(std::string_view date, std::string_view extra = "") {
  return "---\ntitle: Budget review\ntype: meeting\ndate: " + std::string(date) + "\n" + std::string(extra) +
         "---\n\nWe reviewed the budget.\n";
}

TEST(MaterializeHit, FiltersAndQueryTable) {
  // Dates are compared as the RFC 3339 text of the local time; fix the zone.
  orvane::test_support::ScopedEnv tz("TZ", "UTC");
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
       {.owner = "ann", .intent_kind = note::markdown::IntentKind::Commitment}, "", true},
      {"intent kind missing", hit_note("2026-03-17T09:00:00Z"), {.intent_kind = note::markdown::IntentKind::Decision}, "", false},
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

TEST(SearchHitJson, MembersInOrderAbsentOnesLeftOut) {
  SearchHit hit{"/m/a.md", "T", "2026-03-17T09:00:00+00:00", "meeting", "", {}, {}};
  EXPECT_EQ(json::dump(json::write(hit)),
            R"({"path":"/m/a.md","title":"T","date":"2026-03-17T09:00:00+00:00","content_type":"meeting","snippet":""})");
  hit.matched_via_alias = "K8s";
  EXPECT_NE(json::dump(json::write(hit)).find(R"("snippet":"","matched_via_alias":"K8s"})"), std::string::npos);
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

namespace orvane::search {
namespace {

// The shared library generator: the same seed writes the same bytes, and every note
// reads as a meeting note.
TEST(LibraryGenerator, SameSeedSameLibraryOfReadableNotes) {
  orvane::test_support::TempDir dir;
  orvane::test_support::LibraryShape shape;
  shape.notes = 40;
  shape.mean_note_bytes = 1500;
  shape.restricted_per_mille = 200;
  const auto one = orvane::test_support::generate_library(dir / "one", shape);
  const auto two = orvane::test_support::generate_library(dir / "two", shape);
  ASSERT_EQ(one.notes.size(), 40u);
  EXPECT_EQ(one.bytes, two.bytes);
  std::size_t restricted = 0;
  for (std::size_t i = 0; i < one.notes.size(); ++i) {
    std::ifstream a(one.notes[i].path), b(two.notes[i].path);
    const std::string text((std::istreambuf_iterator<char>(a)), {});
    EXPECT_EQ(text, std::string((std::istreambuf_iterator<char>(b)), {}));
    auto hit = materialize_hit({}, one.notes[i].path, text, {.include_restricted = true}, "");
    ASSERT_TRUE(hit) << text.substr(0, 400);
    EXPECT_EQ(hit->restricted, one.notes[i].restricted);
    EXPECT_EQ(hit->hit.content_type, one.notes[i].type);
    restricted += hit->restricted;
  }
  EXPECT_GT(restricted, 0u);
}

}  // namespace
}  // namespace orvane::search
