// The refinement pass on a real note in a temporary meetings folder, with a stub ML
// diarizer and stub services; a second process holds the note's lock for the
// waiting rewrite.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "patient_rewrite.hpp"
#include "orvane/pipeline/speaker_refinement.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using speakers::diarize::SpeakerSegment;

class MlStub final : public SpeakerDiarizer {
 public:
  explicit MlStub(SourceDiarization outcome) : outcome_(std::move(outcome)) {}
  SourceDiarization stems(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    ADD_FAILURE() << "the refinement must use the ML pass";
    return outcome_;
  }
  SourceDiarization ml(const fs::path&, const config::Config&, const TranscriptWindows&) override {
    ++calls;
    return outcome_;
  }
  int calls = 0;

 private:
  SourceDiarization outcome_;
};

speakers::diarize::DiarizationResult ml_result(std::vector<SpeakerSegment> segments, std::uint64_t speakers) {
  speakers::diarize::DiarizationResult result;
  result.segments = std::move(segments);
  result.num_speakers = speakers;
  return result;
}

class Refinement : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(meetings);
    input.config.output_dir = meetings;
    input.note_path = meetings / "2026-01-05-sync.md";
    input.log_file = input.note_path.string();
    input.audio_path = home / "call.wav";
    input.raw_transcript = "[0:00] hello there\n[0:05] hi\n";
    input.frontmatter.title = "Sync";
    input.attendees = {"Dana", "Lee"};
    input.speakers.transcript = "[SPEAKER_0 0:00] hello there\n[SPEAKER_1 0:05] hi\n";
    input.speakers.diarized = true;
    input.speakers.speakers = 2;
    input.speakers.diarization = ml_result({{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 5, 15}}, 2);
    input.attribution.transcript = input.speakers.transcript;
    input.action_items = {{"Speaker 1", "send the deck", std::nullopt, "open", std::nullopt},
                          {"Speaker 0 (Dana)", "book a room", std::nullopt, "open", std::nullopt}};
    input.summary = "We met.";
    input.suppress_retry = true;
    auto text = note::markdown::render_markdown(input.frontmatter, input.attribution.transcript, input.summary, std::nullopt,
                                          std::nullopt);
    ASSERT_TRUE(text);
    input.written_text = *text;
    test_support::write_text(input.note_path, input.written_text);
    fs::permissions(input.note_path, fs::perms(0600));
    services.engines = AttributionEngines{};
    services.learn_voices = nullptr;
    services.routed_to_gateway = nullptr;
  }

  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  fs::path meetings = home / "meetings";
  SpeakerPassInput input;
  RefinementServices services = default_refinement_services();
};

TEST_F(Refinement, MlReusedStillRerendersTheNote) {
  input.speakers.ml_pass = true;
  MlStub ml(speakers::diarize::DiarizationResult{});
  const auto out = refine_speakers(input, ml, services);
  EXPECT_EQ(ml.calls, 0);
  EXPECT_EQ(out, (SpeakerRefinement{std::nullopt, 2, true}));
  EXPECT_NE(test_support::read_text(input.note_path).find("status: transcript-only"), std::string::npos);
}

TEST_F(Refinement, LessReliableLabelsLeaveTheNoteAlone) {
  struct Case {
    const char* what;
    std::vector<SpeakerSegment> segments;
    std::uint64_t speakers;
    std::string raw_transcript;
  };
  const std::vector<Case> cases = {
      {"fewer speakers", {{"SPEAKER_0", 0, 15}}, 1, "[0:00] hello there\n[0:05] hi\n"},
      {"a line fewer", {{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 5, 15}}, 2, "[0:00] hello there hi\n"},
      {"a lost generic label", {{"SPEAKER_0", 0, 4}, {"SPEAKER_1", 20, 30}}, 2, "[0:00] hello there\n[0:05] hi\n"},
  };
  for (const Case& c : cases) {
    input.raw_transcript = c.raw_transcript;
    MlStub ml(ml_result(c.segments, c.speakers));
    const auto out = refine_speakers(input, ml, services);
    EXPECT_EQ(out, (SpeakerRefinement{"less_reliable_speakers", 2, false})) << c.what;
    EXPECT_EQ(test_support::read_text(input.note_path), input.written_text) << c.what;
  }
}

TEST_F(Refinement, RelabelsItemsThroughTheLabelMap) {
  // SPEAKER_1's refined match covers 89 % of its time: no label, so its item is unassigned.
  MlStub ml(ml_result({{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 5, 13.9}, {"SPEAKER_2", 13.9, 15}}, 3));
  std::vector<note::markdown::ActionItem> seen;
  services.structure = [&](const SpeakerStageOutcome&, const AttributionStageOutcome&,
                           const std::vector<note::markdown::ActionItem>& items, const std::vector<note::markdown::Decision>& d,
                           const std::vector<note::markdown::Intent>& i) {
    seen = items;
    return StructuredFields{{}, {}, items, d, i, std::nullopt};
  };
  const auto out = refine_speakers(input, ml, services);
  EXPECT_TRUE(out.rewritten);
  EXPECT_EQ(out.speakers, 3u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].assignee, "unassigned");
  EXPECT_EQ(seen[1].assignee, "SPEAKER_0 (Dana)");
}

TEST_F(Refinement, UserEditOrMissingNote) {
  MlStub ml(ml_result({{"SPEAKER_0", 0, 5}, {"SPEAKER_1", 5, 15}}, 2));
  std::string edited = input.written_text;
  edited.back() = '!';
  test_support::write_text(input.note_path, edited);
  EXPECT_EQ(refine_speakers(input, ml, services), (SpeakerRefinement{"note_changed", 2, false}));
  EXPECT_EQ(test_support::read_text(input.note_path), edited);

  fs::remove(input.note_path);
  EXPECT_EQ(refine_speakers(input, ml, services), (SpeakerRefinement{"note_removed", 0, false}));
}

TEST_F(Refinement, NoDiarizationKeepsEnrichmentSpeakersAndMergesHealth) {
  MlStub ml(speakers::diarize::DiarizationUnavailable{speakers::diarize::DiarizationUnavailable::Disabled{}});
  const auto out = refine_speakers(input, ml, services);
  EXPECT_EQ(out, (SpeakerRefinement{std::nullopt, 2, true}));
}

// The steps that read the note's final text (the vault copy, the knowledge facts) run
// once per rewrite, on the rewritten note; whether each is on is its own hook's call.
TEST_F(Refinement, TheFinalNoteStepsRunAfterEachRewrite) {
  MlStub ml(speakers::diarize::DiarizationUnavailable{speakers::diarize::DiarizationUnavailable::Disabled{}});
  std::vector<fs::path> after;
  services.after_rewrite = [&](const fs::path& note, const note::markdown::Frontmatter&, std::string_view) {
    after.push_back(note);
  };
  EXPECT_TRUE(refine_speakers(input, ml, services).rewritten);
  EXPECT_EQ(after, (std::vector<fs::path>{input.note_path}));
  input.written_text = test_support::read_text(input.note_path);
  EXPECT_TRUE(refine_speakers(input, ml, services).rewritten);
  EXPECT_EQ(after.size(), 2u);
  // An edited note is not rewritten, and nothing reads it.
  std::string edited = test_support::read_text(input.note_path);
  test_support::write_text(input.note_path, edited + "!");
  EXPECT_FALSE(refine_speakers(input, ml, services).rewritten);
  EXPECT_EQ(after.size(), 2u);
}

TEST(RefinedLabelMap, NinetyPercentEqualScoresAndNoOverlap) {
  using M = std::map<std::string, std::optional<std::string>>;
  EXPECT_EQ(refined_label_map({{"A", 0, 10}}, {{"x", 0, 9}, {"y", 9, 10}}), (M{{"A", "x"}}));
  EXPECT_EQ(refined_label_map({{"A", 0, 10}}, {{"x", 0, 8.9}, {"y", 8.9, 10}}), (M{{"A", std::nullopt}}));
  EXPECT_EQ(refined_label_map({{"A", 0, 10}}, {{"y", 0, 5}, {"x", 5, 10}}), (M{{"A", std::nullopt}}));
  // A label that overlaps nothing gets no entry.
  EXPECT_EQ(refined_label_map({{"A", 0, 10}, {"B", 20, 30}}, {{"x", 0, 10}}), (M{{"A", "x"}}));
}

TEST(PatientRewrite, WaitsForABusyLockButNotForAChangedNote) {
  test_support::TempDir dir;
  const fs::path note = dir / "2026-01-05-sync.md";
  note::markdown::Frontmatter fm;
  fm.title = "Sync";
  const auto text = note::markdown::render_markdown(fm, "[0:00] hi\n", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(text);
  test_support::write_text(note, *text);
  const note::markdown::RenderInput input{fm, "[0:00] hi there\n", std::nullopt, std::nullopt, std::nullopt, true};

  test_support::Signal locked;
  test_support::ForkedChild holder([&] {
    auto held = note::MeetingMutation::lock(note, false);
    if (!held) return 1;
    locked.raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return 0;
  });
  ASSERT_TRUE(locked.wait());
  const auto waited = rewrite_note_waiting(note, input, *text);
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_NE(test_support::read_text(note).find("hi there"), std::string::npos);

  const std::string now = test_support::read_text(note);
  test_support::Signal again;
  test_support::ForkedChild editor([&] {
    auto held = note::MeetingMutation::lock(note, false);
    if (!held) return 1;
    again.raise();
    // Held well past the 5 s a busy lock is retried for; the test ends the editor.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  });
  ASSERT_TRUE(again.wait());
  const auto start = std::chrono::steady_clock::now();
  const auto refused = rewrite_note_waiting(note, input, now + "edit");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<MarkdownError::ConcurrentModification>(refused.error().value));
  // No waiting on a real change: a rewrite that waited for the lock would take 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

}  // namespace
}  // namespace orvane::pipeline
