#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/storage/process_trace.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

std::vector<nlohmann::ordered_json> lines_of(const fs::path& path) {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::ordered_json::parse(line));
  return out;
}

class ProcessTrace : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"ORVANE_HOME", (dir / "fresh" / "home").string()};
  ScopedEnv trace{"ORVANE_TRACE", std::nullopt};
  fs::path file = dir / "fresh" / "home" / "logs" / "process-audio-trace.jsonl";

  config::Config config() {
    config::Config c;
    c.transcription.model = "small";
    c.transcription.model_path = "/models";
    c.transcription.language = "de";
    return c;
  }
};

TEST_F(ProcessTrace, LinesCarryTheContextThenTheStageFields) {
  {
    auto guard = storage::process_trace::start_process_trace("/in/a.wav", "meeting", config());
    ASSERT_TRUE(guard.active());
    storage::process_trace::update_audio(32000);
    storage::process_trace::stage_with_extra("decode.done", {{"decoder", "ffmpeg"}});
  }
  storage::process_trace::stage("pipeline.done");  // the guard is gone: nothing more
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["stage"], "process.start");
  EXPECT_FALSE(lines[0].contains("audio_samples"));
  std::vector<std::string> keys;
  for (auto& [k, v] : lines[1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "stage", "input_path", "content_type", "language", "model_path",
                                            "vad_enabled", "audio_samples", "audio_duration_secs", "decoder"}));
  EXPECT_EQ(lines[1]["model_path"], "/models/ggml-small.bin");
  EXPECT_EQ(lines[1]["audio_samples"], 32000);
  EXPECT_EQ(lines[1]["audio_duration_secs"].dump(), "2.0");
  const std::string ts = lines[1]["ts"];
  EXPECT_EQ(ts.size(), 24u);
  EXPECT_EQ(ts.back(), 'Z');
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProcessTrace, SwitchValues) {
  const std::pair<const char*, bool> cases[] = {{"off", false}, {"OFF", false}, {"0", false},  {"false", false},
                                                {"FALSE", false}, {"Off", true}, {"False", true}, {"1", true}};
  for (auto [value, on] : cases) {
    ScopedEnv set("ORVANE_TRACE", value);
    EXPECT_EQ(storage::process_trace::trace_enabled(), on) << value;
  }
  ScopedEnv off("ORVANE_TRACE", "off");
  auto guard = storage::process_trace::start_process_trace("/in/a.wav", "memo", config());
  EXPECT_FALSE(guard.active());
  storage::process_trace::stage("decode.start");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ProcessTrace, ContextsStayOnTheirThread) {
  auto guard = storage::process_trace::start_process_trace("/in/a.wav", "dictation", config());
  std::thread([] { storage::process_trace::stage("whisper.full.start"); }).join();
  EXPECT_EQ(lines_of(file).size(), 1u);  // only "process.start"
}

TEST_F(ProcessTrace, AbsoluteModelAndNoModel) {
  config::Config c = config();
  c.transcription.model = " /opt/m.bin\n";
  c.transcription.vad_model = " ";
  {
    auto guard = storage::process_trace::start_process_trace("/in/a.wav", "note", c);
    auto ctx = storage::process_trace::current_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->model_path, "/opt/m.bin");
    EXPECT_EQ(ctx->vad_enabled, false);
  }
  {
    c.transcription.model = "  small ";
    auto guard = storage::process_trace::start_process_trace("/in/a.wav", "note", c);
    EXPECT_EQ(storage::process_trace::current_context()->model_path, "/models/ggml-small.bin");
  }
  c.transcription.model = " \t";
  auto guard = storage::process_trace::start_process_trace("/in/a.wav", "note", c);
  EXPECT_FALSE(storage::process_trace::current_context()->model_path);
}

}  // namespace
}  // namespace orvane
