// The reports over a real meetings folder: a missing folder, an empty one, notes read
// back under their canonical paths, the same answers whether each note comes from the
// first scan or from a second read, and a note changed before the rescan.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "search_home.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

struct ReportFolder : ::testing::Test {
  orvane::test_support::TempDir dir;
  config::Config config;
  void SetUp() override { config.output_dir = dir / "meetings"; }
};

TEST_F(ReportFolder, MissingFolderFailsAllButOpenActions) {
  const std::string missing = "search directory does not exist: " + config.output_dir.string();
  auto actions = find_open_actions(config, std::nullopt, false);
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->empty());
  auto intents = search_intents("", config, {});
  ASSERT_FALSE(intents);
  EXPECT_EQ(intents.error().text(), missing);
  EXPECT_EQ(person_profile(config, "ana").error().text(), missing);
  EXPECT_EQ(consistency_report(config, std::nullopt, 7).error().text(), missing);
  EXPECT_EQ(cross_meeting_research("x", config, {}).error().text(), missing);
}

TEST_F(ReportFolder, NotesAreReadUnderTheirCanonicalPaths) {
  fs::create_directories(config.output_dir / "2026" / "archive");
  auto empty = find_open_actions(config, std::nullopt, false);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  const std::string note =
      "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana]\n"
      "action_items:\n- {assignee: Ana, task: Send deck, status: open}\n"
      "intents:\n- {kind: action-item, what: Send deck, who: Ana, status: open}\n---\n\nBody\n";
  std::ofstream(config.output_dir / "2026" / "standup.md") << note;
  std::ofstream(config.output_dir / "2026" / "archive" / "old.md") << note;  // inactive folder
  const std::string path = fs::canonical(config.output_dir / "2026" / "standup.md").string();

  auto actions = find_open_actions(config, "ana", false);
  ASSERT_TRUE(actions) << actions.error().text();
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ(actions->front().meeting_path, path);
  auto intents = search_intents("deck", config, {});
  ASSERT_TRUE(intents) << intents.error().text();
  ASSERT_EQ(intents->size(), 1u);
  EXPECT_EQ(intents->front().path, path);
  auto profile = person_profile(config, "Ana");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->recent_meetings.size(), 1u);
  auto research = cross_meeting_research("standup", config, {});
  ASSERT_TRUE(research);
  EXPECT_EQ(research->recent_meetings.size(), 1u);
  auto consistency = consistency_report(config, std::nullopt, 7);
  ASSERT_TRUE(consistency);
  EXPECT_EQ(consistency->stale_commitments.size(), 1u);
}

// A generated library with the notes that give every report something to say: intents
// behind speaker labels, decisions that conflict and supersede, a restricted note, one
// whose front matter does not read and one without any.
struct ReportReadings : orvane::test_support::SearchHome {
  orvane::test_support::GeneratedLibrary library;
  void SetUp() override {
    SearchHome::SetUp();
    library = orvane::test_support::generate_library(config.output_dir / "generated", {.notes = 150, .audio_sidecars = true});
    const std::string head = "---\ntype: meeting\nattendees: [Dana Host, Ola]\n"
                             "speaker_map:\n- {speaker_label: SPEAKER_1, name: Dana Host, confidence: high, source: llm}\n";
    write("extra/a.md", head + "title: Pricing kickoff\ndate: 2020-03-02T09:00:00+00:00\n"
                               "decisions:\n- {text: Price the Pro tier at 20, topic: Pro pricing}\n"
                               "intents:\n- {kind: action-item, what: Draft pricing page, who: SPEAKER_1, status: open}\n"
                               "- {kind: commitment, what: Call the bank, who: SPEAKER_2, status: open, by_date: May}\n"
                               "action_items:\n- {assignee: Dana Host, task: Send pricing deck, status: open}\n"
                               "---\n\nBody\n");
    write("extra/b.md", head + "title: Pricing review\ndate: 2020-03-09T09:00:00+00:00\npeople: [Zoë Müller]\n"
                               "decisions:\n- {text: Price the Pro tier at 25, topic: Pro pricing, "
                               "supersedes: Pricing kickoff}\n"
                               "intents:\n- {kind: open-question, what: Which pricing region?, status: open}\n"
                               "action_items:\n- {assignee: Ola, task: Share pricing notes, status: open}\n"
                               "---\n\nBody\n");
    // At the same instant as b.md: the two keep path order wherever dates tie.
    write("extra/f.md", head + "title: Pricing follow-up\ndate: 2020-03-09T09:00:00+00:00\n"
                               "decisions:\n- {text: Publish the pricing list, topic: Pricing list}\n"
                               "intents:\n- {kind: action-item, what: Book pricing review, who: SPEAKER_1, status: open}\n"
                               "action_items:\n- {assignee: Dana Host, task: Check pricing feedback, status: open}\n"
                               "---\n\nBody\n");
    write("extra/c.md", head + "title: Board pricing\ndate: 2020-03-10T09:00:00+00:00\nsensitivity: restricted\n"
                               "intents:\n- {kind: action-item, what: Secret pricing memo, who: Dana Host, status: open}\n"
                               "action_items:\n- {assignee: Dana Host, task: Secret task, status: open}\n"
                               "---\n\nBody\n");
    write("extra/d.md", "---\ntitle: [broken pricing\n---\n\nBody\n");
    write("extra/e.md", "No front matter, pricing only in the body.\n");
  }
  void TearDown() override { report_reading() = ReportReading::FirstScan; }

  // The report both ways; the answers must be equal (errors included) and are returned.
  template <class Run>
  auto both_ways(Run run) {
    report_reading() = ReportReading::Reread;
    auto reread = run();
    report_reading() = ReportReading::FirstScan;
    auto scanned = run();
    EXPECT_EQ(scanned.has_value(), reread.has_value());
    if (scanned && reread) {
      EXPECT_EQ(*scanned, *reread);
    } else if (!scanned && !reread) {
      EXPECT_EQ(scanned.error().text(), reread.error().text());
    }
    return scanned;
  }
};

// Confirms the second speaker as the user would; pure, as the scan's threads need.
const SpeakerOverlay confirm_second_speaker = [](const fs::path&, std::string_view,
                                                 std::vector<note::markdown::SpeakerAttribution>& map) {
  map.push_back({"SPEAKER_2", "Ola Confirmed", note::markdown::AttributionConfidence::High, "user"});
};

TEST_F(ReportReadings, TheFirstScanGivesWhatASecondReadGives) {
  const std::string common = library.words_by_rank[20];
  SearchFilters restricted_too;
  restricted_too.include_restricted = true;
  SearchFilters by_owner;
  by_owner.owner = "ola confirmed";
  SearchFilters by_attendee;
  by_attendee.attendee = "dana";

  auto actions = both_ways([&] { return find_open_actions(config, std::nullopt, false); });
  ASSERT_TRUE(actions);
  EXPECT_GT(actions->size(), 2u) << "the generated library has open items";
  auto danas = both_ways([&] { return find_open_actions(config, "dana", true); });
  ASSERT_TRUE(danas);
  EXPECT_EQ(danas->size(), 3u) << "the restricted one only with the override";
  both_ways([&] { return find_open_actions(config, "zoë", false); });

  auto intents = both_ways([&] { return search_intents("", config, {}, confirm_second_speaker); });
  ASSERT_TRUE(intents);
  EXPECT_EQ(intents->size(), 4u);
  auto owned = both_ways([&] { return search_intents("", config, by_owner, confirm_second_speaker); });
  ASSERT_TRUE(owned);
  ASSERT_EQ(owned->size(), 1u);
  EXPECT_EQ(owned->front().who, "Ola Confirmed") << "the overlay runs where the note is taken in";
  both_ways([&] { return search_intents("pricing", config, restricted_too); });

  auto dana = both_ways([&] { return person_profile(config, "Dana", confirm_second_speaker); });
  ASSERT_TRUE(dana);
  EXPECT_EQ(dana->recent_meetings.size(), 3u);
  EXPECT_EQ(dana->open_intents.size(), 2u);
  both_ways([&] { return person_profile(config, library.people[0]); });

  auto consistency = both_ways([&] { return consistency_report(config, std::nullopt, 7, confirm_second_speaker); });
  ASSERT_TRUE(consistency);
  ASSERT_EQ(consistency->decision_conflicts.size(), 1u);
  EXPECT_TRUE(consistency->decision_conflicts.front().resolution);
  ASSERT_EQ(consistency->stale_commitments.size(), 3u);
  EXPECT_TRUE(consistency->stale_commitments.front().latest_follow_up) << "the generated notes are newer";
  both_ways([&] { return consistency_report(config, "ola confirmed", 30, confirm_second_speaker); });

  auto research = both_ways([&] { return cross_meeting_research(common, config, {}); });
  ASSERT_TRUE(research);
  EXPECT_FALSE(research->recent_meetings.empty());
  auto pricing = both_ways([&] { return cross_meeting_research("pricing", config, by_attendee, confirm_second_speaker); });
  ASSERT_TRUE(pricing);
  EXPECT_EQ(pricing->related_decisions.size(), 3u);
  both_ways([&] { return cross_meeting_research("pricing", config, restricted_too); });
}

// The scan's parts belong to its own attempt: a note changed before the rescan repeats
// the operation, which then answers from the changed note, and a second change fails it.
TEST_F(ReportFolder, ANoteChangedBeforeTheRescanRepeatsTheOperation) {
  fs::create_directories(config.output_dir);
  const auto note = [](std::string_view task) {
    return "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
           "action_items:\n- {assignee: Ana, task: " + std::string(task) + ", status: open}\n---\n\nBody\n";
  };
  std::ofstream(config.output_dir / "b.md") << note("Steady");
  for (ReportReading reading : {ReportReading::FirstScan, ReportReading::Reread}) {
    for (int changes : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << (reading == ReportReading::Reread ? "re-read" : "from the scan") << ", "
                                      << changes << " change(s)");
      std::ofstream(config.output_dir / "a.md", std::ios::trunc) << note("First");
      int reached = 0;
      storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
        if (point == "search.before_rescan" && ++reached <= changes)
          std::ofstream(config.output_dir / "a.md", std::ios::trunc) << note("Changed " + std::to_string(reached));
      });
      report_reading() = reading;
      auto actions = find_open_actions(config, std::nullopt, false);
      report_reading() = ReportReading::FirstScan;
      EXPECT_EQ(reached, 2);
      if (changes == 2) {
        ASSERT_FALSE(actions);
        EXPECT_EQ(actions.error().text(), "I/O error: meeting corpus changed while materializing the result");
        continue;
      }
      ASSERT_TRUE(actions) << actions.error().text();
      std::vector<std::string> tasks;
      for (const OpenActionItem& item : *actions) tasks.push_back(item.task);
      EXPECT_EQ(tasks, (std::vector<std::string>{"Changed 1", "Steady"}));
    }
  }
}

}  // namespace
}  // namespace orvane::search
