// A continued call on the queue: the continuing job takes the earlier segment's audio
// and the call's fields and remembers the pause; a join that cannot run still clears
// the reference and leaves the job its own.
#include "orvane/jobs/continuation.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include "orvane/jobs/job_files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs {
namespace {

void write_wav(const std::filesystem::path& path, double seconds, float value) {
  SF_INFO info{};
  info.samplerate = 16'000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16'000), value);
  sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

sf_count_t frames_of(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  return info.frames;
}

struct Queue {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  jobs::ProcessingJob first;
  jobs::ProcessingJob second;

  Queue() {
    std::filesystem::create_directories(home / "data/m");
    std::filesystem::create_directories(jobs_dir());
    std::filesystem::create_directories(archive_dir());
    write_wav(home / "data/m/a.wav", 2.0, 0.5f);
    write_wav(home / "data/m/b.wav", 1.0, -0.5f);
    first.id = "a";
    first.audio_path = home / "data/m/a.wav";
    first.state = jobs::JobState::Complete;
    first.title = "Weekly";
    first.output_path = home / "notes/weekly.md";
    first.call_app = "Zoom";
    first.recording_started_at = base::timefmt::DateTime{2026, 1, 2, 9, 59, 58, 0, 0};
    first.recording_finished_at = base::timefmt::DateTime{2026, 1, 2, 10, 0, 0, 0, 0};
    second.id = "b";
    second.audio_path = home / "data/m/b.wav";
    second.call_app = "Teams";
    second.recording_started_at = base::timefmt::DateTime{2026, 1, 2, 10, 0, 3, 0, 0};
    second.continues_job = "a";
  }
};

TEST(ContinuedCall, TheContinuingJobTakesOverTheCall) {
  Queue q;
  ASSERT_TRUE(write_job_to(archive_dir() / "a.json", q.first));
  ASSERT_TRUE(write_job_to(jobs_dir() / "b.json", q.second));
  auto joined = join_continued_call("b");
  ASSERT_TRUE(joined && joined->has_value()) << (joined ? "" : joined.error().text());
  const auto stored = load_job("b");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, **joined);
  EXPECT_FALSE(stored->continues_job);
  EXPECT_EQ(stored->output_path, q.home / "notes/weekly.md");
  EXPECT_EQ(stored->title, "Weekly");
  EXPECT_EQ(stored->recording_started_at, q.first.recording_started_at);
  EXPECT_EQ(stored->call_app, "Teams");  // its own, kept
  EXPECT_EQ(stored->paused_spans, (std::vector<PausedSpan>{{2'000, 3'000}}));
  // Two seconds, three of pause, one more.
  EXPECT_EQ(frames_of(q.home / "data/m/b.wav"), 6 * 16'000);
  EXPECT_FALSE(std::filesystem::exists(q.home / "data/m/a.wav"));
  EXPECT_NE(test_support::read_text(q.home / "data/logs/orvane.log").find("\"join\":true"), std::string::npos);

  // A job continuing nothing is left as it is.
  auto again = join_continued_call("b");
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, *stored);
  EXPECT_FALSE(join_continued_call("nobody")->has_value());
}

TEST(ContinuedCall, AGoneFirstSegmentLeavesTheJobItsOwn) {
  Queue q;
  ASSERT_TRUE(write_job_to(jobs_dir() / "b.json", q.second));
  auto joined = join_continued_call("b");
  ASSERT_TRUE(joined && joined->has_value());
  const auto stored = load_job("b");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->continues_job);
  EXPECT_FALSE(stored->title);
  EXPECT_TRUE(stored->paused_spans.empty());
  EXPECT_EQ(frames_of(q.home / "data/m/b.wav"), 16'000);
  const auto log = test_support::read_text(q.home / "data/logs/orvane.log");
  EXPECT_NE(log.find("\"join\":false"), std::string::npos);
  EXPECT_NE(log.find("the first segment's job is gone"), std::string::npos);
}

}  // namespace
}  // namespace orvane::jobs
