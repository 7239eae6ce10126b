#include "orvane/speakers/diarize.hpp"

#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/speakers/diarize_models.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::speakers::diarize {
namespace {

using namespace std::chrono_literals;
using U = DiarizationUnavailable;

// Gives the worker seam to one test and waits for any abandoned worker before the next.
class DiarizeWorker : public ::testing::Test {
 protected:
  ~DiarizeWorker() override {
    testing::worker_seam() = {};
    for (int i = 0; i < 500 && worker_lease_held(); ++i) std::this_thread::sleep_for(10ms);
  }
  void engine(EngineRunner run, std::chrono::milliseconds deadline = 5000ms) {
    testing::worker_seam() = {std::move(run), deadline};
  }
  config::DiarizationConfig config_with(std::string engine) {
    config::DiarizationConfig c;
    c.engine = std::move(engine);
    c.model_path = dir.path();
    return c;
  }
  orvane::test_support::TempDir dir;
};

DiarizationResult two_speakers() {
  DiarizationResult r;
  r.segments = {{"SPEAKER_1", 0, 1}, {"SPEAKER_2", 1, 2}};
  r.num_speakers = 2;
  return r;
}

TEST_F(DiarizeWorker, ResultErrorAndPanic) {
  engine([](auto&&...) -> DiarizeResult<DiarizationResult> { return two_speakers(); });
  EXPECT_EQ(run_on_worker("/a.wav", {}, "x"), two_speakers());

  engine([](auto&&...) -> DiarizeResult<DiarizationResult> { return std::unexpected(diarize_failed("boom")); });
  auto failed = run_on_worker("/a.wav", {}, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().detail(), "the diarization engine failed: boom");

  engine([](auto&&...) -> DiarizeResult<DiarizationResult> { throw std::runtime_error("x"); });
  auto panicked = run_on_worker("/a.wav", {}, "x");
  ASSERT_FALSE(panicked.has_value());
  EXPECT_TRUE(panicked.error().is<U::Panicked>());
  // The panic freed the lease: the next run goes ahead.
  engine([](auto&&...) -> DiarizeResult<DiarizationResult> { return two_speakers(); });
  EXPECT_TRUE(run_on_worker("/a.wav", {}, "x").has_value());
}

TEST_F(DiarizeWorker, TimedOutWorkerKeepsTheLeaseUntilItEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> saw_cancel;
  engine(
      [released, &saw_cancel](const auto&, const auto&, const auto&, const DiarizationDeadline& deadline)
          -> DiarizeResult<DiarizationResult> {
        released.wait();
        saw_cancel.set_value(deadline.is_cancelled());
        return two_speakers();
      },
      100ms);
  auto first = run_on_worker("/a.wav", {}, "x");
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().is<U::DeadlineExceeded>());

  auto second = run_on_worker("/a.wav", {}, "x");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is<U::LeaseHeld>());

  release.set_value();
  EXPECT_TRUE(saw_cancel.get_future().get());
}

TEST_F(DiarizeWorker, LateResultIsDiscarded) {
  engine(
      [](const auto&, const auto&, const auto&, const DiarizationDeadline& deadline)
          -> DiarizeResult<DiarizationResult> {
        std::this_thread::sleep_until(deadline.instant + 5ms);
        return two_speakers();
      },
      50ms);
  auto late = run_on_worker("/a.wav", {}, "x");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().is<U::DeadlineExceeded>());
}

TEST_F(DiarizeWorker, EntryDecisions) {
  int runs = 0;
  engine([&runs](auto&&...) -> DiarizeResult<DiarizationResult> {
    ++runs;
    return two_speakers();
  });
  auto unavailable = [](const DiarizationOutcome& o) { return std::get_if<U>(&o); };

  auto rejected = diarize_with_sources("/orvane-private-audio/abc.wav", config_with("x"), {}, false);
  ASSERT_TRUE(unavailable(rejected));
  EXPECT_TRUE(unavailable(rejected)->is<U::CapabilityRejected>());
  EXPECT_EQ(runs, 0);

  // Only a whole first component names the private root.
  auto lookalike = diarize_with_sources("/orvane-private-audiox/abc.wav", config_with("x"), {}, false);
  EXPECT_TRUE(std::holds_alternative<DiarizationResult>(lookalike));
  EXPECT_EQ(runs, 1);

  auto disabled = diarize_with_sources("/a.wav", config_with("none"), {}, false);
  ASSERT_TRUE(unavailable(disabled));
  EXPECT_TRUE(unavailable(disabled)->is<U::Disabled>());
  auto stems_only = diarize_with_sources("/a.wav", config_with("x"), {}, true);
  ASSERT_TRUE(unavailable(stems_only));
  EXPECT_TRUE(unavailable(stems_only)->is<U::NoEngine>());
  auto no_models = diarize_with_sources("/a.wav", config_with("auto"), {}, false);
  ASSERT_TRUE(unavailable(no_models));
  EXPECT_TRUE(unavailable(no_models)->is<U::NoEngine>());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(diarize("/a.wav", config_with("none")).has_value());
}

void write_bytes(const std::filesystem::path& path, std::uintmax_t size) {
  { std::ofstream(path, std::ios::binary).put('\0'); }
  std::filesystem::resize_file(path, size);
}

TEST_F(DiarizeWorker, ModelFilesAreCheckedNotJustFound) {
  const auto good = dir / "good.onnx";
  write_bytes(good, model_file_min_bytes);
  write_bytes(dir / "small.onnx", model_file_min_bytes - 1);
  write_bytes(dir / "huge.onnx", model_file_max_bytes + 1);
  std::filesystem::create_symlink(good, dir / "link.onnx");
  write_bytes(dir / "twice.onnx", model_file_min_bytes);
  std::filesystem::create_hard_link(dir / "twice.onnx", dir / "twice-2.onnx");
  std::filesystem::create_directory(dir / "dir.onnx");

  EXPECT_TRUE(model_file_usable(good));
  EXPECT_EQ(read_model_file(good)->size(), model_file_min_bytes);
  for (const char* bad : {"small.onnx", "huge.onnx", "link.onnx", "twice.onnx", "dir.onnx", "missing.onnx"}) {
    EXPECT_FALSE(model_file_usable(dir / bad)) << bad;
  }

  auto config = config_with("auto");
  EXPECT_FALSE(resolve_engine(config).has_value());
  write_bytes(dir / "segmentation-3.0.onnx", model_file_min_bytes);
  EXPECT_FALSE(resolve_engine(config).has_value());  // the embedding model is still missing
  std::filesystem::create_symlink(good, dir / "wespeaker_en_voxceleb_CAM++.onnx");
  EXPECT_FALSE(models_installed(config));            // a link is not an installed model
  std::filesystem::remove(dir / "wespeaker_en_voxceleb_CAM++.onnx");
  write_bytes(dir / "wespeaker_en_voxceleb_CAM++.onnx", model_file_min_bytes);
  EXPECT_EQ(resolve_engine(config), std::optional<std::string>("onnx"));
  EXPECT_EQ(resolve_engine(config_with("pyannote")), std::optional<std::string>("pyannote"));
  EXPECT_FALSE(resolve_engine(config_with("none")).has_value());

  config.model = "Community-1";  // only the exact spelling selects community-1
  EXPECT_EQ(segmentation_model_for_config(config).id, "legacy");
  config.model = "community-1";
  EXPECT_EQ(embedding_model_for_config(config).input_name, "fbank_features");
}

}  // namespace
}  // namespace orvane::speakers::diarize
