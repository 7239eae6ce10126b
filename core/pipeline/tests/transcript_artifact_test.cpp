#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/pipeline/transcript_artifact.hpp"
#include <thread>

#include "orvane/note/meeting_mutation.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;
using note::markdown::OutputStatus;

std::string note_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TranscriptNote : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "out");
    config.output_dir = dir / "out";
    config.transcription.min_words = 3;
    std::ofstream(audio) << "RIFF";
  }
  TranscriptArtifactInput input(std::string transcript, ContentType type = ContentType::Meeting) {
    TranscriptArtifactInput in;
    in.audio = audio;
    in.type = type;
    in.transcript = std::move(transcript);
    in.stats.audio_secs = 59.4;
    in.context.recording_start = base::timefmt::local_from_unix(1714642200);
    return in;
  }
  std::expected<TranscriptArtifact, OrvaneError> write(TranscriptArtifactInput in) {
    return write_transcript_artifact(std::move(in), config, services);
  }

  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path audio = dir / "capture.wav";
  config::Config config;
  PipelineServices services;
};

TEST_F(TranscriptNote, SpeechStatusAndTitle) {
  auto spoken = write(input("[0:00] We need to discuss the hiring pipeline\n"));
  ASSERT_TRUE(spoken) << spoken.error().text();
  EXPECT_EQ(spoken->frontmatter.status, OutputStatus::TranscriptOnly);
  EXPECT_EQ(spoken->frontmatter.title, "The Hiring Pipeline");
  EXPECT_EQ(spoken->frontmatter.duration, "59s");
  EXPECT_TRUE(fs::exists(spoken->note));
  EXPECT_NE(note_text(spoken->note).find("We need to discuss the hiring pipeline"), std::string::npos);

  auto quiet = write(input("[0:00] Hello\n"));  // two words with the stamp, below min_words
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->frontmatter.status, OutputStatus::NoSpeech);
  EXPECT_EQ(quiet->frontmatter.title, "Untitled Recording");

  auto named = input("[0:00] Hello\n");
  named.title = "Dentist";
  EXPECT_EQ(write(std::move(named))->frontmatter.title, "Dentist");
}

TEST_F(TranscriptNote, NoiseOnSparseStemsIsNoSpeech) {
  auto in = input("[0:00] [Music]\n[0:05] [Music]\n[0:09] [Music]\n[0:12] [Music]\n");
  config.transcription.min_words = 1;
  in.context.capture_health = note::markdown::RecordingHealth{};
  in.context.capture_health->voice_stem_active_ratio = 0.01f;
  in.context.capture_health->system_stem_active_ratio = 0.0f;
  auto written = write(std::move(in));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->frontmatter.status, OutputStatus::NoSpeech);
  EXPECT_EQ(written->transcript, "*No audible content was captured. See capture diagnostics.*");
}

TEST_F(TranscriptNote, SourcesByTypeAndSidecar) {
  auto memo = write(input("[0:00] Buy milk and eggs\n", ContentType::Memo));
  ASSERT_TRUE(memo) << memo.error().text();
  EXPECT_EQ(memo->frontmatter.source, "voice-memos");
  EXPECT_EQ(memo->frontmatter.calendar_event, std::nullopt);
  EXPECT_EQ(memo->frontmatter.call_app, std::nullopt);
  EXPECT_EQ(memo->frontmatter.tags, (std::vector<std::string>{"memo", "source:voice-memos", "project:buy-milk-eggs"}));

  services.events_overlapping = [](const base::timefmt::DateTime&) {
    calendar::CalendarEvent e;
    e.title = "Budget sync";
    e.attendees = {"Dana Cole", "Lee Park"};
    return std::vector{e};
  };
  auto meeting = write(input("[0:00] Let's go over the numbers\n"));
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->frontmatter.source, std::nullopt);
  EXPECT_EQ(meeting->frontmatter.calendar_event, "Budget sync");
  EXPECT_EQ(meeting->frontmatter.title, "Budget sync");
  EXPECT_EQ(meeting->frontmatter.attendees, (std::vector<std::string>{"Dana Cole", "Lee Park"}));
  EXPECT_EQ(meeting->frontmatter.people, (std::vector<std::string>{"Dana Cole", "Lee Park"}));
  EXPECT_EQ(meeting->frontmatter.calendar_association, std::nullopt);  // found by overlap, not chosen

  auto with_sidecar = input("[0:00] Buy milk and eggs\n", ContentType::Memo);
  with_sidecar.context.sidecar = jobs::watcher::SidecarMetadata{"Pixel", std::nullopt, "phone-import"};
  auto sourced = write(std::move(with_sidecar));
  ASSERT_TRUE(sourced);
  EXPECT_EQ(sourced->frontmatter.source, "phone-import");
  EXPECT_EQ(sourced->frontmatter.device, "Pixel");
}

constexpr const char* helper_cut =
    "the calendar helper was stopped after 3s; the calendar event of the meeting may be missing";

// A calendar lookup cut short leaves the note saying so, whether the caller looked the
// event up (the job road's admission) or the note's own lookup did.
TEST_F(TranscriptNote, ACalendarLookupCutShortIsInTheNotesWarnings) {
  const note::markdown::ProcessingWarning said{"calendar", "lookup_incomplete", std::nullopt,
                                               std::string("Calendar lookup: ") + helper_cut};
  services.events_overlapping = [](const base::timefmt::DateTime&) {
    return calendar::OverlapRead({}, {std::string(helper_cut)});
  };
  auto looked_up = write(input("[0:00] Let's go over the numbers\n"));
  ASSERT_TRUE(looked_up) << looked_up.error().text();
  EXPECT_EQ(looked_up->frontmatter.processing_warnings, std::vector{said});
  EXPECT_NE(note_text(looked_up->note).find(std::string("Calendar lookup: ") + helper_cut), std::string::npos);

  services.events_overlapping = nullptr;
  auto handed = input("[0:00] Let's go over the numbers again\n");
  handed.calendar_warnings = {said};
  auto written = write(std::move(handed));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->frontmatter.processing_warnings, std::vector{said});
}

TEST_F(TranscriptNote, DurationText) {
  const std::pair<double, const char*> cases[] = {{59.4, "59s"}, {59.6, "1m 0s"}, {60, "1m 0s"}, {3725, "62m 5s"},
                                                  {-3, "0s"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(duration_text(secs), text) << secs;
}

TEST_F(TranscriptNote, RecordingDate) {
  const auto capture = base::timefmt::local_from_unix(1000);
  const auto sidecar_time = base::timefmt::local_from_unix(2000);
  const AudioMetadata created{std::nullopt, base::timefmt::local_from_unix(3000)};
  const jobs::watcher::SidecarMetadata sidecar{std::nullopt, sidecar_time, std::nullopt};
  const auto clock = base::timefmt::Clock::now();
  EXPECT_EQ(infer_recording_date(capture, sidecar, created, clock), capture);
  EXPECT_EQ(infer_recording_date(std::nullopt, sidecar, created, clock), sidecar_time);
  EXPECT_EQ(base::timefmt::unix_seconds(infer_recording_date(std::nullopt, std::nullopt, created, clock)), 3000);
  const auto now = base::timefmt::unix_seconds(base::timefmt::to_local(base::timefmt::Clock::now()));
  EXPECT_NEAR(base::timefmt::unix_seconds(infer_recording_date(std::nullopt, std::nullopt, {}, clock)), now, 5);
}

TEST_F(TranscriptNote, CapabilityAuthorityIsCheckedFirst) {
  auto forged = input("[0:00] one two three\n");
  forged.audio = "/orvane-private-audio/00112233445566778899aabbccddeeff.wav";
  auto refused = write(std::move(forged));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("private audio tokens require the typed authorized entry point"),
            std::string::npos);

  auto capability = storage::register_private_audio("", "wav");
  ASSERT_TRUE(capability) << capability.error().text();
  auto mismatched = input("[0:00] one two three\n");
  mismatched.capability.emplace(std::move(*capability));
  auto other = write(std::move(mismatched));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().text().find("transcript authority does not match the private audio capability"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(TranscriptNote, ExistingNotes) {
  // A silent recording attached to a hand-written note leaves it as it is.
  const fs::path hand_written = dir / "out" / "plan.md";
  std::ofstream(hand_written) << "---\ntitle: My note\ntype: note\ndate: 2025-03-04T10:00:00+01:00\n---\n\n- agenda\n";
  const std::string before = note_text(hand_written);
  auto silent = input("");
  silent.existing_note = hand_written;
  auto kept = write(std::move(silent));
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->note, hand_written);
  EXPECT_EQ(kept->written.title, "My note");
  EXPECT_FALSE(kept->rewritten);
  EXPECT_EQ(note_text(hand_written), before);

  // A meeting's own note is no hand-written one: speech rewrites it.
  auto first = write(input("[0:00] We need to discuss the hiring pipeline\n"));
  ASSERT_TRUE(first);
  auto again = input("[0:00] We need to discuss the budget today\n");
  again.existing_note = first->note;
  auto rewritten = write(std::move(again));
  ASSERT_TRUE(rewritten) << rewritten.error().text();
  EXPECT_TRUE(rewritten->rewritten);
  EXPECT_NE(note_text(rewritten->note).find("the budget today"), std::string::npos);
}

// The user edits the note between the read and the rewrite: the rewrite is refused
// and the user's bytes stay exactly as written.
TEST_F(TranscriptNote, AnEditMadeMeanwhileIsKept) {
  auto first = write(input("[0:00] We need to discuss the hiring pipeline\n"));
  ASSERT_TRUE(first);
  std::string edited = note_text(first->note);
  edited.back() = '!';
  // The calendar lookup runs between the read and the rewrite.
  services.events_overlapping = [&](const base::timefmt::DateTime&) {
    std::ofstream(first->note, std::ios::trunc) << edited;
    return std::vector<calendar::CalendarEvent>{};
  };
  auto again = input("[0:00] We need to discuss the budget today\n");
  again.existing_note = first->note;
  EXPECT_FALSE(write(std::move(again)));
  EXPECT_EQ(note_text(first->note), edited);
}

// Another process holding the note's lock for a moment makes the rewrite wait, not fail.
TEST_F(TranscriptNote, ABriefLockHolderIsWaitedFor) {
  auto first = write(input("[0:00] We need to discuss the hiring pipeline\n"));
  ASSERT_TRUE(first);
  orvane::test_support::Signal held;
  orvane::test_support::ForkedChild holder([&] {
    auto lock = note::MeetingMutation::lock(first->note, false);
    if (!lock) return 1;
    held.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  });
  ASSERT_TRUE(held.wait());
  auto again = input("[0:00] We need to discuss the budget today\n");
  again.existing_note = first->note;
  auto rewritten = write(std::move(again));
  ASSERT_TRUE(rewritten) << rewritten.error().text();
  EXPECT_NE(note_text(first->note).find("the budget today"), std::string::npos);
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace
}  // namespace orvane::pipeline
