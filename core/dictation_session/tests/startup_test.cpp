// The model preflight and its remedies, the start-up journal, the first-frame watchdog
// and the one cached model.
#include "orvane/dictation_session/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/dictation_session/model_cache.hpp"
#include "orvane/transcribe/whisper_pass.hpp"
#include "orvane/test_support/env.hpp"
#include "whisper_test_model.hpp"

namespace orvane::dictation_session {
namespace startup_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

struct Home {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  test_support::ScopedEnv env{"ORVANE_DATA_DIR", data.string()};
  config::Config config;
  Home() {
    config.transcription.model_path = tmp.path() / "models";
    fs::create_directories(config.transcription.model_path);
  }
};

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(DictationPreflightTest, MissingModelNamesTheFileAndTheSetupCommand) {
  Home h;
  h.config.dictation.model = "small";
  auto checked = preflight_model(h.config);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().model, "small");
  EXPECT_EQ(checked.error().expected_path, (h.config.transcription.model_path / "ggml-small.bin").string());
  EXPECT_EQ(checked.error().setup_command, "pellum setup --model 'small'");
  // Parakeet decodes with Whisper here, so it is the Whisper model that is asked for.
  h.config.dictation.backend = "parakeet";
  EXPECT_EQ(preflight_model(h.config).error().setup_command, "pellum setup --model 'small'");
}

TEST(DictationPreflightTest, TruncatedModelRemedyQuotesAPathAShellWouldOtherwiseRun) {
  Home h;
  // A models folder whose name a shell would expand or end a double-quoted word at.
  h.config.transcription.model_path = h.tmp.path() / "m\"$(touch pwned)`id`";
  fs::create_directories(h.config.transcription.model_path);
  const fs::path model = h.config.transcription.model_path / "ggml-base.bin";
  test_support::write_text(model, std::string(1024, 'x'));
  auto checked = preflight_model(h.config);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().expected_path, model.string());
  const std::string& command = checked.error().setup_command;
  EXPECT_EQ(command, "rm -- '" + model.string() + "' && pellum setup --model 'base'");
  // Run as a shell would: only that file goes, nothing else runs.
  const std::string remove = command.substr(0, command.find(" &&"));
  const std::string line = "cd '" + h.tmp.path().string() + "' && " + remove;
  EXPECT_EQ(std::system(line.c_str()), 0);
  EXPECT_FALSE(fs::exists(model));
  EXPECT_FALSE(fs::exists(h.tmp.path() / "pwned"));
}

TEST(DictationPreflightTest, APresentModelPasses) {
  Home h;
  h.config.dictation.model = "test";
  auto made = test_support::make_whisper_test_model(h.config.transcription.model_path / "ggml-test.bin", {});
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(preflight_model(h.config));
}

// A model file whose layout is whole, so only whisper.cpp can refuse it: one tensor
// of a name no model has.
void write_model_with_unknown_tensor(const fs::path& path, const std::string& name) {
  std::string bytes;
  const auto i32 = [&](std::int32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
  i32(0x67676d6c);
  for (const std::int32_t hp : {51864, 1500, 64, 2, 2, 448, 64, 2, 2, 80, 1}) i32(hp);
  i32(80);
  i32(201);
  bytes.append(std::size_t{80} * 201 * 4, '\0');
  i32(0);  // no vocabulary words
  i32(1);
  i32(static_cast<std::int32_t>(name.size()));
  i32(0);  // f32
  i32(4);
  bytes += name;
  bytes.append(16, '\0');
  test_support::write_text(path, bytes);
}

TEST(DictationModelLoadTest, AFailedLoadSaysWhatWhisperLogged) {
  Home h;
  h.config.dictation.model = "test";
  // The second load on this thread reports its own cause, not the first one's.
  for (const std::string tensor : {"not.a.weight", "decoder.nothing"}) {
    SCOPED_TRACE(tensor);
    write_model_with_unknown_tensor(h.config.transcription.model_path / "ggml-test.bin", tensor);
    const auto loaded = preload_model(h.config);
    ASSERT_FALSE(loaded);
    const std::string line = "whisper_model_load: unknown tensor '" + tensor + "' in model file";
    EXPECT_EQ(loaded.error().text(), "failed to load whisper model: " + line);
    EXPECT_EQ(transcribe::whisper_load_error(), line);
  }
}

TEST(DictationStartupJournalTest, LinesHaveFiveSortedKeysAndTheFileIsOwnerOnly) {
  Home h;
  startup_debug("run_inner_start", "base", std::nullopt, std::nullopt);
  startup_debug("audio_stream_done", "base", 12, "mic");
  EXPECT_EQ(mode_of(h.data), 0700u);
  const fs::path journal = h.data / "dictation-startup-debug.jsonl";
  EXPECT_EQ(mode_of(journal), 0600u);
  const std::string text = test_support::read_text(journal);
  const auto second = text.find('\n') + 1;
  const auto first = nlohmann::json::parse(text.substr(0, second - 1));
  EXPECT_TRUE(first["elapsedMs"].is_null());
  EXPECT_TRUE(first["note"].is_null());
  const std::string line = text.substr(second, text.size() - second - 1);
  EXPECT_TRUE(line.starts_with(R"({"elapsedMs":12,"event":"audio_stream_done","model":"base","note":"mic","ts":")"))
      << line;
  // The offset is written as a number, never as "Z".
  EXPECT_TRUE(line.ends_with("+00:00\"}")) << line;
}

TEST(DictationStartupJournalTest, AnOlderReadableJournalIsNarrowedAndAnUnusableFolderIsNoError) {
  Home h;
  fs::create_directories(h.data);
  const fs::path journal = h.data / "dictation-startup-debug.jsonl";
  test_support::write_text(journal, "");
  ::chmod(journal.c_str(), 0666);
  startup_debug("preload_start", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(mode_of(journal), 0600u);
  // A link in the journal's place is not followed.
  fs::remove(journal);
  const fs::path elsewhere = h.tmp.path() / "elsewhere";
  test_support::write_text(elsewhere, "");
  fs::create_symlink(elsewhere, journal);
  startup_debug("preload_start", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(test_support::read_text(elsewhere), "");
  // A data directory that is a file: the line is lost, nothing fails.
  test_support::ScopedEnv file_dir{"ORVANE_DATA_DIR", elsewhere.string()};
  startup_debug("preload_start", std::nullopt, std::nullopt, std::nullopt);
}

TEST(FirstFrameReadinessTest, WaitsThreeWholeSecondsAndAStreamErrorWins) {
  const auto t0 = FirstFrameReadiness::Clock::time_point(100s);
  FirstFrameReadiness r(t0);
  struct Case {
    std::chrono::nanoseconds at;
    std::optional<std::size_t> frame;
    bool error;
    FirstFrameStatus want;
  };
  const Case cases[] = {
      {-1s, std::nullopt, false, FirstFrameStatus::Waiting},
      {2999ms, std::nullopt, false, FirstFrameStatus::Waiting},
      {3s, std::nullopt, false, FirstFrameStatus::TimedOut},
      {4s, 1600, false, FirstFrameStatus::Ready},
      {9s, std::nullopt, false, FirstFrameStatus::Ready},
      {9s, 1600, true, FirstFrameStatus::StreamError},
  };
  for (const auto& c : cases)
    EXPECT_EQ(r.observe(t0 + c.at, c.frame, c.error), c.want) << c.at.count();
  EXPECT_EQ(elapsed_ms(t0, t0 - 1s), 0u);
  EXPECT_EQ(elapsed_ms(t0, t0 + 1500ms + 999us), 1500u);
}

TEST(DictationModelCacheTest, ATakeOfAnotherModelLeavesTheEntryAndAReturnReplacesIt) {
  int freed_a = 0, freed_b = 0;
  auto* a = reinterpret_cast<whisper_context*>(0x1);
  auto* b = reinterpret_cast<whisper_context*>(0x2);
  return_model_to_cache("base", SharedModel(a, [&](whisper_context*) { ++freed_a; }));
  EXPECT_FALSE(take_cached_model("small"));
  EXPECT_EQ(freed_a, 0);
  return_model_to_cache("small", SharedModel(b, [&](whisper_context*) { ++freed_b; }));
  EXPECT_EQ(freed_a, 1);
  EXPECT_FALSE(take_cached_model("Small"));
  auto taken = take_cached_model("small");
  EXPECT_EQ(taken.get(), b);
  EXPECT_FALSE(take_cached_model("small"));
  taken.reset();
  EXPECT_EQ(freed_b, 1);
}

TEST(DictationModelCacheTest, PreloadTwiceLoadsOnce) {
  Home h;
  h.config.dictation.model = "test";
  auto made = test_support::make_whisper_test_model(h.config.transcription.model_path / "ggml-test.bin", {});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(preload_model(h.config));
  ASSERT_TRUE(preload_model(h.config));
  const std::string journal = test_support::read_text(h.data / "dictation-startup-debug.jsonl");
  EXPECT_NE(journal.find("\"preload_done\""), std::string::npos);
  EXPECT_NE(journal.find("\"preload_cache_hit\""), std::string::npos);
  EXPECT_TRUE(take_cached_model("test"));
}

}  // namespace startup_tests
}  // namespace orvane::dictation_session
