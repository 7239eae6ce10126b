// The pipeline's own transcriber reuses a recording's live transcript: a kept manifest
// that covers the recording stands in for the batch pass, and the gaps of one that does
// not are transcribed along the content type's route.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/live/coverage.hpp"
#include "orvane/transcribe/transcription_coordinator.hpp"
#include "pipeline_transcription.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using RouteSeam = transcribe::transcription_coordinator::RouteSeam;

class LiveReuseWiring : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  // A recording in the queue's folder, where the data directory keeps it.
  fs::path recording_ = dir_ / "data" / "jobs" / "call.wav";

  void SetUp() override {
    fs::create_directories(recording_.parent_path());
    const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + recording_.string() + "' trim 0 4 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void keep_manifest(std::uint64_t fed_ms) const {
    const nlohmann::json m = {{"version", 1},
                              {"fed_ms", fed_ms},
                              {"utterances", {{{"start_ms", 0}, {"end_ms", 1'500}, {"text", "Hello from the live pass."}}}},
                              {"missing", nlohmann::json::array()},
                              {"complete", fed_ms == 4'000}};
    test_support::write_text(live::live_transcript::kept_manifest_path(recording_), m.dump());
  }

  std::expected<transcribe::BatchTranscript, TranscribeError> transcribe(note::markdown::ContentType content) const {
    PipelineAudio audio = NotNativeCall{};
    config::Config config;
    config.transcription.model_path = dir_ / "no-models";
    return transcribe_reusing_live_text(audio, recording_, nullptr, content, config, {}, "call.wav", PipelineServices{});
  }
};

TEST_F(LiveReuseWiring, ACoveringManifestStandsInForTheBatchPass) {
  keep_manifest(4'000);
  const auto text = transcribe(note::markdown::ContentType::Meeting);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->text, "[0:00] Hello from the live pass.\n");
  EXPECT_DOUBLE_EQ(text->stats.audio_secs, 4.0);
  EXPECT_FALSE(fs::exists(live::live_transcript::kept_manifest_path(recording_)));
  std::istringstream log(test_support::read_text(dir_ / "data" / "logs" / "orvane.log"));
  std::vector<nlohmann::json> reused;
  for (std::string line; std::getline(log, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("step", "") == "live_transcript_reused") reused.push_back(j);
  }
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(reused[0]["extra"], (nlohmann::json{{"live_utterances", 1}, {"batch_spans", 0}, {"batch_audio_ms", 0}}));
}

TEST_F(LiveReuseWiring, AGapTakesTheRouteOfTheNotesContentType) {
  struct Case {
    note::markdown::ContentType content;
    std::string route;
  };
  for (const auto& c : {Case{note::markdown::ContentType::Meeting, "route.chunked"},
                        Case{note::markdown::ContentType::Memo, "route.single_engine"},
                        Case{note::markdown::ContentType::Dictation, "route.single_engine"}}) {
    SCOPED_TRACE(c.route);
    // 2 s not fed: a gap. No model, so the gap fails and the whole recording follows it.
    keep_manifest(2'000);
    std::vector<std::string> routes;
    RouteSeam::ScopedHook hook([&](std::string_view point) { routes.emplace_back(point); });
    EXPECT_FALSE(transcribe(c.content));
    EXPECT_EQ(routes, (std::vector<std::string>{c.route, c.route}));
  }
}

}  // namespace
}  // namespace orvane::pipeline
