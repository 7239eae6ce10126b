#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/note/layout.hpp"

namespace rebuild_rules_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::note::markdown::AttributionConfidence;
using orvane::note::markdown::SpeakerAttribution;

TEST(RebuildRules, Durations) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1h 30m", 5400}, {"45m", 2700},  {"90", std::nullopt},        {"1:30:00", std::nullopt}, {"2h5s", 7205},
      {"0s", std::nullopt}, {"3x 4m", 240}, {"99999999999999999999h 1m", 60}, {"", std::nullopt},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(duration_secs(text), secs) << text;
}

TEST(RebuildRules, CommitmentStatuses) {
  // Noon UTC on 2025-03-04, in a process whose local zone is UTC (the test main's).
  const auto now = orvane::base::timefmt::to_time_point(*orvane::base::timefmt::parse_rfc3339("2025-03-04T12:00:00Z"));
  struct Case {
    const char* status;
    std::optional<std::string> due;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"open", std::nullopt, "open"},
      {"open", "2020-01-01", "stale"},
      {"open", "2025-03-04", "open"},  // due today is not yet late
      {"open", "2025-03-03", "stale"},
      {"open", "2025-3-3", "stale"},
      {"open", "2025-03-04T11:59:59Z", "stale"},
      {"open", "2025-03-04T13:00:00+02:00", "stale"},  // 11:00 UTC
      {"open", "2025-03-04T12:00:01Z", "open"},
      {"open", "next friday", "open"},
      {"open", "2025-02-30", "open"},  // no such date, no instant: open
      {"stale", "2999-01-01", "stale"},
      {"Open", std::nullopt, std::nullopt},
      {"done", "2020-01-01", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commitment_status(c.status, c.due, now), c.expected) << c.status << " " << c.due.value_or("-");
}

TEST(RebuildRules, KeysAndWords) {
  EXPECT_EQ(label_key("Zod-Mar\u00eda  O'Neil"), "zod-mar\u00eda-o-neil");
  EXPECT_EQ(commitment_key(" Send\tDeck ", 7, std::string("Zod"), std::string("2025-03-04")),
            std::string("send deck\0id:7\0" "2025-03-04", 25));
  EXPECT_EQ(commitment_key("Send", std::nullopt, std::string(" ZOD  Ruiz"), std::nullopt), std::string("send\0zod ruiz\0", 14));
  EXPECT_EQ(commitment_key("Send", std::nullopt, std::nullopt, std::nullopt), std::string("send\0\0", 6));
  EXPECT_EQ(title_keywords("Weekly sync: budget review"), (std::vector<std::string>{"budget"}));
  EXPECT_EQ(title_keywords("Budget & Hiring, Q3 \u2014 Planning budget"),
            (std::vector<std::string>{"budget", "hiring", "planning", "budget"}));
}

TEST(RebuildRules, DisplayNames) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"zod-ruiz", "Zod", "Zod Ruiz", "Zod Ruiz"},        // the name that is the slug
      {"zod-ruiz", "Zod Ruiz", "zod ruiz", "Zod Ruiz"},   // equal scores: the smaller form
      {"zod-ruiz", "Zod Ruiz", "Zod Ruiz", "Zod Ruiz"},
      {"ana", "Ana", "Ana Maria", "Ana"},                 // the slug outweighs more words
      {"x", "Ana Maria", "Ana", "Ana Maria"},             // more words
      {"x", "Bo", "Al", "Al"},                            // same shape: the smaller lower-cased form
  };
  for (const auto& [slug, current, candidate, chosen] : cases)
    EXPECT_EQ(choose_display_name(slug, current, candidate), chosen) << current << " / " << candidate;
}

TEST(RebuildRules, MeetingPeopleMerge) {
  std::vector<MeetingPerson> people;
  merge_meeting_person(people, {"zod", "Zod", {"Z"}}, "mentioned");
  merge_meeting_person(people, {"zod", " Zod Ruiz ", {"z", " ", "Zeddy "}}, "speaker");
  merge_meeting_person(people, {"zod", "Zo", {}}, "attendee");
  merge_meeting_person(people, {"zod", "Zod", {}}, "mentioned");
  EXPECT_EQ(people, (std::vector<MeetingPerson>{{"zod", " Zod Ruiz ", {"Z", "Zeddy"}, "attendee"}}));
}

// A label too long for a string's inline buffer, with words to join: the words must be
// read from text that is still alive.
TEST(RebuildRules, LongTranscriptLabelsKeepTheirText) {
  const std::string body =
      "[SPEAKER_2 (Dana Ray) 0:00:12] hey\n"
      "[Maria  Fernanda  Oliveira 0:00:20] hello\n";
  ProjectionBudget budget;
  const auto labels = transcript_speaker_labels(body, budget, ProjectionDeadline::after(std::chrono::hours(1)));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"SPEAKER_2 (Dana Ray)", "Maria Fernanda Oliveira"}));
}

TEST(RebuildRules, TranscriptLabels) {
  const std::string body =
      "[Zod  Ruiz 0:01:23] Hello\r\n"
      "  [Ana 12:00] hi\n"
      "[Zod Ruiz 0:02:00] again\n"
      // Words written in lower case are given their capital; the same speaker again.
      "[zod ruiz 0:02:30] again\n"
      "[bo McDonald 0:03:00] x\n"
      "[Not a stamp] x\n"
      "[Bo 1.5] x\n"
      "[Cy 100] x\n"
      "[ 0:01] x\n"
      "no bracket 0:01]\n";
  ProjectionBudget budget;
  const auto labels = transcript_speaker_labels(body, budget, ProjectionDeadline::after(std::chrono::hours(1)));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"Zod Ruiz", "Ana", "Bo McDonald"}));
  EXPECT_EQ(budget.items, 3u);
  EXPECT_EQ(budget.entity_string_bytes, 22u);
  const auto late = transcript_speaker_labels(body, budget, ProjectionDeadline::after(std::chrono::seconds(0)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "IO error: graph corpus resource budget or deadline exceeded");
}

// An excerpt keeps the front matter and each speaker's first line, and reads as the
// whole note: the same front matter, the same labels charged the same.
TEST(RebuildRules, RebuildExcerpts) {
  struct Case {
    const char* name;
    std::string text;
    std::string excerpt;
  };
  const std::string head = "---\ntitle: A\n---\n";
  const Case cases[] = {
      {"a transcript", head + "# A\n[Ana 0:01] hi\n[Bo 0:02] yes\n[Ana 0:03] again\nprose [Cy 0:04]\n",
       head + "[Ana 0:01] hi\n[Bo 0:02] yes"},
      {"carriage returns and indents", head + "  [Zod  Ruiz 0:01:23] Hello\r\n[Zod Ruiz 0:02:00] again\r\n",
       head + "  [Zod  Ruiz 0:01:23] Hello\r"},
      {"no speakers", head + "body\n[00:00:07] Ana: hi\n", head},
      {"no body", head, head},
      {"the closing line runs on", "---\ntitle: A\n---[Ana 0:01] hi", "---\ntitle: A\n---[Ana 0:01] hi"},
      {"the closing line runs on, then lines", "---\ntitle: A\n--- x\n[Ana 0:01] hi\n",
       "---\ntitle: A\n--- x\n[Ana 0:01] hi"},
      {"no front matter", "[Ana 0:01] hi\n[Ana 0:02] hi\n", "[Ana 0:01] hi"},
  };
  const auto deadline = ProjectionDeadline::after(std::chrono::hours(1));
  for (const Case& c : cases) {
    const auto excerpt = rebuild_excerpt(c.text, deadline);
    ASSERT_TRUE(excerpt) << c.name;
    EXPECT_EQ(*excerpt, c.excerpt) << c.name;
    const auto whole = orvane::note::markdown::split_frontmatter(c.text);
    const auto kept = orvane::note::markdown::split_frontmatter(*excerpt);
    EXPECT_EQ(kept.frontmatter, whole.frontmatter) << c.name;
    ProjectionBudget from_whole, from_kept;
    EXPECT_EQ(*transcript_speaker_labels(kept.body, from_kept, deadline),
              *transcript_speaker_labels(whole.body, from_whole, deadline))
        << c.name;
    EXPECT_EQ(from_kept.items, from_whole.items) << c.name;
    EXPECT_EQ(from_kept.entity_string_bytes, from_whole.entity_string_bytes) << c.name;
  }
  EXPECT_EQ(rebuild_excerpt(cases[0].text, ProjectionDeadline::after(std::chrono::seconds(0))).error().text(),
            "IO error: graph corpus resource budget or deadline exceeded");
}

TEST(RebuildRules, SpeakerCorrections) {
  const std::vector<SpeakerAttribution> map = {{"SPEAKER 2", "Cy", AttributionConfidence::Low, "guess"},
                                               {"SPEAKER 2", "Dee", AttributionConfidence::Low, "guess"}};
  const std::vector<std::pair<std::string, std::string>> corrections = {
      {"SPEAKER 2", "Bo"}, {"speaker 1", "Ana"}, {"speaker 2", "Eve"}, {"Speaker 9", "Nobody"}};
  const std::vector<std::string> labels = {"SPEAKER 1", "SPEAKER 2"};
  // Exactly the label renames the first entry; equal but for case only matches a
  // transcript label, and adds an entry.
  EXPECT_EQ(apply_speaker_corrections(map, corrections, labels),
            (std::vector<SpeakerAttribution>{{"SPEAKER 2", "Bo", AttributionConfidence::High, "manual"},
                                             {"SPEAKER 2", "Dee", AttributionConfidence::Low, "guess"},
                                             {"speaker 1", "Ana", AttributionConfidence::High, "manual"},
                                             {"speaker 2", "Eve", AttributionConfidence::High, "manual"}}));
  // Without transcript labels, corrections only rename.
  EXPECT_EQ(apply_speaker_corrections(map, corrections, {}).size(), 2u);
}

}  // namespace rebuild_rules_test
