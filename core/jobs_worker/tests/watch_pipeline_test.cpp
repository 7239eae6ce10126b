#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/jobs_worker/watch_pipeline.hpp"
#include "orvane/pipeline/speaker_attribution.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs_worker::watch {
namespace {

namespace fs = std::filesystem;

// The watcher's wiring hands a dropped memo and its sidecar to the one-shot pipeline.
TEST(WatchPipeline, AdmittedFileBecomesANoteWithItsSidecar) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  orvane::test_support::ScopedEnv config_path("ORVANE_CONFIG_PATH", (dir / "config" / "config.toml").string());
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "watch");
  std::ofstream(dir / "watch" / "memo.wav") << "RIFF....";
  config::Config config;
  config.output_dir = dir / "out";
  config.summarization.engine = "none";
  config.transcription.min_words = 1;

  pipeline::PipelineServices services;
  services.diarizer = nullptr;
  services.attribution_engines = std::make_shared<pipeline::AttributionEngines>();
  services.transcriber.transcribe_path = [](const fs::path&, note::markdown::ContentType, const config::Config&,
                                            const transcribe::DecodeHints& hints) -> pipeline::TranscribeResult {
    if (hints.progress) hints.progress(6, 12);
    transcribe::BatchTranscript t;
    t.text = "[0:00] Remember to buy oat milk and coffee beans\n";
    t.stats.audio_secs = 12;
    return t;
  };
  jobs::watch::WatchItem item{dir / "watch" / "memo.wav", jobs::watcher::SidecarMetadata{"Pixel 8", std::nullopt, "phone-import"},
                 note::markdown::ContentType::Memo};
  // What a watch program is told of the file in hand, in order.
  std::vector<std::string> told;
  WatchProgress progress;
  progress.started = [&](const fs::path& input) { told.push_back("started " + input.filename().string()); };
  progress.stage = [&](pipeline::PipelineStage stage) { told.emplace_back(pipeline::stage_text(stage)); };
  progress.audio = [&](double done, double total) { told.push_back(fmt::format("{}/{}", done, total)); };
  progress.finished = [&](const fs::path&, const std::expected<WatchResult, OrvaneError>& done) {
    told.push_back(done ? "finished " + done->note.filename().string() : "failed");
  };
  auto result = process_with_pipeline(item, config, services, progress);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(told, (std::vector<std::string>{"started memo.wav", "Transcribing...", "6/12", "Saving...",
                                            "finished " + result->note.filename().string()}));
  ASSERT_TRUE(fs::exists(result->note));
  EXPECT_GT(result->word_count, 0u);
  std::ifstream in(result->note);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("source: phone-import"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("device: Pixel 8"), std::string::npos) << text.str();

  EXPECT_TRUE(default_watch_services().process);
}

}  // namespace
}  // namespace orvane::jobs_worker::watch
