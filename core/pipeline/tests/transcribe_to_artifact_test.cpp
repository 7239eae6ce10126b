#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using note::markdown::ContentType;

std::string first_road_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t first_road_notes(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    n += entry.is_regular_file() && entry.path().extension() == ".md";
  return n;
}

// A stub transcriber that returns a fixed timestamped transcript and records what it
// was asked to read.
class TranscriptFirstRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "in");
    config.output_dir = dir / "out";
    config.transcription.min_words = 3;
    std::ofstream(audio) << "RIFF....";
    services.diarizer = nullptr;
    services.transcriber.transcribe_path = [this](const fs::path& path, ContentType, const config::Config&,
                                                  const transcribe::DecodeHints& hints) -> TranscribeResult {
      read.push_back(path);
      prompt = hints.whisper_initial_prompt();
      if (failure) return std::unexpected(*failure);
      transcribe::BatchTranscript t;
      t.text = transcript;
      t.stats.audio_secs = 125;
      return t;
    };
  }
  // What the job road's transcript note stage left: the note, where and as written.
  struct Written {
    note::markdown::Frontmatter frontmatter;
    fs::path note;
    bool rewritten = false;
  };
  std::expected<Written, OrvaneError> run(const fs::path& path, std::optional<fs::path> existing = std::nullopt) {
    MeetingRun road = job_run(path, ContentType::Meeting, std::nullopt, config, context, existing);
    if (auto done = advance(road, services, jobs::RunStage::Transcribe); !done) return std::unexpected(done.error());
    const TranscriptArtifact& artifact = *road.transcribed.note;
    return Written{artifact.frontmatter, artifact.note, artifact.rewritten};
  }

  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path audio = dir / "in" / "capture.wav";
  config::Config config;
  CaptureContext context;
  PipelineServices services;
  std::string transcript = "[0:00] We need to discuss the hiring pipeline\n[1:40] And the budget after the call\n";
  std::optional<TranscribeError> failure;
  std::vector<fs::path> read;
  std::optional<std::string> prompt;
};

TEST_F(TranscriptFirstRoad, WritesTheNoteWithPausesCutAndHints) {
  context.recording_start = base::timefmt::local_from_unix(1714642200);
  context.call_end = base::timefmt::local_from_unix(1714642200 + 60);
  calendar::CalendarEvent event;
  event.title = "Hiring review";
  event.attendees = {"Dana Cole"};
  services.events_overlapping = [&](const base::timefmt::DateTime&) { return std::vector{event}; };

  auto note = run(audio);
  ASSERT_TRUE(note) << note.error().text();
  const std::string text = first_road_text(note->note);
  EXPECT_NE(text.find("hiring pipeline"), std::string::npos);
  EXPECT_EQ(text.find("the budget after the call"), std::string::npos);  // after the call ended
  EXPECT_EQ(note->frontmatter.calendar_event, "Hiring review");
  EXPECT_EQ(note->frontmatter.calendar_association, std::nullopt);  // matched, not chosen
  EXPECT_EQ(note->frontmatter.duration, "2m 5s");
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt->find("Dana"), std::string::npos);
}

TEST_F(TranscriptFirstRoad, AllowedDirectoriesAreCheckedBeforeAnyRead) {
  fs::create_directories(dir / "elsewhere");
  // Empty or absent, every refused file would answer "empty" or "not found" had its
  // metadata been read before the check.
  std::ofstream(dir / "elsewhere" / "secret.wav");
  fs::create_symlink(dir / "elsewhere" / "secret.wav", dir / "in" / "link.wav");
  config.security.allowed_audio_dirs = {dir / "in" / "", dir / "missing"};

  struct Case {
    fs::path path;
    bool admitted;
  };
  const Case cases[] = {
      {audio, true},
      {dir / "in" / ".." / "in" / "capture.wav", true},
      {dir / "elsewhere" / "secret.wav", false},
      {dir / "in" / "link.wav", false},  // a link out of the folder
      {dir / "in" / "missing.wav", false},
      {dir / "in-other" / "capture.wav", false},
  };
  for (const Case& c : cases) {
    read.clear();
    auto result = run(c.path);
    EXPECT_EQ(result.has_value(), c.admitted) << c.path;
    if (c.admitted) {
      ASSERT_EQ(read.size(), 1u);
      EXPECT_EQ(read[0], fs::canonical(audio));
    } else {
      EXPECT_TRUE(read.empty()) << c.path;
      EXPECT_NE(result.error().text().find("file not in allowed directories: " + c.path.string()), std::string::npos)
          << result.error().text();
    }
  }
}

TEST_F(TranscriptFirstRoad, RefusalsBeforeTheWriteLeaveNoNote) {
  std::ofstream(dir / "in" / "empty.wav");
  struct Case {
    const char* name;
    fs::path path;
    std::optional<TranscribeError> failure;
    std::string error;
  };
  const Case cases[] = {
      {"capability without its handle", "/orvane-private-audio/00112233445566778899aabbccddeeff.wav", std::nullopt,
       "authorized process input rejected: private audio tokens require the typed authorized entry point"},
      {"empty file", dir / "in" / "empty.wav", std::nullopt, "audio file is empty or has zero duration"},
      {"missing file", dir / "in" / "none.wav", std::nullopt, "No such file"},
      {"transcription error", audio, TranscribeError{TranscribeError::TranscriptionFailed{"engine exploded"}},
       "engine exploded"},
  };
  for (const Case& c : cases) {
    failure = c.failure;
    auto result = run(c.path);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().text().find(c.error), std::string::npos) << c.name << ": " << result.error().text();
  }
  EXPECT_EQ(first_road_notes(dir / "out"), 0u);
}

TEST_F(TranscriptFirstRoad, NoSpeechGateYieldsToNotesAndExistingNotes) {
  transcript = "[0:00] Hello there\n";  // "[0:00]" counts: three pieces
  config.transcription.min_words = 4;
  auto quiet = run(audio);
  ASSERT_FALSE(quiet);
  EXPECT_NE(quiet.error().text().find("nothing to transcribe: no speech was recorded"), std::string::npos);
  EXPECT_EQ(first_road_notes(dir / "out"), 0u);

  context.user_notes = "  \n";
  EXPECT_FALSE(run(audio));  // blank notes do not count

  context.user_notes = "Agenda";
  auto with_notes = run(audio);
  ASSERT_TRUE(with_notes) << with_notes.error().text();
  EXPECT_EQ(with_notes->frontmatter.status, note::markdown::OutputStatus::NoSpeech);

  context.user_notes.reset();
  auto into_existing = run(audio, with_notes->note);
  ASSERT_TRUE(into_existing) << into_existing.error().text();
  EXPECT_TRUE(into_existing->rewritten);
  EXPECT_EQ(into_existing->note, with_notes->note);
  EXPECT_EQ(first_road_notes(dir / "out"), 1u);
}

}  // namespace
}  // namespace orvane::pipeline
