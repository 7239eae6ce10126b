// Call continuation: the join's track lengths, its refusals, a join killed at each step
// and retried, the coverage merge and the pause markers.
#include "orvane/capture/continuation.hpp"

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/base/util/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::continuation {
namespace {

void write_wav(const std::filesystem::path& path, double seconds, float value, int rate = 16'000,
               int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate), value);
  sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

std::vector<float> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_read_float(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

struct Calls {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  ContinuationJob previous;
  ContinuationJob continuing;
  Calls() {
    std::filesystem::create_directories(home / "data/m");
    write_wav(home / "data/m/a.voice.wav", 10.0, 0.5f);
    write_wav(home / "data/m/a.system.wav", 9.5, 0.25f);
    write_wav(home / "data/m/b.voice.wav", 1.0, -0.5f);
    write_wav(home / "data/m/b.system.wav", 1.0, -0.25f);
    previous.id = "a";
    previous.audio_path = (home / "data/m/a.voice.wav").string();
    previous.state = "complete";
    previous.title = "Weekly";
    previous.recording_finished_at = base::timefmt::DateTime{2026, 1, 2, 10, 0, 0, 0, 0};
    continuing.id = "b";
    continuing.audio_path = (home / "data/m/b.voice.wav").string();
    continuing.state = "queued";
    continuing.recording_started_at = base::timefmt::DateTime{2026, 1, 2, 10, 0, 3, 0, 0};
  }
  void check_joined() {
    const auto voice = read_wav(home / "data/m/b.voice.wav");
    const auto system = read_wav(home / "data/m/b.system.wav");
    ASSERT_EQ(voice.size(), 14u * 16'000);
    ASSERT_EQ(system.size(), 14u * 16'000);
    EXPECT_FLOAT_EQ(voice[159'999], 0.5f);
    EXPECT_EQ(voice[160'000], 0.0f);
    EXPECT_FLOAT_EQ(voice[208'000], -0.5f);
    EXPECT_FLOAT_EQ(system[151'999], 0.25f);
    EXPECT_EQ(system[152'000], 0.0f);
    EXPECT_FLOAT_EQ(system[208'000], -0.25f);
    EXPECT_FALSE(std::filesystem::exists(home / "data/m/a.voice.wav"));
    EXPECT_FALSE(std::filesystem::exists(home / "data/m/a.system.wav"));
    EXPECT_FALSE(std::filesystem::exists(home / "data/m/b.voice.joining.wav"));
  }
};

TEST(ContinuationJoin, TracksArePaddedToTheLongestAndThePause) {
  Calls c;
  auto joined = join_into(c.previous, c.continuing);
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(joined->previous_duration_ms, 10'000u);
  EXPECT_EQ(joined->gap_ms, 3'000u);
  EXPECT_EQ(joined->title, "Weekly");
  c.check_joined();
}

TEST(ContinuationJoin, AJoinKilledAtEachStepIsCompletedByTheRetry) {
  for (const char* point : {"staged", "journaled", "renamed", "cleaned"}) {
    Calls c;
    const pid_t child = ::fork();
    if (child == 0) {
      base::util::Seam<JoinSeam>::ScopedHook hook([&](std::string_view at) {
        if (at == point) ::_exit(0);
      });
      (void)join_into(c.previous, c.continuing);
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << point;
    auto joined = join_into(c.previous, c.continuing);
    ASSERT_TRUE(joined) << point << ": " << joined.error().text();
    EXPECT_EQ(joined->previous_duration_ms, 10'000u) << point;
    c.check_joined();
    EXPECT_FALSE(std::filesystem::exists(c.home / "data/jobs/b.join.json")) << point;
  }
}

TEST(ContinuationJoin, Refusals) {
  {
    Calls c;
    c.previous.state = "transcribing";
    EXPECT_EQ(join_into(c.previous, c.continuing).error().text(), "the first segment is still being processed");
  }
  {
    Calls c;
    write_wav(c.home / "data/m/b.voice.wav", 1.0, 0.1f, 48'000);
    std::filesystem::remove(c.home / "data/m/b.system.wav");
    EXPECT_EQ(join_into(c.previous, c.continuing).error().text(), "segments were recorded in different formats");
    EXPECT_TRUE(std::filesystem::exists(c.home / "data/m/a.voice.wav"));
  }
  {
    Calls c;
    for (auto name : {"a.voice.wav", "b.voice.wav"}) write_wav(c.home / "data/m" / name, 1.0, 0.1f, 16'000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    std::filesystem::remove(c.home / "data/m/a.system.wav");
    std::filesystem::remove(c.home / "data/m/b.system.wav");
    EXPECT_EQ(join_into(c.previous, c.continuing).error().text(), "unsupported sample format");
  }
}

TEST(ContinuationCoverage, MergeAddsTheUnfedSpan) {
  nlohmann::ordered_json p = {{"version", 1}, {"utterances", {{{"start_ms", 0}, {"end_ms", 500}, {"text", "hi"}}}},
                              {"fed_ms", 8000}, {"missing", nlohmann::ordered_json::array()}, {"complete", false}};
  nlohmann::ordered_json c = {{"version", 1}, {"utterances", {{{"start_ms", 100}, {"end_ms", 900}, {"text", "yo"}}}},
                              {"fed_ms", 2000}, {"missing", {{0, 50}}}, {"complete", true}, {"language", "en"}};
  const auto m = merge_live_coverage(p, c, 10'000);
  EXPECT_EQ(m["utterances"][1]["start_ms"], 10'100);
  EXPECT_EQ(m["missing"], nlohmann::ordered_json({{8000, 10'000}, {10'000, 10'050}}));
  EXPECT_EQ(m["fed_ms"], 12'000);
  EXPECT_EQ(m["complete"], true);
  EXPECT_EQ(m["language"], "en");
}

TEST(ContinuationMarkers, PausesSortAmongStampedLines) {
  const std::string text = "[1:04] before\r\n[1:06] after\nno stamp\n";
  EXPECT_EQ(mark_pauses(text, {{65'000, 2'500}}),
            "no stamp\n[1:04] before\n[1:05] (Recording paused for 3 s)\n[1:06] after\n");
  EXPECT_EQ(mark_pauses(text, {}), text);
  EXPECT_EQ(line_timestamp_ms("[1:75] x"), 135'000u);
  EXPECT_EQ(line_timestamp_ms("[+1:00:01 Speaker]"), 3'601'000u);
  EXPECT_EQ(line_timestamp_ms("[:05] x"), std::nullopt);
}

}  // namespace
}  // namespace orvane::capture::continuation
