// The chunk detector on synthetic speech and pauses, re-timing, and a chunked meeting
// through the real whisper.cpp on a generated model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "log_capture.hpp"
#include "orvane/config/config.hpp"
#include "orvane/transcribe/chunked.hpp"
#include "orvane/whisper_guard/params.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"
#include "whisper_test_model.hpp"

namespace orvane::transcribe {
namespace {

std::vector<float> audio(std::initializer_list<std::pair<bool, double>> parts) {
  std::vector<float> out;
  for (const auto& [loud, secs] : parts) {
    const auto n = static_cast<std::size_t>(secs * 16000);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(loud ? 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / 16000.0)) : 0.0f);
  }
  return out;
}

TEST(DetectChunks, Table) {
  EXPECT_EQ(detect_chunks(audio({{true, 10}, {false, 2}, {true, 10}})),
            (std::vector<Chunk>{{0, 160'000 + 8'000}, {192'000, 352'000}}));
  EXPECT_EQ(detect_chunks(audio({{true, 10}, {false, 1}, {true, 10}})).size(), 1u);
  EXPECT_EQ(detect_chunks(audio({{true, 100}})),
            (std::vector<Chunk>{{0, 720'000}, {720'000, 1'440'000}, {1'440'000, 1'600'000}}));
  EXPECT_EQ(detect_chunks(audio({{true, 5}, {false, 20}})), (std::vector<Chunk>{{0, 88'000}}));
  // 0.3 s of speech (0.8 s with its hang-over) between long pauses stays open until it has a second.
  EXPECT_EQ(detect_chunks(audio({{false, 3}, {true, 0.3}, {false, 3}, {true, 2}, {false, 3}})).size(), 1u);
  EXPECT_TRUE(detect_chunks({}).empty());
}

TEST(RetimeTranscript, MovesStampsAndDropsTheRest) {
  EXPECT_EQ(retime_transcript("[1:05] hello\nno stamp\n[0:00]   x  \n", 60.0),
            (std::vector<std::string>{"[2:05] hello", "[1:00] x"}));
}

TEST(ChunkedMeeting, TwoUtterancesThroughTheRealModel) {
  orvane::test_support::TempDir dir;
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  orvane::test_support::ScopedEnv trace("ORVANE_TRACE", "0");
  whisper_guard::params::ScopedThreadCount threads(1);
  // A short text context: the random weights decode every window to its end otherwise.
  auto made = orvane::test_support::make_whisper_test_model(dir / "ggml-test.bin", {.text_ctx = 64});
  ASSERT_TRUE(made) << made.error();
  orvane::test_support::speech_wav(dir / "a.wav", "Welcome back to the project review, let us begin.");
  orvane::test_support::speech_wav(dir / "b.wav", "The next item is the release schedule.");
  orvane::test_support::silence_wav(dir / "gap.wav", 3.0);
  orvane::test_support::join_wavs({dir / "a.wav", dir / "gap.wav", dir / "b.wav"}, dir / "meeting.wav");

  config::Config config;
  config.transcription.model_path = dir.path();
  config.transcription.model = "test";
  config.transcription.vad_model = "";
  orvane::test_support::LogCapture log("orvane_core::transcribe");
  std::vector<std::pair<double, double>> heard;  // (done, total)
  DecodeHints hints;
  hints.progress = [&](double done, double total) { heard.emplace_back(done, total); };
  const auto result = transcribe_meeting_chunked(dir / "meeting.wav", config, hints);
  ASSERT_TRUE(result) << result.error().text();
  // Progress in recording time across both chunks: never backwards, against the whole
  // recording, the second chunk's reports past the first's end, and the end told last.
  const double total = result->stats.audio_secs;
  ASSERT_GE(heard.size(), 4u);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_DOUBLE_EQ(heard[i].second, total) << i;
    EXPECT_GE(heard[i].first, 0.0) << i;
    EXPECT_LE(heard[i].first, total) << i;
    if (i > 0) {
      EXPECT_LE(heard[i - 1].first, heard[i].first) << i;
    }
  }
  EXPECT_GT(std::ranges::count_if(heard, [&](const auto& h) { return h.first > 5.0 && h.first < total; }), 0);
  EXPECT_EQ(heard.back(), std::make_pair(total, total));
  EXPECT_EQ(log.count_containing("meeting transcription using VAD-driven chunk rotation chunks=2"), 1u);
  EXPECT_TRUE(result->segments.empty());
  EXPECT_FALSE(result->language);
  EXPECT_TRUE(result->text.empty() || result->text.ends_with("\n"));
  EXPECT_EQ(result->stats.final_words, count_words(result->text));
  EXPECT_GT(result->stats.audio_secs, 5.0);
}

}  // namespace
}  // namespace orvane::transcribe
