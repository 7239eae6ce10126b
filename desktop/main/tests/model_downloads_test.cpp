// The desktop's model downloads against a loopback hub: the accepted names, the event
// payload, the digest checked before the file takes its name, one download at a time,
// and the rate of progress events.
#include "orvane/desktop_main/model_downloads.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_main::commands {
namespace {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;
using test_support::read_text;
using test_support::write_text;

TEST(ModelNames, OnlyTheSixNamesAreAccepted) {
  for (std::string_view name : downloadable_models) EXPECT_TRUE(validate_model_name(name)) << name;
  for (std::string_view name : {"large-v3-turbo", "Small", "", "small "}) {
    auto refused = validate_model_name(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), fmt::format("Unsupported model: {}. Choose one of: tiny, base, small, medium, large-v3, "
                                           "large-v3-turbo-q5_0",
                                           name));
  }
}

TEST(ModelDownloadProgress, PercentIsSaturatedAndCapped) {
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> percent;
  };
  for (const Case& c : {Case{2'000'000, 8'000'000, 25}, Case{5, std::nullopt, std::nullopt}, Case{5, 0, std::nullopt},
                        Case{9, 8, 100}, Case{UINT64_MAX, UINT64_MAX, 100}, Case{UINT64_MAX / 2, UINT64_MAX, 49}})
    EXPECT_EQ(model_download_progress("small", "downloading", c.done, c.total, std::nullopt).percent, c.percent)
        << c.done;
  EXPECT_EQ(
      json::dump(json::write(model_download_progress("tiny", "failed", 0, std::nullopt, "why"))),
      R"({"model":"tiny","status":"failed","downloadedBytes":0,"totalBytes":null,"percent":null,"message":"why"})");
}

// A hub serving one model file; a request can be held until the test lets it go.
class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.server().Get(R"(/ggerganov/whisper.cpp/resolve/main/(.*))",
                      [this](const httplib::Request&, httplib::Response& res) {
                        ++requests_;
                        if (hold_) hold_->wait();
                        res.status = status_;
                        res.set_content(served_, "application/octet-stream");
                      });
    hub_.server().Get(
        R"(/ggml-org/whisper-vad/resolve/main/(.*))",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("not silero", "text/plain"); });
    hub_.server().set_logger([this](const httplib::Request& req, const httplib::Response&) {
      const std::lock_guard lock(mutex_);
      paths_.push_back(req.path);
    });
    hub_.start();
    write_text(dir_ / "body", body_);
    sha1_ = *models::file_digest(dir_ / "body", models::DigestKind::Sha1);
  }
  void TearDown() override { hub_.stop(); }

  // A settings file holding `config`, and the settings over it.
  std::shared_ptr<const desktop_state::Settings> settings_of(const config::Config& config) {
    EXPECT_TRUE(config.save_to(dir_ / "config.toml"));
    return std::make_shared<const desktop_state::Settings>(dir_ / "config.toml");
  }
  ModelDownloadServices services() {
    ModelDownloadServices s;
    config::Config config;
    config.transcription.model_path = models_;
    s.settings = settings_of(config);
    s.emit = [this](const ModelDownloadProgress& p) {
      const std::lock_guard lock(mutex_);
      events_.push_back(p);
    };
    s.record_ready = [this](const fs::path& file) { ready_.push_back(file); };
    s.hub = [this] { return hub_.url(); };
    s.whisper_model = [this](std::string_view name) -> const models::WhisperModelFile* {
      row_ = {"small", 1000, sha1_};
      return name == "small" ? &row_ : nullptr;
    };
    return s;
  }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir dir_;
  fs::path models_ = dir_ / "models";
  test_support::LoopbackServer hub_;
  std::string body_ = std::string(3 << 20, 'w');
  std::string served_ = body_;
  std::string sha1_;
  int status_ = 200;
  std::atomic<int> requests_{0};
  std::optional<std::shared_future<void>> hold_;
  models::WhisperModelFile row_;
  std::mutex mutex_;
  std::vector<ModelDownloadProgress> events_;
  std::vector<fs::path> ready_;
  std::vector<std::string> paths_;  // every request the hub answered
};

TEST_F(ModelDownloadTest, ADownloadIsCheckedInstalledAndRecorded) {
  const auto started = std::chrono::steady_clock::now();
  auto done = download_model(services(), "small");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, "Downloaded 'small' model (3 MB)");
  EXPECT_EQ(read_text(models_ / "ggml-small.bin"), body_);
  EXPECT_EQ(test_support::mode_of(models_), 0700u);
  EXPECT_EQ(ready_, std::vector<fs::path>{models_ / "ggml-small.bin"});
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.back(), model_download_progress("small", "complete", 0, std::nullopt, *done));
  EXPECT_EQ(events_.front().status, "downloading");
  // The first and the last besides at most one each 100 ms.
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  EXPECT_LE(static_cast<long>(events_.size() - 1), tenths + 2) << events_.size();
}

TEST_F(ModelDownloadTest, AWrongDigestLeavesNoFileAndFails) {
  served_ = std::string(3 << 20, 'z');
  auto done = download_model(services(), "small");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Download failed: the downloaded file does not match the published checksum");
  EXPECT_EQ(folder(), std::vector<std::string>{".orvane-model-setup.lock"});
  EXPECT_TRUE(ready_.empty());
  EXPECT_EQ(events_.back(), model_download_progress("small", "failed", 0, std::nullopt, done.error().text()));
}

TEST_F(ModelDownloadTest, AnErrorStatusFailsWithoutAFile) {
  status_ = 404;
  auto done = download_model(services(), "small");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Download failed with status 404 Not Found");
  EXPECT_EQ(folder(), std::vector<std::string>{".orvane-model-setup.lock"});
  ASSERT_EQ(events_.size(), 1u);  // no "downloading" before the status said no
  EXPECT_EQ(events_.back().status, "failed");
}

TEST_F(ModelDownloadTest, ACompleteFileIsKeptAndAShortOneFetchedAgain) {
  fs::create_directories(models_);
  write_text(models_ / "ggml-small.bin", std::string(1000, 'k'));
  auto kept = download_model(services(), "small");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "Model 'small' already downloaded");
  EXPECT_EQ(requests_, 0);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].status, "complete");
  EXPECT_EQ(ready_.size(), 1u);

  write_text(models_ / "ggml-small.bin", std::string(10, 'k'));
  auto fetched = download_model(services(), "small");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(read_text(models_ / "ggml-small.bin"), body_);
}

TEST_F(ModelDownloadTest, ABodyShorterThanTheModelIsRemoved) {
  served_ = body_ = "tiny";
  write_text(dir_ / "body", body_);
  sha1_ = *models::file_digest(dir_ / "body", models::DigestKind::Sha1);
  auto done = download_model(services(), "small");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Download ended early at 0 MB. Run: pellum setup --model small");
  EXPECT_FALSE(fs::exists(models_ / "ggml-small.bin"));
}

TEST_F(ModelDownloadTest, OneDownloadAtATime) {
  std::promise<void> release;
  hold_ = release.get_future().share();
  auto first = std::async(std::launch::async, [this] { return download_model(services(), "small"); });
  while (requests_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t before = events_.size();
  auto second = download_model(services(), "small");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "A model download is already in progress.");
  {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(events_.size(), before);
  }
  // The start-up worker shares the flag.
  EXPECT_FALSE(ModelDownloadClaim::take());
  release.set_value();
  auto done = first.get();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(ModelDownloadClaim::take());
}

// The start-up worker: nothing in a home where no speech model was chosen, nothing
// without the live transcript beside recordings; the Silero model without the download
// flag; the live model only with it.
TEST_F(ModelDownloadTest, TheStartUpWorkerSharesTheFlagForTheLiveModelOnly) {
  {
    ModelDownloadServices s = services();
    config::Config config;
    config.transcription.model_path = models_;
    config.live_transcript.recording_sidecar = true;
    config.live_transcript.model = "";
    s.settings = settings_of(config);
    live_asset_install_worker(s);
    const std::lock_guard lock(mutex_);
    EXPECT_TRUE(paths_.empty()) << "a first-run home downloaded " << paths_.front();
  }
  fs::create_directories(models_);
  fs::permissions(models_, fs::perms::owner_all);
  write_text(models_ / "ggml-small.bin", "chosen");
  for (bool sidecar : {false, true}) {
    ModelDownloadServices s = services();
    config::Config config;
    config.transcription.model_path = models_;
    config.live_transcript.recording_sidecar = sidecar;
    config.live_transcript.model = "";
    s.settings = settings_of(config);
    bool slept = false;
    s.sleep = [&](std::chrono::seconds wait) { slept = wait == std::chrono::seconds(20); };
    const auto held = ModelDownloadClaim::take();
    ASSERT_TRUE(held);
    live_asset_install_worker(s);
    EXPECT_TRUE(slept);
  }
  const std::lock_guard lock(mutex_);
  ASSERT_EQ(paths_.size(), 3u) << "the Silero model's three attempts, and nothing else";
  for (const std::string& path : paths_) EXPECT_TRUE(path.starts_with("/ggml-org/whisper-vad/")) << path;
  EXPECT_TRUE(events_.empty());
}

// Offline, the start-up worker fails; the next starts within the wait ask nothing, a
// start after it tries again, and each failure in a row waits longer, up to a day.
TEST_F(ModelDownloadTest, TheStartUpWorkerWaitsLongerAfterEachFailedAttempt) {
  ModelDownloadServices s = services();
  config::Config config;
  config.transcription.model_path = models_;
  config.live_transcript.recording_sidecar = true;
  config.live_transcript.model = "";
  s.settings = settings_of(config);
  s.attempts_file = dir_ / "live-asset-attempts.json";
  fs::create_directories(models_);
  fs::permissions(models_, fs::perms::owner_all);
  write_text(models_ / "ggml-small.bin", "chosen");
  auto now = std::chrono::system_clock::time_point(std::chrono::hours(500'000));
  s.now = [&] { return now; };
  const auto held = ModelDownloadClaim::take();  // the live model's download is not this test's
  ASSERT_TRUE(held);
  const auto asked = [&] {
    const std::lock_guard lock(mutex_);
    return paths_.size();
  };

  live_asset_install_worker(s);
  const std::size_t first = asked();
  ASSERT_GT(first, 0u) << "the first start tries";
  now += std::chrono::minutes(59);
  live_asset_install_worker(s);
  EXPECT_EQ(asked(), first) << "a start within the hour asks nothing";
  now += std::chrono::minutes(2);
  live_asset_install_worker(s);
  EXPECT_EQ(asked(), 2 * first) << "after the hour it tries again";
  now += std::chrono::minutes(119);
  live_asset_install_worker(s);
  EXPECT_EQ(asked(), 2 * first) << "the second failure waits two hours";

  EXPECT_EQ(live_asset_backoff(1), std::chrono::hours(1));
  EXPECT_EQ(live_asset_backoff(3), std::chrono::hours(4));
  EXPECT_EQ(live_asset_backoff(6), std::chrono::hours(24));
  EXPECT_EQ(live_asset_backoff(60), std::chrono::hours(24));
}

}  // namespace
}  // namespace orvane::desktop_main::commands
