#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;

calendar::CalendarEvent first_note_event(std::string title, std::int64_t minutes_until) {
  calendar::CalendarEvent event;
  event.title = std::move(title);
  event.minutes_until = minutes_until;
  return event;
}

calendar::CalendarEvent timed_event(std::string title, const char* start, const char* end) {
  calendar::CalendarEvent event;
  event.title = std::move(title);
  event.start = start;
  event.end = end;
  return event;
}

struct SelectionCase {
  const char* name;
  std::vector<calendar::CalendarEvent> events;
  std::optional<std::string> title;
  std::optional<std::string> chosen;
};

// Each case's choice for a recording started at 09:00.
void expect_chosen(std::span<const SelectionCase> cases) {
  const auto reference = *base::timefmt::parse_rfc3339("2026-03-17T09:00:00Z");
  for (const SelectionCase& c : cases) {
    const auto chosen = select_calendar_event(c.events, c.title, reference);
    EXPECT_EQ(chosen ? std::optional(chosen->title) : std::nullopt, c.chosen) << c.name;
  }
}

// Events whose times do not read are the lookup's word that they are under way: the
// title picks among them, and never leaves the recording without one.
TEST(EventSelection, ByTitleWordsThenNearest) {
  const SelectionCase cases[] = {
      {"filler words never match", {first_note_event("Sync", 0), first_note_event("Weekly planning", 30)},
       "Weekly Sync Call", "Weekly planning"},
      {"nearer of two sharing", {first_note_event("Budget review", -3), first_note_event("Budget plan", 2)}, "budget",
       "Budget plan"},
      {"a tie keeps the earlier", {first_note_event("Budget review", -2), first_note_event("Budget plan", 2)}, "Budget",
       "Budget review"},
      {"nothing shared keeps the event", {first_note_event("Standup", 0)}, "Budget", "Standup"},
      {"no title: nearest", {first_note_event("A", 10), first_note_event("B", -1), first_note_event("C", 1)},
       std::nullopt, "B"},
      {"blank title: nearest", {first_note_event("A", 10), first_note_event("B", -4)}, "  \t", "B"},
      {"one event, far away", {first_note_event("Only", 500)}, std::nullopt, "Only"},
      {"no events", {}, "Budget", std::nullopt},
      {"non-ASCII words", {first_note_event("Réunion équipe", 5)}, "ÉQUIPE produit", "Réunion équipe"},
  };
  expect_chosen(cases);
}

// A recording started at 09:00: the event under way then, unless it ends within the
// lead, else the first to begin after it; a title picks among all the lookup hands in.
TEST(EventSelection, ByTheRecordingsStart) {
  const auto sync = timed_event("Weekly sync", "2026-03-17T08:30:00Z", "2026-03-17T09:30:00Z");
  const auto early = timed_event("Weekly sync", "2026-03-17T09:01:00Z", "2026-03-17T09:30:00Z");
  const auto all_hands = timed_event("All hands", "2026-03-17T08:00:00Z", "2026-03-17T12:00:00Z");
  const auto budget = timed_event("Budget review", "2026-03-17T08:55:00Z", "2026-03-17T09:30:00Z");
  const auto soon = timed_event("Intro", "2026-03-17T09:02:00Z", "2026-03-17T09:30:00Z");
  const auto later = timed_event("Budget plan", "2026-03-17T09:04:00Z", "2026-03-17T10:00:00Z");
  // Back to back: one ending two minutes after the start, the next beginning then.
  const auto design = timed_event("Design review", "2026-03-17T08:02:00Z", "2026-03-17T09:02:00Z");
  const auto budget_planning = timed_event("Budget planning", "2026-03-17T09:02:00Z", "2026-03-17T10:02:00Z");
  const auto ending_at_lead = timed_event("Retro", "2026-03-17T08:00:00Z", "2026-03-17T09:05:00Z");
  const auto ending_after_lead = timed_event("Retro", "2026-03-17T08:00:00Z", "2026-03-17T09:06:00Z");
  const SelectionCase cases[] = {
      {"recorded a minute early", {early}, std::nullopt, "Weekly sync"},
      {"a minute early, a title sharing nothing", {early}, "Quick check", "Weekly sync"},
      {"under way, a title sharing nothing", {sync}, "Quick check", "Weekly sync"},
      {"two under way: the nearer start", {all_hands, budget}, std::nullopt, "Budget review"},
      {"two under way: the title picks", {all_hands, budget}, "All hands follow-up", "All hands"},
      {"under way, one about to begin: the title picks it", {later, sync}, "Budget plan", "Budget plan"},
      {"under way, one about to begin: no title keeps the one under way", {later, sync}, std::nullopt, "Weekly sync"},
      {"two about to begin: the title picks the later", {later, soon}, "Budget plan", "Budget plan"},
      {"two about to begin: no title takes the first", {later, soon}, std::nullopt, "Intro"},
      {"back to back: the title picks the next", {design, budget_planning}, "Budget planning", "Budget planning"},
      {"back to back: no title takes the one about to begin", {design, budget_planning}, std::nullopt, "Budget planning"},
      {"back to back: a title sharing nothing", {design, budget_planning}, "Quick check", "Budget planning"},
      {"back to back: the title picks the one ending", {design, budget_planning}, "Design review", "Design review"},
      {"ending at the lead gives way", {ending_at_lead, later}, std::nullopt, "Budget plan"},
      {"ending after the lead stays", {ending_after_lead, later}, std::nullopt, "Retro"},
      {"ending, nothing about to begin", {design}, std::nullopt, "Design review"},
  };
  expect_chosen(cases);
}

TEST(EventSelection, TitleOverlapCountsDistinctWords) {
  EXPECT_EQ(title_overlap("Roadmap roadmap review", "Roadmap review"), 2u);
  EXPECT_EQ(title_overlap("Q3 go/no-go", "go no go Q3"), 0u);  // all shorter than 3 bytes
  EXPECT_EQ(title_overlap("Meeting with the session prep", "meeting session prep"), 0u);
  EXPECT_EQ(title_overlap("planning-2026", "2026 planning"), 2u);
}

TEST(HealthMerge, PrimaryWinsPerFieldWarningsSecondaryFirst) {
  note::markdown::RecordingHealth primary;
  primary.system_stem_active_ratio = 0.5f;
  primary.capture_warnings.push_back({});
  primary.capture_warnings.back().message = "primary";
  note::markdown::RecordingHealth secondary;
  secondary.voice_stem_active_ratio = 0.1f;
  secondary.system_stem_active_ratio = 0.2f;
  secondary.system_dominant_ratio = 0.3f;
  secondary.diarization_path = note::markdown::DiarizationPath{};
  secondary.capture_warnings.push_back({});
  secondary.capture_warnings.back().message = "secondary";

  const auto merged = merge_recording_health(primary, secondary);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->system_stem_active_ratio, 0.5f);
  EXPECT_EQ(merged->voice_stem_active_ratio, 0.1f);
  EXPECT_EQ(merged->system_dominant_ratio, 0.3f);
  EXPECT_EQ(merged->diarization_path, secondary.diarization_path);
  ASSERT_EQ(merged->capture_warnings.size(), 2u);
  EXPECT_EQ(merged->capture_warnings[0].message, "secondary");
  EXPECT_EQ(merged->capture_warnings[1].message, "primary");

  EXPECT_EQ(merge_recording_health(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(merge_recording_health(primary, std::nullopt), primary);
  EXPECT_EQ(merge_recording_health(std::nullopt, secondary), secondary);
}

TEST(NoSpeechGate, WordsAgainstMinimumAndNoise) {
  note::markdown::RecordingHealth sparse;
  sparse.voice_stem_active_ratio = 0.01f;
  sparse.system_stem_active_ratio = 0.0f;
  const std::string noise = "[0:00] [Music]\n[0:05] [Music]\n[0:09] [Music]\n[0:12] [Music]\n";
  struct Case {
    std::string transcript;
    std::optional<note::markdown::RecordingHealth> health;
    std::uint64_t min_words;
    bool no_speech;
  };
  const Case cases[] = {
      {"hello there", std::nullopt, 3, true},
      {"hello there friend", std::nullopt, 3, false},
      {"", std::nullopt, 0, false},
      {"  \n ", std::nullopt, 1, true},
      {noise, sparse, 1, true},
      {noise, std::nullopt, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_no_speech(c.transcript, c.health, c.min_words), c.no_speech) << c.transcript << " / " << c.min_words;
}

std::vector<nlohmann::json> first_note_step_lines(const fs::path& data) {
  std::ifstream in(data / "logs" / "orvane.log");
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(CallEndCut, DropsLaterLinesAndLogsWholeSeconds) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  const base::timefmt::DateTime start = base::timefmt::local_from_unix(1714642200);
  // The cut keeps one second of slack after the call's end: 94.7 s gives 95.7 s.
  const base::timefmt::DateTime end = base::timefmt::local_from_unix(1714642294, 700'000'000);
  const std::string transcript = "[Alex 0:10] hi\n[Sam 1:35] still here\n[Alex 1:36] gone\n[Sam 2:00] later\n";

  const CallEndCut cut = cut_at_call_end(transcript, start, end, "capture.wav");
  EXPECT_EQ(cut.transcript, "[Alex 0:10] hi\n[Sam 1:35] still here\n");
  EXPECT_EQ(cut.cut_secs, 95u);
  EXPECT_EQ(cut.dropped_lines, 2u);
  const auto lines = first_note_step_lines(dir / "data");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["step"], "call_end_cut");
  EXPECT_EQ(lines[0]["extra"]["cut_secs"], 95);
  EXPECT_EQ(lines[0]["extra"]["dropped_lines"], 2);

  for (const auto& [s, e] : {std::pair{std::optional(start), std::optional<base::timefmt::DateTime>()},
                             std::pair{std::optional(end), std::optional(start)}}) {
    const CallEndCut unchanged = cut_at_call_end(transcript, s, e, "capture.wav");
    EXPECT_EQ(unchanged.transcript, transcript);
    EXPECT_EQ(unchanged.cut_secs, std::nullopt);
  }
  EXPECT_EQ(first_note_step_lines(dir / "data").size(), 1u);  // nothing logged without a cut
}

TEST(AudioMetadata, PlainFilesAndCapabilities) {
  orvane::test_support::TempDir dir;
  std::ofstream(dir / "a.wav") << "12345";
  auto plain = private_audio_metadata(dir / "a.wav");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->size, 5u);
  EXPECT_TRUE(plain->modified);
  EXPECT_FALSE(private_audio_metadata(dir / "missing.wav"));

  auto registered = storage::register_private_audio("test", "wav");
  ASSERT_TRUE(registered) << registered.error().text();
  std::optional<storage::PrivateAudio> owner(std::move(*registered));
  const fs::path capability = owner->path();
  auto held = private_audio_metadata(capability);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(held->size, 0u);

  owner.reset();
  auto stale = private_audio_metadata(capability);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_NE(stale.error().text().find("private audio capability is stale or forged"), std::string::npos);

  auto forged = private_audio_metadata("/orvane-private-audio/00000000000000000000000000000000.wav");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().kind(), IoErrorKind::PermissionDenied);
}

}  // namespace
}  // namespace orvane::pipeline
