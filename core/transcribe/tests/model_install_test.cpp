// Installs against a loopback HTTP server the fixture starts, with the reproduced
// Silero file and its real pin.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "log_capture.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/test_support/env.hpp"
#include "support_audio.hpp"

namespace orvane::transcribe::speech_models {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

class ModelInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    assets_ = new TempDir;
    orvane::test_support::silero_model(*assets_ / "silero.bin");
    std::ifstream in(*assets_ / "silero.bin", std::ios::binary);
    bytes_ = new std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void TearDownTestSuite() {
    delete assets_;
    delete bytes_;
  }
  void SetUp() override {
    auto serve = [this](std::string body) {
      return [this, body](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        res.set_content(body, "application/octet-stream");
      };
    };
    std::string wrong = *bytes_;
    wrong[1000] ^= 1;
    server_.Get("/good/ggml-silero-v6.2.0.bin", serve(*bytes_));
    server_.Get("/short/ggml-silero-v6.2.0.bin", serve(bytes_->substr(0, bytes_->size() / 2)));
    server_.Get("/long/ggml-silero-v6.2.0.bin", serve(*bytes_ + "x"));
    server_.Get("/wrong/ggml-silero-v6.2.0.bin", serve(wrong));
    server_.Get("/slow/ggml-silero-v6.2.0.bin", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      res.set_content(*bytes_, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread serving forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string base(const std::string& route) { return "http://127.0.0.1:" + std::to_string(port_) + "/" + route + "/"; }

  static TempDir* assets_;
  static std::string* bytes_;
  TempDir models_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};
TempDir* ModelInstall::assets_ = nullptr;
std::string* ModelInstall::bytes_ = nullptr;

TEST_F(ModelInstall, ReproducedSileroEndToEndThenAlreadyInstalled) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto first = install_pinned_with(models_.path(), silero_vad(base("good")),
                                   [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<Installed>(*first));
  EXPECT_EQ(std::get<Installed>(*first).attempt, 1u);
  EXPECT_EQ(reports.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 885'098}));
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>{885'098, 885'098}));
  EXPECT_EQ(orvane::test_support::mode_of(models_ / "ggml-silero-v6.2.0.bin") & 0777, 0600u);

  auto again = install_silero_vad(models_.path(), base("good"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<AlreadyInstalled>(*again));
  EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ModelInstall, FailedAttemptsTable) {
  struct Case {
    std::string route;
    std::string error;
  };
  const Case cases[] = {
      {"short", "the download stopped at 0 of 0 MB"},
      {"long", "the download is larger than the published 885098 bytes"},
      {"wrong", "the downloaded file does not match the published checksum"},
  };
  for (const Case& c : cases) {
    orvane::test_support::LogCapture log("orvane_core::speech_models");
    requests_ = 0;
    auto result = install_silero_vad(models_.path(), base(c.route));
    ASSERT_FALSE(result) << c.route;
    EXPECT_EQ(result.error().text(), "Could not download silero-v6.2.0 after 3 attempts: " + c.error);
    EXPECT_EQ(requests_.load(), 3);
    EXPECT_EQ(log.count_containing("speech model download attempt failed"), 3u);
    EXPECT_EQ(log.count_containing("attempt=3"), 1u);
    EXPECT_FALSE(fs::exists(models_ / "ggml-silero-v6.2.0.bin"));
    for (const auto& entry : fs::directory_iterator(models_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

TEST_F(ModelInstall, ConnectionRefusedIsTheClientsText) {
  auto result = install_silero_vad(models_.path(), "http://127.0.0.1:1/");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("Could not download silero-v6.2.0 after 3 attempts: "))
      << result.error().text();
}

TEST_F(ModelInstall, TwoInstallsAtOnceDownloadOnce) {
  std::expected<InstallOutcome, ModelFileError> a, b;
  std::thread one([&] { a = install_silero_vad(models_.path(), base("slow")); });
  std::thread two([&] { b = install_silero_vad(models_.path(), base("slow")); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(requests_.load(), 1);
  EXPECT_NE(std::holds_alternative<Installed>(*a), std::holds_alternative<Installed>(*b));
}

TEST_F(ModelInstall, UnpinnedRowTouchesNothing) {
  const fs::path dir = models_ / "not-created";
  auto result = install_pinned_model(dir, SPEECH_MODELS[1], {}, base("good"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "small has no pinned size and checksum");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ModelInstall, LeftoverTemporariesAreRemoved) {
  orvane::test_support::write_text(models_ / ".tmpAb12Cd", "half a model");
  orvane::test_support::write_text(models_ / ".tmpkeep-me", "not ours");
  ASSERT_TRUE(install_silero_vad(models_.path(), base("good")));
  EXPECT_FALSE(fs::exists(models_ / ".tmpAb12Cd"));
  EXPECT_TRUE(fs::exists(models_ / ".tmpkeep-me"));
  EXPECT_TRUE(fs::exists(models_ / ".orvane-model-setup.lock"));
}

}  // namespace
}  // namespace orvane::transcribe::speech_models
